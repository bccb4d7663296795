// The simulated board catches what it is there to catch: each deliberately
// faulty program (faulty/*.cpp) breaks one rule, and the board must record
// that breach and only what follows from it (below), no fewer and no more. Several are
// the chip's rules that simavr 1.6 alone would let pass (overrun, baud rate,
// frame format, sleep mode, SPI clock).
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board.h"

namespace morquill::board {
namespace {

struct Case {
  const char* program;
  // Both the board's and the controller's breaches, by name.
  std::set<std::string> breaches;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.program; }

// Each program does no more than its fault needs, so its exact set holds the
// breaches that follow from leaving the rest undone, and nothing else:
// - all but stray_picture and crash never start the controller (the board
//   checks its start-up once the deadline has passed): kStartUpLate;
// - the receiver-only programs and no_start_up never touch port B, and the
//   board has no pull resistors here, so RES and SCE float with the
//   controller powered;
// - floating_sce's SCE floats by its very fault, and the noise shows_noise
//   puts on the glass is a picture never sent.
// crash stops the core at once, and simulated time with it: neither the float
// limit nor the start-up deadline is ever reached.
const std::set<std::string> kNotStarted = {breach_name(BoardBreach::kStartUpLate)};
const std::set<std::string> kPortBUntouched = {breach_name(BoardBreach::kStartUpLate),
                                               breach_name(BoardBreach::kResFloating),
                                               breach_name(BoardBreach::kSceFloating)};

std::set<std::string> with(std::set<std::string> set, std::initializer_list<const char*> names) {
  set.insert(names.begin(), names.end());
  return set;
}

const Case kCases[] = {
    {"wrong_baud", with(kPortBUntouched, {breach_name(BoardBreach::kBaudRate)})},
    {"parity", with(kPortBUntouched, {breach_name(BoardBreach::kFrameFormat)})},
    {"slow_reader", with(kPortBUntouched, {breach_name(BoardBreach::kOverrun)})},
    {"deep_sleep", with(kPortBUntouched, {breach_name(BoardBreach::kSleepMode)})},
    {"fast_spi", with(kNotStarted, {breach_name(Breach::kClockTooFast)})},
    {"spi_collision", with(kNotStarted, {breach_name(BoardBreach::kSpiCollision)})},
    {"floating_sce",
     with(kNotStarted, {breach_name(BoardBreach::kPinInput), breach_name(BoardBreach::kSceFloating)})},
    {"bad_commands", with(kNotStarted, {breach_name(Breach::kReservedCommand), breach_name(Breach::kAddressOutOfRange)})},
    {"shows_noise",
     with(kNotStarted, {breach_name(Breach::kOnBeforeRamWritten), breach_name(BoardBreach::kStrayPicture)})},
    {"stray_picture", {breach_name(BoardBreach::kStrayPicture)}},
    {"no_start_up", kPortBUntouched},
    {"crash", {breach_name(BoardBreach::kCoreStopped)}},
};

class FaultyFirmware : public testing::TestWithParam<Case> {};

TEST_P(FaultyFirmware, RecordsExactlyItsBreach) {
  const Case& c = GetParam();
  std::string error;
  auto board = Board::load(std::string(MORQUILL_FAULTY_DIR) + "/" + c.program + ".elf", error);
  ASSERT_TRUE(board) << error << " (make firmware builds it)";
  board->run_until(5'000'000);
  const std::vector<std::uint8_t> bytes(32, 0x5a);
  board->send(bytes);
  board->run_until(kStartUpDeadlineNs + 10'000'000);

  std::set<std::string> got;
  for (const BoardBreachRecord& r : board->board_breaches()) got.insert(breach_name(r.breach));
  for (const BreachRecord& r : board->display().breaches()) got.insert(breach_name(r.breach));
  EXPECT_EQ(got, c.breaches);
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultyFirmware, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.program); });

}  // namespace
}  // namespace morquill::board
