// The simulated board catches what it is there to catch: each deliberately
// faulty program (faulty/*.cpp) breaks one rule, and the board must record
// that breach. Several are the chip's rules that simavr 1.6 alone would let
// pass (overrun, baud rate, frame format, sleep mode, SPI clock).
#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "board.h"

namespace morquill::board {
namespace {

struct Case {
  const char* program;
  std::optional<BoardBreach> board;
  std::optional<Breach> model;
};

TEST(FaultyFirmware, EachFaultIsRecorded) {
  const Case cases[] = {
      {"wrong_baud", BoardBreach::kBaudRate, {}},
      {"parity", BoardBreach::kFrameFormat, {}},
      {"slow_reader", BoardBreach::kOverrun, {}},
      {"deep_sleep", BoardBreach::kSleepMode, {}},
      {"fast_spi", {}, Breach::kClockTooFast},
      {"spi_collision", BoardBreach::kSpiCollision, {}},
      {"floating_sce", BoardBreach::kPinInput, {}},
      {"bad_commands", {}, Breach::kReservedCommand},
      {"bad_commands", {}, Breach::kAddressOutOfRange},
      {"shows_noise", {}, Breach::kOnBeforeRamWritten},
      {"stray_picture", BoardBreach::kStrayPicture, {}},
      {"no_start_up", BoardBreach::kStartUpLate, {}},
      {"crash", BoardBreach::kCoreStopped, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::string error;
    auto board = Board::load(std::string(MORQUILL_FAULTY_DIR) + "/" + c.program + ".elf", error);
    ASSERT_TRUE(board) << error << " (make firmware builds it)";
    board->run_until(5'000'000);
    const std::vector<std::uint8_t> bytes(32, 0x5a);
    board->send(bytes);
    board->run_until(kStartUpDeadlineNs + 10'000'000);
    if (c.board) {
      const auto& got = board->board_breaches();
      EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const BoardBreachRecord& r) { return r.breach == *c.board; }))
          << "no \"" << breach_name(*c.board) << "\"";
    }
    if (c.model) {
      const auto& got = board->display().breaches();
      EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const BreachRecord& r) { return r.breach == *c.model; }))
          << "no \"" << breach_name(*c.model) << "\"";
    }
  }
}

}  // namespace
}  // namespace morquill::board
