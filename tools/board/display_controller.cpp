// The display controller model: pins, command decoding, RAM, breaches.
#include "display_controller.h"

#include <array>
#include <string>

#include "quantity_text.h"

namespace morquill::board {
namespace {

// Models the controller as a state machine driven by pin edges and whole bytes. set_reset and
// set_enable keep the pin levels and the times they fell; shift_byte uses these to drop, refuse or
// accept a byte, then hands it to data or command. Data fills RAM at an address that steps by
// itself, while commands change the registers and end in check_visible, which records entry into a
// bad display state. Breaches are only logged: apart from a byte in reset, a reserved command or a
// bad address, the input still takes effect. The free functions at the end convert between
// pictures and RAM.
std::string text_of(Breach breach) {
  switch (breach) {
    case Breach::kBeforeReset: return "byte before the reset pulse";
    case Breach::kShortReset: return "reset pulse shorter than " + duration_text(kMinResetPulseNs);
    case Breach::kInReset: return "byte while in reset";
    case Breach::kClockTooFast: return "SCLK above " + rate_text(kMaxSclkHz);
    case Breach::kReservedCommand: return "reserved command";
    case Breach::kAddressOutOfRange: return "address out of range";
    case Breach::kOnBeforeRamWritten: return "display on before its RAM was written";
    case Breach::kNoOperatingVoltage: return "display on with operating voltage 0";
  }
  return "?";
}

}  // namespace

const char* breach_name(Breach breach) {
  // The count comes from the last enumerator, so a breach added after kNoOperatingVoltage must be
  // named here instead, or its name would come out as "?".
  constexpr std::size_t kBreaches = static_cast<std::size_t>(Breach::kNoOperatingVoltage) + 1;
  // Built once and kept for the life of the program, so the c_str() pointers handed out stay valid
  // after the call.
  static const auto kTexts = [] {
    std::array<std::string, kBreaches> texts;
    for (std::size_t i = 0; i < kBreaches; ++i) texts[i] = text_of(static_cast<Breach>(i));
    return texts;
  }();
  const auto index = static_cast<std::size_t>(breach);
  return index < kBreaches ? kTexts[index].c_str() : "?";
}

DisplayController::DisplayController() { fill_noise(0x2545f491u); }

// A xorshift generator: the same seed gives the same RAM on every run. The seed must not be 0,
// because 0 stays 0 through all three steps and would leave the RAM blank.
void DisplayController::fill_noise(std::uint32_t seed) {
  std::uint32_t noise = seed;
  for (auto& byte : ram_) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    byte = static_cast<std::uint8_t>(noise);
  }
}

// The pin levels, reset_seen_, the byte counts and the recorded breaches survive; only what the
// chip itself holds is lost. Mixing data_bytes_ into the seed makes the noise depend on how much
// data came before.
void DisplayController::lose_state() {
  state_ = ControllerState{};
  fill_noise(0x9e3779b9u ^ static_cast<std::uint32_t>(data_bytes_));
  written_.fill(false);
  unwritten_ = kRamBytes;
  temperature_set_ = false;
  was_on_ = false;
  was_unpowered_ = false;
}

void DisplayController::breach(Breach b, std::int64_t time_ns, std::uint8_t value) {
  breaches_.push_back({b, time_ns, value});
}

void DisplayController::set_reset(bool high, std::int64_t time_ns) {
  // Only edges count. A repeated level changes nothing, and a first call with high is no reset,
  // since reset_low_ starts false.
  if (!high && !reset_low_) {
    reset_low_ = true;
    reset_fell_ns_ = time_ns;
  } else if (high && reset_low_) {
    reset_low_ = false;
    // The pulse can be measured only at its rising edge: low at 1000 ns and high at 1060 ns is 60
    // ns, a breach, while exactly 100 ns passes.
    if (time_ns - reset_fell_ns_ < kMinResetPulseNs) breach(Breach::kShortReset, time_ns);
    // Registers as after reset; RAM keeps whatever it held but counts as unwritten.
    state_ = ControllerState{};
    temperature_set_ = false;
    written_.fill(false);
    unwritten_ = kRamBytes;
    reset_seen_ = true;
    was_on_ = false;
    was_unpowered_ = false;
  }
}

