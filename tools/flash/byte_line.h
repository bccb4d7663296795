// The serial line to the board as the uploader needs it, with no platform
// behind it: the Windows serial port in the program, a scripted bootloader in
// the native tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace morquill::flash {

class ByteLine {
 public:
  virtual ~ByteLine() = default;
  // All of `bytes`, or false: the line is gone (the adapter unplugged).
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
  // Fills `bytes` as they arrive, waiting at most `timeout_ms` in all; the
  // count read (short on a time-out), or -1 when the line is gone.
  virtual int read(std::span<std::uint8_t> bytes, int timeout_ms) = 0;
  // Drops what has arrived and not been read.
  virtual void discard_input() = 0;
  // Resets the board: DTR and RTS low for a moment, then high, as the
  // Arduino IDE does (an Uno or Nano resets on DTR's fall through a capacitor).
  virtual void pulse_reset() = 0;
};

// Why a port could not be opened.
enum class OpenFailure { kNone, kMissing, kHeld, kOther };

// Opens the port at `baud` (8N1), or null with the failure and the system's words in `detail`.
class LineOpener {
 public:
  virtual std::unique_ptr<ByteLine> open(unsigned baud, OpenFailure& failure, std::string& detail) = 0;

 protected:
  ~LineOpener() = default;
};

}  // namespace morquill::flash
