// A model of the display's controller, written from its contract: pins in,
// RAM and state kept, every breach of the contract recorded. No platform code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frame_decoder.h"

namespace morquill::board {

inline constexpr int kRamColumns = 84;
inline constexpr int kRamBands = 6;
inline constexpr int kRamBytes = kRamColumns * kRamBands;
inline constexpr double kMaxSclkHz = 4e6;
inline constexpr std::int64_t kMinResetPulseNs = 100;
static_assert(kRamColumns == kWidthPx && kRamBands == kBands);

// Display RAM: band b, column x at kRamColumns * b + x; each byte is 8 pixels
// of its band, bit 0 on top, set = dark in normal mode.
using Ram = std::array<std::uint8_t, kRamBytes>;

enum class DisplayMode : std::uint8_t { kBlank, kNormal, kAllDark, kInverse };

enum class Breach : std::uint8_t {
  kBeforeReset,          // a byte before RES was ever pulsed: registers undefined
  kShortReset,           // RES low for less than kMinResetPulseNs
  kInReset,              // a byte clocked in while RES is low
  kClockTooFast,         // SCLK above kMaxSclkHz
  kReservedCommand,      // a pattern the command table does not allow
  kAddressOutOfRange,    // set X above 83 or set Y above 5
  kOnBeforeRamWritten,   // normal or inverse mode with the chip active before all RAM was written
  kNoOperatingVoltage,   // normal or inverse mode with the chip active and operating voltage 0
};

const char* breach_name(Breach breach);

struct BreachRecord {
  Breach breach;
  std::int64_t time_ns;
  std::uint8_t byte;  // the byte that caused it; 0 for pin breaches
};

struct ControllerState {
  bool power_down = true;  // P
  bool vertical = false;   // V
  bool extended = false;   // H
  DisplayMode mode = DisplayMode::kBlank;
  int x = 0;
  int y = 0;
  int temperature_coefficient = 0;
  int bias = 0;
  int operating_voltage = 0;
  friend bool operator==(const ControllerState&, const ControllerState&) = default;
};

class DisplayController {
 public:
  // RAM is undefined at power-up: it starts as a fixed pseudo-random pattern
  // so that a board which shows it unwritten shows noise.
  DisplayController();

  // Pin levels as they change; `high` is the electrical level.
  void set_reset(bool high, std::int64_t time_ns);
  void set_enable(bool high, std::int64_t time_ns);  // SCE, active low

  // One byte shifted in, at the time of its eighth rising SCLK edge, with
  // D/C as sampled then. It counts only if SCE was low from its first bit
  // (`start_ns`) on: a rising SCE edge abandons a byte in progress.
  void shift_byte(std::uint8_t value, bool data, std::int64_t start_ns, std::int64_t end_ns, double sclk_hz);

  // Faults for tests: a supply dip (registers as after reset, RAM noise,
  // nothing written since), and the extended instruction set left selected.
  void lose_state();
  void force_extended() { state_.extended = true; }

  const Ram& ram() const { return ram_; }
  const ControllerState& state() const { return state_; }
  bool reset_seen() const { return reset_seen_; }
  // RES is low: the controller is in reset and its glass blank.
  bool in_reset() const { return reset_low_; }
  bool temperature_coefficient_set() const { return temperature_set_; }
  // Every RAM byte written since the last reset.
  bool ram_written() const { return unwritten_ == 0; }
  std::uint64_t data_bytes() const { return data_bytes_; }
  std::uint64_t command_bytes() const { return command_bytes_; }
  const std::vector<BreachRecord>& breaches() const { return breaches_; }

  // RAM on the glass: out of reset, chip active, normal or inverse mode, operating voltage on.
  bool showing_ram() const;
  // What the glass shows: nothing while in reset, powered down or without
  // operating voltage; else as the display mode says.
  Picture glass() const;

 private:
  void command(std::uint8_t value, std::int64_t time_ns);
  void data(std::uint8_t value);
  void check_visible(std::uint8_t value, std::int64_t time_ns);
  void breach(Breach b, std::int64_t time_ns, std::uint8_t value = 0);
  void fill_noise(std::uint32_t seed);

  Ram ram_{};
  std::array<bool, kRamBytes> written_{};
  int unwritten_ = kRamBytes;
  ControllerState state_;
  bool reset_low_ = false;
  bool reset_seen_ = false;
  bool temperature_set_ = false;
  std::int64_t reset_fell_ns_ = 0;
  bool enable_low_ = false;
  std::int64_t enable_fell_ns_ = 0;
  bool was_on_ = false;         // normal or inverse mode, chip active, after the previous command
  bool was_unpowered_ = false;  // and operating voltage 0
  std::uint64_t data_bytes_ = 0;
  std::uint64_t command_bytes_ = 0;
  std::vector<BreachRecord> breaches_;
};

// The RAM that shows `picture` in normal mode.
Ram ram_for(const Picture& picture);
// The RAM that shows the picture of `ram` turned 180 degrees: band b, column
// x holds band 5 - b, column 83 - x with its bits the other way up.
Ram turned_ram(const Ram& ram);
// What RAM shows in normal mode.
Picture picture_of(const Ram& ram);

}  // namespace morquill::board
