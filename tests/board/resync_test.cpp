// The firmware on a line that never falls silent for 20 ms: it starts in the
// middle of a stream, or a byte is lost, inserted or damaged on the line, and
// it must find the frames again within a few frame times, show every frame
// after that, and never keep a picture that was not sent. The bench knows
// where each frame begins; the figures are exact, in simulated time.
#include <algorithm>
#include <cstdio>

#include "board_fixture.h"

namespace morquill::board {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// How the host fills the line.
struct Stream {
  const char* name;
  std::int64_t period_ns;  // frame to frame; 0: back to back
  bool sparse;             // mostly zero bytes, like text
};
constexpr Stream kBackToBack{"back to back, changing pictures", 0, false};
constexpr Stream kTwentyFps{"20 frames/s, sparse pictures", 50 * kMs, true};

std::string ordinal(int n) {
  const char* suffix = n % 100 / 10 == 1 ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
  return std::to_string(n) + suffix;
}

Picture picture_for(const Stream& stream, std::uint32_t seed) {
  return stream.sparse ? sparse_picture(seed) : random_picture(seed);
}

// Writes `frames` frames of `stream` onto the board's line from now on.
void send_stream(Board& board, const Stream& stream, int frames, std::uint32_t seed) {
  for (int i = 0; i < frames; ++i) {
    board.send_frame(frame_of(picture_for(stream, seed + static_cast<std::uint32_t>(i))));
    if (stream.period_ns != 0) board.quiet(stream.period_ns - kFrameNs);
  }
}

// The whole frames from `first` on, in order, and the 1-based position among
// them from which every one was shown (1: all; size + 1: not even the last).
int shown_from(const Board& board, std::size_t first, std::size_t* whole_count = nullptr) {
  std::vector<const FrameRecord*> whole;
  for (std::size_t i = first; i < board.frames().size(); ++i) {
    if (board.frames()[i].whole()) whole.push_back(&board.frames()[i]);
  }
  if (whole_count) *whole_count = whole.size();
  int from = 1;
  for (std::size_t k = 0; k < whole.size(); ++k) {
    if (whole[k]->shown_ns < 0) from = static_cast<int>(k) + 2;
  }
  return from;
}

// Only what the bench excuses may happen: no breach at all.
void expect_no_breach(const Board& board) {
  for (const std::string& line : board.breach_lines()) ADD_FAILURE() << "breach at " << line;
}

void expect_last_frame_on_glass(const Board& board) {
  ASSERT_FALSE(board.frames().empty());
  const Picture last = picture_of(board.frames().back().ram);
  EXPECT_TRUE(board.display().glass() == last) << "the glass shows\n"
                                               << ascii(board.display().glass()) << "not the last frame\n"
                                               << ascii(last);
}

// The firmware starts while frames are on the line, at a byte of the third
// frame; the bytes before its receiver is on are lost.
TEST(Resync, AfterAStartInTheMiddleOfAStream) {
  const struct {
    Stream stream;
    int target_from;
  } situations[] = {{kBackToBack, 6}, {kTwentyFps, 3}};
  const int start_bytes[] = {1, 100, 253, 404, 504};
  for (const auto& s : situations) {
    int worst = 0;
    for (int at_byte : start_bytes) {
      SCOPED_TRACE(std::string(s.stream.name) + ", firmware starting at byte " + std::to_string(at_byte) +
                   " of frame 3");
      const std::int64_t period = s.stream.period_ns != 0 ? s.stream.period_ns : kFrameNs;
      std::string error;
      BoardWiring wiring;
      wiring.pull_resistors = true;  // the pins float until the firmware starts
      auto board = Board::load(MORQUILL_FIRMWARE, error, wiring, 2 * period + at_byte * kByteNs);
      ASSERT_TRUE(board) << error;
      board->start_trace();
      const int failures_before = failures_so_far();
      constexpr int kFrames = 24;
      send_stream(*board, s.stream, kFrames, 1000 + static_cast<std::uint32_t>(at_byte));
      board->run_until(board->line_done_ns() + 5 * kMs);
      std::size_t whole = 0;
      const int from = shown_from(*board, 0, &whole);
      EXPECT_LE(from, s.target_from);
      EXPECT_GE(whole, static_cast<std::size_t>(kFrames - 4)) << "frames received whole after the start";
      EXPECT_EQ(board->never_sent_pictures(), 0u) << "a picture found by guessing reached the glass";
      expect_last_frame_on_glass(*board);
      expect_no_breach(*board);
      leave_trace_if_failed(*board, std::string("Resync.start.") + s.stream.name + "." + std::to_string(at_byte),
                            failures_before);
      worst = std::max(worst, from);
    }
    std::printf("figure: board: firmware starting mid-stream, %s: every frame shown from the %s at worst (target: from "
                "the %s), over %zu start bytes\n",
                s.stream.name, ordinal(worst).c_str(), ordinal(s.target_from).c_str(), std::size(start_bytes));
  }
}

// A line fault in frame 8 of a stream the firmware is in step with.
TEST(Resync, AfterALineFault) {
  constexpr int kTargetFrom = 5;  // frames after the damaged one
  constexpr int kFrames = 20, kDamagedFrame = 8;
  const struct {
    const char* name;
    LineFault fault;
    std::uint64_t at_byte;  // of the damaged frame
  } faults[] = {
      {"the lead byte lost", {LineFault::Kind::kLose}, 0},
      {"byte 1 lost", {LineFault::Kind::kLose}, 1},
      {"byte 200 lost", {LineFault::Kind::kLose}, 200},
      {"the last byte lost", {LineFault::Kind::kLose}, 504},
      {"0x00 inserted before the lead", {LineFault::Kind::kInsert, 0x00}, 0},
      {"0x00 inserted before byte 200", {LineFault::Kind::kInsert, 0x00}, 200},
      {"0x5a inserted before byte 200", {LineFault::Kind::kInsert, 0x5a}, 200},
      {"0x00 inserted before the last byte", {LineFault::Kind::kInsert, 0x00}, 504},
      {"the lead byte corrupted", {LineFault::Kind::kCorrupt, 0x5a}, 0},
      {"byte 300 corrupted", {LineFault::Kind::kCorrupt, 0x00}, 300},
      {"a framing error at the lead", {LineFault::Kind::kFramingError}, 0},
      {"a framing error at byte 300", {LineFault::Kind::kFramingError}, 300},
  };
  for (const Stream& stream : {kBackToBack, kTwentyFps}) {
    int worst = 0;
    std::uint64_t most_never_sent = 0;
    for (const auto& f : faults) {
      SCOPED_TRACE(std::string(stream.name) + ", " + f.name);
      std::string error;
      auto board = Board::load(MORQUILL_FIRMWARE, error);
      ASSERT_TRUE(board) << error;
      board->start_trace();
      const int failures_before = failures_so_far();
      board->run_until(kStartUpDeadlineNs + 10 * kMs);
      board->line_fault(kDamagedFrame * kFrameBytes + f.at_byte, f.fault);
      send_stream(*board, stream, kFrames, 2000);
      board->run_until(board->line_done_ns() + 5 * kMs);
      ASSERT_EQ(board->frames().size(), static_cast<std::size_t>(kFrames));
      for (int i = 0; i < kDamagedFrame; ++i) {
        EXPECT_GE(board->frames()[static_cast<std::size_t>(i)].shown_ns, 0) << "frame " << i << " before the damage";
      }
      EXPECT_FALSE(board->frames()[kDamagedFrame].whole());
      const int from = shown_from(*board, kDamagedFrame + 1);
      EXPECT_LE(from, kTargetFrom) << "counted among the frames after the damaged one";
      EXPECT_LE(board->never_sent_pictures(), 1u);
      expect_last_frame_on_glass(*board);
      expect_no_breach(*board);
      leave_trace_if_failed(*board, std::string("Resync.fault.") + stream.name + "." + f.name, failures_before);
      worst = std::max(worst, from);
      most_never_sent = std::max(most_never_sent, board->never_sent_pictures());
    }
    std::printf("figure: board: a byte lost, inserted, corrupted or with a framing error, %s: every frame shown from the "
                "%s after the damaged one at worst (target: the %s); at most %llu picture never sent per damage "
                "(limit 1)\n",
                stream.name, ordinal(worst).c_str(), ordinal(kTargetFrom).c_str(),
                static_cast<unsigned long long>(most_never_sent));
  }
}

}  // namespace
}  // namespace morquill::board
