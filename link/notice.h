// The user notice: how the driver tells the user that the port failed.
#pragma once

namespace morquill {

// Shows `text` in an owner-less, task-modal message box with a single OK
// button and no icon, titled like the host program, and returns once the user
// has dismissed it. The box runs its own message loop on the calling thread,
// so the host's windows keep being painted and may call into the driver again.
void show_notice(const wchar_t* text);

}  // namespace morquill
