// The controller model against its contract: command sequences and the RAM,
// state and breaches each must leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_controller.h"

namespace morquill::board {

// Has to stand in the namespace of Breach, outside the unnamed one: GoogleTest finds PrintTo by
// argument-dependent lookup, which does not look into an unnamed namespace. With it, a failed
// comparison of breach lists shows names.
void PrintTo(Breach breach, std::ostream* os) { *os << breach_name(breach); }

namespace {

// One thing on the controller's pins. 'c' command, 'd' data, 'r' a reset
// pulse of 1 us, 'R' RES low and left there, 'e' / 'E' SCE low / high, 'f' a
// byte at 8 MHz.
struct Op {
  char kind;
  // Stays 0 for the pin operations, which ignore it, so that {'e'} alone is a whole Op.
  std::uint8_t value = 0;
};

// Plays Ops on a controller of its own and keeps the simulated time in ns. Every known kind moves
// t forward, so later operations never overlap earlier ones. Tests that need exact edges call the
// controller directly and take t only as their base.
struct Driver {
  DisplayController controller;
  std::int64_t t = 1000;

  void apply(const Op& op) {
    switch (op.kind) {
      case 'r':
        // Low at t, high 1000 ns later, and t ends another 1000 ns on, so the next byte begins
        // well after the release.
        controller.set_reset(false, t);
        controller.set_reset(true, t + 1000);
        t += 2000;
        break;
      // t is advanced before the call, so the edge falls 100 ns after the previous operation
      // ended.
      case 'R': controller.set_reset(false, t += 100); break;
      case 'e': controller.set_enable(false, t += 100); break;
      case 'E': controller.set_enable(true, t += 100); break;
      case 'c':
      case 'd':
      case 'f':
        // 2000 ns is eight bits at 4 MHz, 250 ns each. 'f' keeps that span and differs from 'c'
        // only in the clock rate it passes; both go out as commands, as only 'd' sets the data
        // flag.
        controller.shift_byte(op.value, op.kind == 'd', t, t + 2000, op.kind == 'f' ? 8e6 : 4e6);
        t += 2000;
        break;
    }
  }
  void apply(const std::vector<Op>& ops) {
    for (const Op& op : ops) apply(op);
  }
};

std::vector<Op> commands(std::initializer_list<int> bytes) {
  std::vector<Op> ops;
  // The cast is needed: an int that is not a constant may not narrow to uint8_t inside braces.
  for (int b : bytes) ops.push_back({'c', static_cast<std::uint8_t>(b)});
  return ops;
}

// Takes the left side by value and appends to that copy, so shared sequences such as kPowerUp stay
// unchanged when a case builds on them.
std::vector<Op> operator+(std::vector<Op> a, const std::vector<Op>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Op> data(std::initializer_list<int> bytes) {
  std::vector<Op> ops;
  for (int b : bytes) ops.push_back({'d', static_cast<std::uint8_t>(b)});
  return ops;
}

// Exactly one write for each RAM byte. The address wraps at the end, so this covers the whole RAM
// from whatever address it starts at and comes back to that address.
std::vector<Op> fill_ram(std::uint8_t value) { return std::vector<Op>(kRamBytes, Op{'d', value}); }

// Must stay above kStartUp, whose initialiser reads it: within one source file such objects are
// initialised in order of definition. SCE goes low first and remains low through the reset, so
// bytes can follow at once.
const std::vector<Op> kPowerUp = {{'e'}, {'r'}};
// The contract's typical start-up, RAM written before normal mode.
const std::vector<Op> kStartUp =
    kPowerUp + commands({0x21, 0x80 | 0x3c, 0x04, 0x14, 0x20, 0x40, 0x80}) + fill_ram(0) + commands({0x0c});

// Index in horizontal addressing order, band by band: with 84 columns, at(83, 5) is 84 * 5 + 83 =
// 503, the last byte.
int at(int x, int y) { return kRamColumns * y + x; }

struct RamByte {
  int index;
  std::uint8_t value;
};

// The whole state and the breaches, in order and number, must match; of the RAM only the listed
// bytes are checked, so an empty list checks none.
struct Case {
  const char* name;
  std::vector<Op> ops;
  ControllerState state;
  std::vector<RamByte> ram;
  std::vector<Breach> breaches;
};

// Expected state once a function-set command has ended power-down. Voltage, temperature
// coefficient and bias keep the defaults of ControllerState, which the "after reset" case holds
// equal to the reset state.
ControllerState active(int x, int y, DisplayMode mode = DisplayMode::kBlank, bool vertical = false,
                       bool extended = false) {
  ControllerState s;
  s.power_down = false;
  s.x = x;
  s.y = y;
  s.mode = mode;
  s.vertical = vertical;
  s.extended = extended;
  return s;
}

// What kStartUp leaves: 0x80 | 0x3c gives the voltage 0x3c, and 0x14 gives bias 4.
ControllerState started(int x, int y) {
  ControllerState s = active(x, y, DisplayMode::kNormal);
  s.operating_voltage = 0x3c;
  s.bias = 4;
  return s;
}

TEST(DisplayController, CommandSequences) {
  // In the address cases 0x40 | y sets the band and 0x80 | x the column. For example, 0x45 and
  // 0x80 | 82 start at (82, 5); three data bytes land at (82, 5), (83, 5) and (0, 0), which leaves
  // the address at (1, 0).
  const std::vector<Case> cases = {
      {"after reset", kPowerUp, ControllerState{}, {}, {}},
      {"typical start-up", kStartUp, started(0, 0), {{at(0, 0), 0}, {at(83, 5), 0}}, {}},
      {"horizontal: X then Y, last byte of band 5 back to (0, 0)",
       kPowerUp + commands({0x20, 0x45, 0x80 | 82}) + data({0xa1, 0xa2, 0xa3}),
       active(1, 0),
       {{at(82, 5), 0xa1}, {at(83, 5), 0xa2}, {at(0, 0), 0xa3}},
       {}},
      {"horizontal: end of a band goes on at column 0 of the next",
       kPowerUp + commands({0x20, 0x42, 0x80 | 83}) + data({0xb1, 0xb2}),
       active(1, 3),
       {{at(83, 2), 0xb1}, {at(0, 3), 0xb2}},
       {}},
      {"vertical: Y then X, (83, 5) back to (0, 0)",
       kPowerUp + commands({0x22, 0x44, 0x80 | 83}) + data({0xc1, 0xc2, 0xc3}),
       active(0, 1, DisplayMode::kBlank, true),
       {{at(83, 4), 0xc1}, {at(83, 5), 0xc2}, {at(0, 0), 0xc3}},
       {}},
      {"vertical: band 5 goes on at band 0 of the next column",
       kPowerUp + commands({0x22, 0x45, 0x80 | 3}) + data({0xd1, 0xd2}),
       active(4, 1, DisplayMode::kBlank, true),
       {{at(3, 5), 0xd1}, {at(4, 0), 0xd2}},
       {}},
      {"set Y 6 and 7, set X 84 and 127 are refused",
       kPowerUp + commands({0x20, 0x42, 0x80 | 7, 0x46, 0x47, 0x80 | 84, 0xff}),
       active(7, 2),
       {},
       {Breach::kAddressOutOfRange, Breach::kAddressOutOfRange, Breach::kAddressOutOfRange,
        Breach::kAddressOutOfRange}},
      {"reserved patterns of the basic set", kPowerUp + commands({0x20, 0x01, 0x04, 0x10, 0x30, 0x0a}), active(0, 0),
       {}, {Breach::kReservedCommand, Breach::kReservedCommand, Breach::kReservedCommand, Breach::kReservedCommand,
            Breach::kReservedCommand}},
      {"reserved patterns of the extended set: display control and set Y",
       kPowerUp + commands({0x21, 0x0c, 0x40, 0x08, 0x18}),
       [] {
         // Still blank and still at (0, 0): 0x0c, which selects normal mode in the basic set, must
         // change nothing here.
         ControllerState s = active(0, 0, DisplayMode::kBlank, false, true);
         return s;
       }(),
       {},
       {Breach::kReservedCommand, Breach::kReservedCommand, Breach::kReservedCommand, Breach::kReservedCommand}},
      {"extended set: voltage, temperature, bias; no operation in both sets",
       kPowerUp + commands({0x21, 0x00, 0xc8, 0x07, 0x13, 0x20, 0x00}),
       [] {
         // Each value is the command less its leading pattern: 0xc8 is 0x80 | 0x48, 0x07 is 0x04 |
         // 3, 0x13 is 0x10 | 3.
         ControllerState s = active(0, 0);
         s.operating_voltage = 0x48;
         s.temperature_coefficient = 3;
         s.bias = 3;
         return s;
       }(),
       {},
       {}},
      {"normal mode before RAM was written", kPowerUp + commands({0x21, 0xbc, 0x20, 0x0c}),
       [] {
         // The mode is taken although a breach is recorded. The voltage is set first, so that the
         // unwritten RAM is the only breach.
         ControllerState s = active(0, 0, DisplayMode::kNormal);
         s.operating_voltage = 0x3c;
         return s;
       }(),
       {},
       {Breach::kOnBeforeRamWritten}},
      {"normal mode without operating voltage, then voltage 0 again",
       kPowerUp + commands({0x20}) + fill_ram(0) + commands({0x0c, 0x21, 0xbc, 0x80}),
       [] {
         // The RAM is filled first, so both breaches concern the voltage: one when 0x0c turns the
         // display on at 0, one when 0x80 takes it from 0x3c back to 0.
         ControllerState s = active(0, 0, DisplayMode::kNormal, false, true);
         return s;
       }(),
       {},
       {Breach::kNoOperatingVoltage, Breach::kNoOperatingVoltage}},
      {"inverse mode counts as on; all dark does not", kPowerUp + commands({0x20, 0x09, 0x08, 0x0d}),
       active(0, 0, DisplayMode::kInverse), {}, {Breach::kOnBeforeRamWritten, Breach::kNoOperatingVoltage}},
      {"power-down keeps RAM and takes data", kStartUp + commands({0x24}) + data({0x5a}),
       [] {
         // x is 1 because the data byte sent during power-down still advances the address.
         ControllerState s = started(1, 0);
         s.power_down = true;
         return s;
       }(),
       {{at(0, 0), 0x5a}},
       {}},
      {"a byte before any reset", std::vector<Op>{{'e'}} + commands({0x20}), active(0, 0), {},
       {Breach::kBeforeReset}},
      {"SCLK above 4 MHz", kPowerUp + std::vector<Op>{{'f', 0x20}}, active(0, 0), {}, {Breach::kClockTooFast}},
      {"nothing is taken while SCE is high", kPowerUp + std::vector<Op>{{'E'}} + commands({0x20}) + data({0x11}),
       ControllerState{}, {}, {}},
      {"reset restores the registers, not the RAM", kStartUp + data({0x77}) + std::vector<Op>{{'r'}},
       ControllerState{}, {{at(0, 0), 0x77}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Driver for each case, so that no RAM, registers or breaches carry over.
    Driver d;
    d.apply(c.ops);
    const ControllerState& s = d.controller.state();
    EXPECT_EQ(s.power_down, c.state.power_down);
    EXPECT_EQ(s.vertical, c.state.vertical);
    EXPECT_EQ(s.extended, c.state.extended);
    EXPECT_EQ(static_cast<int>(s.mode), static_cast<int>(c.state.mode));
    EXPECT_EQ(s.x, c.state.x);
    EXPECT_EQ(s.y, c.state.y);
    EXPECT_EQ(s.operating_voltage, c.state.operating_voltage);
    EXPECT_EQ(s.temperature_coefficient, c.state.temperature_coefficient);
    EXPECT_EQ(s.bias, c.state.bias);
    for (const RamByte& r : c.ram) {
      EXPECT_EQ(d.controller.ram()[static_cast<std::size_t>(r.index)], r.value) << "RAM byte " << r.index;
    }
    std::vector<Breach> got;
    for (const BreachRecord& b : d.controller.breaches()) got.push_back(b.breach);
    EXPECT_EQ(got, c.breaches);
  }
}

TEST(DisplayController, BytesInResetAndShortResetPulse) {
  Driver d;
  d.apply(Op{'e'});
  // This pulse lasts 6000 ns and counts as a proper reset; the later one, from 20'000 to 20'050,
  // lasts 50 ns and must be the only short one.
  d.controller.set_reset(false, 10'000);
  d.controller.shift_byte(0x20, false, 11'000, 13'000, 4e6);
  d.controller.shift_byte(0x55, true, 13'000, 15'000, 4e6);
  d.controller.set_reset(true, 16'000);
  d.controller.set_reset(false, 20'000);
  d.controller.set_reset(true, 20'050);
  std::vector<Breach> got;
  for (const BreachRecord& b : d.controller.breaches()) got.push_back(b.breach);
  EXPECT_EQ(got, (std::vector<Breach>{Breach::kInReset, Breach::kInReset, Breach::kShortReset}));
  EXPECT_EQ(d.controller.data_bytes(), 0u);
  // 0x20 would have cleared power-down, so this shows that the command sent during reset had no
  // effect.
  EXPECT_TRUE(d.controller.state().power_down);
}

TEST(DisplayController, RisingSceAbandonsTheByteInProgress) {
  Driver d;
  d.apply(kPowerUp);
  // The edges are reported before the byte they interrupt, since shift_byte takes a whole byte
  // with its start and end. SCE is low again when the byte ends, so its level at that moment does
  // not reveal the interruption.
  d.controller.set_enable(true, d.t + 500);   // mid-byte
  d.controller.set_enable(false, d.t + 1000);
  d.controller.shift_byte(0x20, false, d.t, d.t + 2000, 4e6);
  EXPECT_TRUE(d.controller.state().power_down);
  EXPECT_EQ(d.controller.command_bytes(), 0u);
}

TEST(DisplayController, PowerUpRamIsNoiseUntilWritten) {
  Driver d;
  EXPECT_FALSE(d.controller.ram_written());
  int set_bits = 0;
  for (std::uint8_t b : d.controller.ram()) set_bits += __builtin_popcount(b);
  // Between a quarter and three quarters of all bits may be set: a RAM that starts all clear or
  // all set fails.
  EXPECT_GT(set_bits, kRamBytes * 2);
  EXPECT_LT(set_bits, kRamBytes * 6);
  d.apply(kStartUp);
  EXPECT_TRUE(d.controller.ram_written());
  EXPECT_TRUE(d.controller.showing_ram());
}

// The glass in each display mode, for a RAM whose pixel (x, y) is dark where x + y is odd.
TEST(DisplayController, GlassHonoursTheDisplayMode) {
  Picture checker;
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) checker.pixels[static_cast<std::size_t>(y * kWidthPx + x)] = static_cast<std::uint8_t>((x + y) % 2);
  }
  Picture inverse = checker;
  for (auto& p : inverse.pixels) p = static_cast<std::uint8_t>(p ^ 1);
  Picture dark;
  dark.pixels.fill(1);
  const Ram ram = ram_for(checker);
  // In column 0 the odd rows are dark, so bits 1, 3, 5 and 7 are set: 0xaa.
  EXPECT_EQ(ram[0], 0xaa) << "pixel (0, 1) is bit 1 of band 0, column 0";
  EXPECT_EQ(picture_of(ram), checker);

  // 0x20 must come before 0x40 and 0x80: in the extended set the first is reserved and the second
  // would put the voltage back to 0. The RAM bytes then go out in index order, which is the order
  // of horizontal addressing.
  std::vector<Op> load = kPowerUp + commands({0x21, 0xbc, 0x14, 0x04, 0x20, 0x40, 0x80});
  for (std::uint8_t b : ram) load.push_back({'d', b});
  struct Mode {
    const char* name;
    std::vector<Op> ops;
    Picture glass;
  };
  const std::vector<Mode> modes = {
      {"blank", commands({0x08}), Picture{}},
      {"normal", commands({0x0c}), checker},
      {"all dark", commands({0x09}), dark},
      {"inverse", commands({0x0d}), inverse},
      {"power-down", commands({0x0c, 0x24}), Picture{}},
      {"operating voltage 0", commands({0x0c, 0x21, 0x80}), Picture{}},
      {"normal, then held in reset", commands({0x0c}) + std::vector<Op>{{'R'}}, Picture{}},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    Driver d;
    d.apply(load + m.ops);
    EXPECT_TRUE(d.controller.glass() == m.glass);
    // Only the normal and inverse rows expect one of these two pictures, so the comparison picks
    // out exactly the modes in which the glass depends on the RAM.
    EXPECT_EQ(d.controller.showing_ram(), m.glass == checker || m.glass == inverse);
  }
}

}  // namespace
}  // namespace morquill::board