void DisplayController::set_enable(bool high, std::int64_t time_ns) {
  // A repeated low keeps the first fall time; moving it would make shift_byte drop a byte already
  // in progress.
  if (!high && !enable_low_) enable_fell_ns_ = time_ns;
  enable_low_ = !high;
}

void DisplayController::shift_byte(std::uint8_t value, bool is_data, std::int64_t start_ns, std::int64_t end_ns,
                                   double sclk_hz) {
  // If SCE rose and fell again during the byte, the latest fall is later than start_ns, so the
  // byte is dropped without a breach or a count. A fall exactly at start_ns still selects it.
  if (!enable_low_ || enable_fell_ns_ > start_ns) return;  // not selected for the whole byte
  if (sclk_hz > kMaxSclkHz) breach(Breach::kClockTooFast, end_ns, value);
  if (reset_low_) {
    breach(Breach::kInReset, end_ns, value);
    return;
  }
  if (!reset_seen_) breach(Breach::kBeforeReset, end_ns, value);
  if (is_data) {
    data(value);
  } else {
    command(value, end_ns);
  }
}

void DisplayController::data(std::uint8_t value) {
  ++data_bytes_;
  // The index stays inside ram_ because command refuses an x above 83 or a y above 5 and the steps
  // below wrap; the highest is 84 * 5 + 83 = 503.
  const int index = kRamColumns * state_.y + state_.x;
  ram_[static_cast<std::size_t>(index)] = value;
  // Counted once per address, so rewriting a byte cannot bring unwritten_ to 0 while others are
  // still unwritten.
  if (!written_[static_cast<std::size_t>(index)]) {
    written_[static_cast<std::size_t>(index)] = true;
    --unwritten_;
  }
  // Vertical mode runs down the bands before the next column, horizontal mode along the columns
  // before the next band. Both go from x 83, y 5 back to 0, 0, so 504 bytes in a row cover the
  // whole RAM from any start.
  if (state_.vertical) {
    if (++state_.y == kRamBands) {
      state_.y = 0;
      if (++state_.x == kRamColumns) state_.x = 0;
    }
  } else {
    if (++state_.x == kRamColumns) {
      state_.x = 0;
      if (++state_.y == kRamBands) state_.y = 0;
    }
  }
}

void DisplayController::command(std::uint8_t value, std::int64_t time_ns) {
  ++command_bytes_;
  if (value == 0x00) return;  // no operation, both sets
  // Tested before the set is looked at, so this command works in both and can leave the extended
  // one: 0x21 selects it, 0x20 returns.
  if ((value & 0xf8) == 0x20) {
    state_.power_down = (value & 0x04) != 0;
    state_.vertical = (value & 0x02) != 0;
    state_.extended = (value & 0x01) != 0;
  } else if (!state_.extended) {
    if ((value & 0xfa) == 0x08) {
      static constexpr DisplayMode kModes[4] = {DisplayMode::kBlank, DisplayMode::kAllDark, DisplayMode::kNormal,
                                                DisplayMode::kInverse};
      // Joins bits 2 and 0 into an index: 0x08 gives 0 (blank), 0x09 gives 1 (all dark), 0x0c
      // gives 2 (normal), 0x0d gives 3 (inverse). The table follows this order, not that of the
      // enum.
      state_.mode = kModes[((value >> 1) & 0x02) | (value & 0x01)];
    } else if ((value & 0xf8) == 0x40) {
      // An address out of range leaves the old one in place: 0x46 asks for band 6, so y does not
      // change.
      if ((value & 0x07) >= kRamBands) {
        breach(Breach::kAddressOutOfRange, time_ns, value);
      } else {
        state_.y = value & 0x07;
      }
    } else if ((value & 0x80) != 0) {
      if ((value & 0x7f) >= kRamColumns) {
        breach(Breach::kAddressOutOfRange, time_ns, value);
      } else {
        state_.x = value & 0x7f;
      }
    } else {
      breach(Breach::kReservedCommand, time_ns, value);
    }
  } else {
    if ((value & 0xfc) == 0x04) {
      state_.temperature_coefficient = value & 0x03;
      temperature_set_ = true;
    } else if ((value & 0xf8) == 0x10) {
      state_.bias = value & 0x07;
    } else if ((value & 0x80) != 0) {
      state_.operating_voltage = value & 0x7f;
    } else {
      breach(Breach::kReservedCommand, time_ns, value);
    }
  }
  check_visible(value, time_ns);
}

