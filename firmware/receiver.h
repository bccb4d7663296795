// The frame receiver's side that the display writer needs.
#pragma once

namespace receiver {

// Takes the byte waiting in UDR0. The display writer calls it while it keeps
// interrupts off, so that reception costs it no interrupt entry and exit.
void take_pending();

}  // namespace receiver
