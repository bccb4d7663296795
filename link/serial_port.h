// The serial line to the display: opens the port that the host names, fixes
// its line settings, and writes each encoded frame to it.
#pragma once

#include <cstdint>

namespace morquill {

// The module's one frame buffer (kFrameBytes): the encoder fills it, write_frame() sends it.
std::uint8_t* frame_buffer();

// Opens and configures the named device once; after the first open that got
// a usable handle, later calls change nothing. Failures are shown as notices.
// A null name fails like a name that does not open.
void open_port(const char* port_name);

// Writes the frame buffer to the port in one synchronous write, bounded by the
// write time-outs. A failed frame is dropped, never retried. Once a write has
// failed on the opened port, later frames open the same port again, silently
// and at most once a second, until it is back.
void write_frame();

// Lets go of the port handle, if one is held. For the driver's unload only.
void close_port();

}  // namespace morquill