// Each breach is recorded when the display enters the bad state, not again
// for every command that leaves it there.
void DisplayController::check_visible(std::uint8_t value, std::int64_t time_ns) {
  // All dark does not count as on, because it shows nothing from the RAM.
  const bool on = !state_.power_down && (state_.mode == DisplayMode::kNormal || state_.mode == DisplayMode::kInverse);
  const bool unpowered = on && state_.operating_voltage == 0;
  if (on && !was_on_ && unwritten_ != 0) breach(Breach::kOnBeforeRamWritten, time_ns, value);
  // Tracked apart from was_on_, so setting the voltage to 0 while the display is already on is
  // recorded too.
  if (unpowered && !was_unpowered_) breach(Breach::kNoOperatingVoltage, time_ns, value);
  was_on_ = on;
  was_unpowered_ = unpowered;
}

bool DisplayController::showing_ram() const {
  return !reset_low_ && !state_.power_down && state_.operating_voltage != 0 &&
         (state_.mode == DisplayMode::kNormal || state_.mode == DisplayMode::kInverse);
}

Picture DisplayController::glass() const {
  Picture glass;
  if (reset_low_ || state_.power_down || state_.operating_voltage == 0) return glass;
  switch (state_.mode) {
    case DisplayMode::kBlank: break;
    case DisplayMode::kAllDark: glass.pixels.fill(1); break;
    case DisplayMode::kNormal: glass = picture_of(ram_); break;
    case DisplayMode::kInverse:
      glass = picture_of(ram_);
      for (auto& p : glass.pixels) p = p ? 0 : 1;
      break;
  }
  return glass;
}

Ram ram_for(const Picture& picture) {
  Ram ram{};
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) {
      // Pixel x 2, y 13 lies in band 1 at bit 5, so it sets 0x20 in byte 84 + 2 = 86.
      if (picture.dark(x, y)) ram[static_cast<std::size_t>(kRamColumns * (y / 8) + x)] |= static_cast<std::uint8_t>(1u << (y % 8));
    }
  }
  return ram;
}

Ram turned_ram(const Ram& ram) {
  Ram turned{};
  for (int band = 0; band < kRamBands; ++band) {
    for (int x = 0; x < kRamColumns; ++x) {
      // Byte 0 comes from byte 503, the last column of the last band.
      const std::uint8_t from = ram[static_cast<std::size_t>(kRamColumns * (kRamBands - 1 - band) + (kRamColumns - 1 - x))];
      std::uint8_t to = 0;
      for (int bit = 0; bit < 8; ++bit) {
        // Mirrors the bits within the byte: bit 0 moves to bit 7, so the top row of the picture
        // ends up at the bottom.
        if (from & (1u << bit)) to = static_cast<std::uint8_t>(to | (0x80u >> bit));
      }
      turned[static_cast<std::size_t>(kRamColumns * band + x)] = to;
    }
  }
  return turned;
}

Picture picture_of(const Ram& ram) {
  Picture picture;
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) {
      // The inverse of ram_for. Each pixel comes out as exactly 0 or 1.
      picture.pixels[static_cast<std::size_t>(y * kWidthPx + x)] =
          static_cast<std::uint8_t>((ram[static_cast<std::size_t>(kRamColumns * (y / 8) + x)] >> (y % 8)) & 1);
    }
  }
  return picture;
}

}  // namespace morquill::board
