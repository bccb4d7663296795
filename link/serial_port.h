// The serial line to the display: opens the port that the host names, fixes
// its line settings, and writes each encoded frame to it. Safe to call from
// any number of host threads: each frame goes out whole or not at all.
#pragma once

#include <cstdint>

namespace morquill {

// Opens and configures the named device once; after the first open that got
// a usable handle, later calls change nothing, at once. Failures are shown as
// notices. A null name fails like a name that does not open. A call while an
// open is under way waits for it (another thread), or is tried after it
// (re-entered from its notices), if that open got nothing.
void open_port(const char* port_name);

// Writes one encoded frame (kFrameBytes, the caller's own buffer) to the port
// in one synchronous write, bounded by the write time-outs. Threads write in
// turn, in arrival order; a frame behind a write stuck past that bound is
// dropped at once. A failed frame is dropped, never retried. A failed write on the opened port closes its handle
// at once; the same port is then opened again off the caller's thread,
// silently and at most once a second, and frames are dropped until it is back.
void write_frame(const std::uint8_t* frame);

// Lets go of the port handle, if one is held, and forgets the port, so that a
// load after this unload starts from no port, not open. Waits for a try at
// opening a lost port under way, at most as long as a try may take (5 s);
// one that is still in CreateFileA then is abandoned. For the driver's unload only.
void unload_port();

}  // namespace morquill
