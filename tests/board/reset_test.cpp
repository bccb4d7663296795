// The chip's resets on the simulated board: each leaves the registers and the
// reset flags as the datasheet says, whatever the program before it left;
// each starts the controller's start-up deadline again; and a controller held
// in reset while the chip is shows nothing.
#include <cstdio>
#include <string>
#include <vector>

#include "board_fixture.h"

namespace morquill::board {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// What tests/board/probes/reset_state.cpp reports, in its order, and what the
// datasheet says each holds after a reset: MCUSR's flags and WDTCSR depend on
// the cause. Timer1 is stopped: a count written stays, and no compare comes.
struct ReportedRegister {
  const char* name;
  std::uint8_t after_reset;
};
constexpr ReportedRegister kReport[] = {
    {"MCUSR", 0}, {"WDTCSR", 0}, {"UCSR0A", 0x20}, {"UCSR0B", 0}, {"UCSR0C", 0x06}, {"UBRR0L", 0},
    {"TWSR", 0xf8}, {"TWAR", 0xfe}, {"TWDR", 0xff}, {"TCCR1A", 0}, {"TCCR1B", 0}, {"TIMSK1", 0},
    {"TIFR1", 0}, {"OCR1AL", 0}, {"OCR1AH", 0}, {"SPCR", 0}, {"SPSR", 0}, {"DDRB", 0}, {"PORTB", 0},
    {"TCNT1L 1 ms after TCNT1 = 0", 0}, {"TCNT1H 1 ms after TCNT1 = 0", 0}, {"TIFR1 1 ms after TCNT1 = 0", 0},
};
constexpr std::uint8_t kPorf = 0x01, kExtrf = 0x02, kWdrf = 0x08, kWde = 0x08;

// The probe's report at the top left of the controller's RAM, against the
// registers after a reset of `cause`.
void expect_report(const Board& board, const char* cause, std::uint8_t mcusr, std::uint8_t wdtcsr) {
  SCOPED_TRACE(cause);
  const Ram& ram = board.display().ram();
  for (std::size_t i = 0; i < std::size(kReport); ++i) {
    std::uint8_t expected = kReport[i].after_reset;
    if (i == 0) expected = mcusr;
    if (i == 1) expected = wdtcsr;
    EXPECT_EQ(int{ram[i]}, int{expected}) << kReport[i].name << " after the " << cause;
  }
}

// The probe leaves its registers far from their reset values and its
// watchdog on, then each reset must put them back: power-up, the watchdog's
// (the core hung), and the RES pin's (DTR when the port opens).
TEST(ChipReset, LeavesTheRegistersAndFlagsAsTheDatasheetSays) {
  BoardWiring wiring;
  wiring.reset_on_open = true;
  wiring.pull_resistors = true;
  wiring.bootloader_ns = 1 * kMs;
  std::string error;
  const auto board = Board::load(std::string(MORQUILL_PROBE_DIR) + "/reset_state.elf", error, wiring);
  ASSERT_TRUE(board) << error << " (the board tests' build makes the probes)";
  board->start_trace();

  board->run_until(50 * kMs);
  expect_report(*board, "power-up", kPorf, 0);

  board->hang_core();
  board->run_until(board->now_ns() + 200 * kMs);  // the probe's watchdog: 120 ms
  EXPECT_EQ(board->chip_resets(), 1);
  expect_report(*board, "watchdog reset", kWdrf, kWde);

  board->port_opened();
  board->run_until(board->now_ns() + kStartUpDelayNs + wiring.bootloader_ns + 50 * kMs);
  EXPECT_EQ(board->chip_resets(), 2);
  expect_report(*board, "reset on open", kExtrf, 0);

  // The reports are pictures no frame sent, and the board's only breaches.
  for (const BoardBreachRecord& r : board->board_breaches()) {
    EXPECT_EQ(r.breach, BoardBreach::kStrayPicture) << breach_name(r.breach);
  }
  EXPECT_TRUE(board->display().breaches().empty());
  leave_trace_if_failed(*board, current_test_name());
}

// A reset during the start-up, or after it, starts the 200 ms again from
// the firmware's next start: a port opened at power-up holds the chip for
// the bootloader's second, and only a firmware that never starts the
// controller is late, once for each start.
TEST(ChipReset, RestartsTheStartUpDeadline) {
  const std::string kNoStartUp = std::string(MORQUILL_FAULTY_DIR) + "/no_start_up.elf";
  const struct {
    const char* name;
    std::string firmware;
    std::int64_t open_ns;
    std::vector<std::int64_t> late_ms;  // when the board records the start-up late
  } cases[] = {
      {"the firmware, port opened at power-up", MORQUILL_FIRMWARE, 0, {}},
      {"the firmware, port opened during its start-up", MORQUILL_FIRMWARE, 1 * kMs, {}},
      {"the firmware, port opened once it is up", MORQUILL_FIRMWARE, 500 * kMs, {}},
      {"no start-up, port opened at power-up", kNoStartUp, 0, {1265}},
      {"no start-up, port opened within the deadline", kNoStartUp, 100 * kMs, {1365}},
      {"no start-up, port opened after the deadline", kNoStartUp, 500 * kMs, {200, 1765}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardWiring wiring;
    wiring.reset_on_open = true;
    wiring.pull_resistors = true;
    std::string error;
    const auto board = Board::load(c.firmware, error, wiring);
    ASSERT_TRUE(board) << error;
    board->run_until(c.open_ns);
    board->port_opened();
    board->run_until(c.open_ns + 1500 * kMs);
    std::vector<std::int64_t> late_ms;
    for (const BoardBreachRecord& r : board->board_breaches()) {
      if (r.breach == BoardBreach::kStartUpLate) late_ms.push_back((r.time_ns + kMs / 2) / kMs);
    }
    EXPECT_EQ(late_ms, c.late_ms);
    EXPECT_EQ(board->started_ns() >= 0, c.firmware == MORQUILL_FIRMWARE);
  }
}

// RES is held low by its pull resistor while the chip is in reset and its
// pins float: the glass goes blank, and the firmware's start puts it right.
TEST_F(BoardTest, HeldInResetTheGlassIsBlank) {
  BoardWiring wiring;
  wiring.reset_on_open = true;
  wiring.pull_resistors = true;
  std::string error;
  board_ = Board::load(MORQUILL_FIRMWARE, error, wiring);
  ASSERT_TRUE(board_) << error;
  board_->start_trace();
  power_up();
  const Picture before = random_picture(2201);
  board_->run_until(send_frame(before) + 3 * kMs);
  expect_glass(before, "before the reset");
  board_->port_opened();
  board_->run_until(board_->now_ns() + 30 * kMs);
  expect_glass(Picture{}, "held in reset");
  board_->run_until(board_->now_ns() + kStartUpDelayNs + wiring.bootloader_ns + 10 * kMs);
  board_->quiet(25 * kMs);
  const Picture after = random_picture(2202);
  board_->run_until(send_frame(after) + 3 * kMs);
  expect_glass(after, "the frame after the firmware started again");
  EXPECT_EQ(board_->never_sent_pictures(), 0u);
  expect_no_breach();
}

}  // namespace
}  // namespace morquill::board
