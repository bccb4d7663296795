// The serial line to the display: opens the port that the host names, fixes
// its line settings, and writes each encoded frame to it. Safe to call from
// any number of host threads: each frame goes out whole or not at all.
#pragma once

#include <cstdint>

namespace morquill {

// Opens and configures the named device once; after the first open that got
// a usable handle, later calls change nothing. Failures are shown as notices.
// A null name fails like a name that does not open.
void open_port(const char* port_name);

// Writes one encoded frame (kFrameBytes, the caller's own buffer) to the port
// in one synchronous write, bounded by the write time-outs. A failed frame is
// dropped, never retried. A failed write on the opened port closes its handle
// at once; the same port is then opened again off the caller's thread,
// silently and at most once a second, and frames are dropped until it is back.
void write_frame(const std::uint8_t* frame);

// Lets go of the port handle, if one is held. For the driver's unload only.
void close_port();

}  // namespace morquill
