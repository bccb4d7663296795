// Runs the simulated board from a real serial line (a device or a pty), in
// real time: what arrives goes onto the board's line, and simulated time
// keeps step with real time, so the host's silences are the board's.
//
// The board takes bytes no faster than its line carries them at 115200 8N1,
// kLeadBytes ahead of the wire as an adapter's buffer holds them: what the
// host writes beyond waits in the kernel's queue of the pty or device, and
// the host's writes block once that is full, as on an adapter. A Linux pty
// holds about 21 KB before its writer blocks (more on other kernels), and it
// has no transmitter for tcdrain() to wait for: a flush returns at once.
//
// The bench sees every byte the host writes, from the port's open on; only
// the chip can miss some. The host is morquill.dll, which writes whole
// frames, so the host's frames are 505 bytes each from a lead byte, counted
// from the first byte and again after each silence on the line; a run cut
// short by a silence is a frame the host abandoned, bytes that begin no frame
// are noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board.h"

namespace morquill::board {

// What the board takes ahead of its line: the smallest adapter's buffer (a CH340 holds 32 bytes).
inline constexpr std::size_t kLeadBytes = 32;

// A pty of the board's own, for the host to open at `link` (a symbolic link
// to its far end, replaced if it exists): the board sees each open of the
// far end, as a board that resets on open sees DTR. Returns the pty's master,
// non-blocking, or -1 with a one-line reason in `error`.
int open_pty_line(const std::string& link, std::string& error);
void close_pty_line(int fd, const std::string& link);

class LiveLine {
 public:
  // `fd` is a line opened by open_serial_line() or open_pty_line(); it stays
  // the caller's. With `watch_opens` (a pty master) each open of the far end
  // is Board::port_opened().
  LiveLine(Board& board, int fd, bool watch_opens = false);

  // Waits up to `wait_ms` for bytes while the line has room for them, takes
  // what the line carries up to the real time since construction and
  // kLeadBytes more, and runs the board up to that time (or as far as it
  // gets, if the simulation is slower). False with a one-line reason when
  // reading fails or the line hung up (its far end closed), once the bytes
  // written before that are taken.
  bool step(int wait_ms, std::string& error);

  std::int64_t real_ns() const;
  int opens() const { return opens_; }
  // Simulated time of the far end's last open; -1 before any.
  std::int64_t opened_ns() const { return opened_ns_; }

 private:
  void take(const std::uint8_t* bytes, std::size_t n);
  // Bytes the line has room for until `until_ns`, kLeadBytes ahead.
  std::size_t room(std::int64_t until_ns) const;

  Board& board_;
  int fd_;
  bool watch_opens_;
  bool far_end_open_ = false;
  int opens_ = 0;
  std::int64_t opened_ns_ = -1;
  std::int64_t start_ns_;
  std::int64_t wire_end_ns_ = 0;  // when the last byte taken leaves the line, in simulated time
  bool quiet_ = true;          // no byte since the last silence (or ever)
  bool discarding_ = false;    // noise until the next silence
  std::size_t frame_bytes_ = 0;  // of the frame the host is writing
};

}  // namespace morquill::board
