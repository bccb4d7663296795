// What the board holds its firmware to, beside the controller's own contract:
// the limits, the breaches that break them, and the run's record of them.
// No platform code.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace morquill::board {

// The chip's receive buffer: bytes received and not yet read.
inline constexpr int kRxBufferBytes = 2;
// A frame's last stop bit to its last RAM byte in the controller.
inline constexpr std::int64_t kShowDeadlineNs = 2'000'000;
// A picture that begins with the settings frame's signature is checked whole
// (its CRC) before it may be shown, since a settings frame never is: it may
// take this much longer.
inline constexpr std::int64_t kSettingsCheckNs = 1'000'000;
// The firmware's start to the controller started and showing RAM.
inline constexpr std::int64_t kStartUpDeadlineNs = 200'000'000;
// A control pin floating longer than this leaves the controller undefined.
inline constexpr std::int64_t kFloatLimitNs = 1'000'000;

// Breaches of the board, beside the controller's own.
enum class BoardBreach : std::uint8_t {
  kOverrun,        // bytes arrived while the receive buffer was full (one record a run of them)
  kBaudRate,       // the receiver's rate is outside its tolerance of the line's
  kFrameFormat,    // the receiver is not set to 8N1 (asynchronous, 8 bits, no parity)
  kSleepMode,      // sleep in a mode other than idle: the USART would stop
  kPinInput,       // a control pin is an input while a byte goes to the controller
  kSpiMode,        // SPI not master, mode 0, MSB first
  kSpiCollision,   // SPDR written while a transfer was in progress
  kStartUpLate,    // the controller was not started within kStartUpDeadlineNs
  kFrameNotShown,  // a whole frame the firmware had no excuse to miss never reached the glass,
                   // or reached it more than the judge's kGiveUpNs after its end
  kFrameLate,      // a frame reached the glass more than kShowDeadlineNs after its end, but
                   // within kGiveUpNs
  kStrayPicture,   // a picture never sent reached the glass, beyond what the damages excuse
  kCoreStopped,    // the simulated core crashed or slept with interrupts off
  kStackOverflow,  // the stack grew into static data
  kResFloating,    // RES floated longer than kFloatLimitNs: no pull-down
  kSceFloating,    // SCE floated longer than kFloatLimitNs: no pull-up
  kSettingsDiffer, // after a frame the controller's settings are not the ones the board holds
  kCount,          // not a breach: the number of them
};

// One line for a person, with the limit it breaks.
const char* breach_name(BoardBreach breach);

struct BoardBreachRecord {
  BoardBreach breach;
  std::int64_t time_ns;
};

// The breaches of a run in the order they happened. A breach of the chip's
// settings would repeat with every byte: of those, the first one tells.
class BreachLog {
 public:
  void record(BoardBreach breach, std::int64_t time_ns);
  const std::vector<BoardBreachRecord>& records() const { return records_; }

 private:
  std::vector<BoardBreachRecord> records_;
  std::bitset<static_cast<std::size_t>(BoardBreach::kCount)> reported_;
};

}  // namespace morquill::board
