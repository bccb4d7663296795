// System DLLs from System32 only: a DLL of the same name planted beside
// morquill-send.exe or in the current folder is never loaded in its place.
#pragma once

#include <windows.h>

namespace morquill {

// Called first thing in wmain, after safe_start.cpp has restricted every
// load by name to System32. winmm.dll, which is no KnownDLL, is loaded here
// from System32 instead of being imported: at start-up, as an import would
// be, so that whatever it starts is done before the first frame.
void load_system_dlls_from_system32();

// The system timer at a 1 ms period while it lives, so that paced frames
// leave on time; does nothing when winmm.dll could not be loaded.
class FineTimer {
 public:
  FineTimer();
  ~FineTimer();
  FineTimer(const FineTimer&) = delete;
  FineTimer& operator=(const FineTimer&) = delete;

 private:
  bool active_ = false;
};

}  // namespace morquill
