// The firmware in the simulated board: start-up, frames alone, with gaps and
// back to back, what the line may do wrong, and a bounded random run.
#include <cstdio>

#include "board_fixture.h"

namespace morquill::board {
namespace {

// Runs the firmware on the simulated board and judges it by the picture on the glass, the board's
// counts and its record of breaches. The tests power the board up, queue frames, stray bytes and
// silences on the line, then let simulated time pass with run_until() before they look. Queuing is
// separate from running: send_frame() returns the time the frame will end, and that time plus
// kSettleNs is when its picture must be on the glass.
constexpr std::int64_t kMs = 1'000'000;
// After a frame's last byte: the contract's 2 ms, with room to spare.
constexpr std::int64_t kSettleNs = 3 * kMs;

// With the firmware's defaults the card shows at power-up: the one picture no
// frame had that the judge lets pass.
TEST_F(BoardTest, StartsTheControllerAndShowsTheCard) {
  power_up();
  expect_no_breach();
  const ControllerState& s = board_->display().state();
  ASSERT_GE(board_->started_ns(), 0) << "the controller never showed its RAM";
  EXPECT_LT(board_->started_ns(), kStartUpDeadlineNs);
  EXPECT_TRUE(board_->display().ram_written());
  EXPECT_FALSE(s.power_down);
  EXPECT_FALSE(s.extended);
  EXPECT_FALSE(s.vertical);
  EXPECT_EQ(static_cast<int>(s.mode), static_cast<int>(DisplayMode::kNormal));
  EXPECT_NE(s.operating_voltage, 0);
  EXPECT_TRUE(s.bias == 3 || s.bias == 4) << s.bias;
  EXPECT_TRUE(board_->display().temperature_coefficient_set());
  EXPECT_FALSE(board_->display().glass() == Picture{}) << "no card after start-up";
  EXPECT_EQ(board_->cards(), 1u);
  EXPECT_EQ(board_->never_sent_pictures(), 0u);
  std::printf("figure: board: start-up done %.3f ms after power-up (limit 200 ms)\n", double(board_->started_ns()) / 1e6);
}

TEST_F(BoardTest, ShowsOneFrame) {
  power_up();
  const Picture picture = random_picture(1);
  const std::int64_t end = send_frame(picture);
  board_->run_until(end + kSettleNs);
  expect_glass(picture, "one frame");
  // Must stop the test on failure, because the next line reads shown()[0].
  ASSERT_EQ(board_->shown().size(), 1u);
  EXPECT_LE(board_->shown()[0].latency_ns(), kShowDeadlineNs);
  EXPECT_EQ(board_->frames_missed(), 0u);
  expect_no_breach();
}

TEST_F(BoardTest, ShowsFramesWithGapsBetweenThem) {
  power_up();
  // Gaps below and above the silence: frames are split by count either way.
  const std::int64_t gaps_ns[] = {30 * kMs, 5 * kMs, 0, 100 * kMs, 19 * kMs};
  std::uint32_t seed = 10;
  // The run to 3 ms past the frame's end comes before the gap is queued, so the next frame cannot
  // follow sooner than that, even for the entry of 0. Frames with no pause at all are left to the
  // back-to-back test.
  for (std::int64_t gap : gaps_ns) {
    const Picture picture = random_picture(++seed);
    const std::int64_t end = send_frame(picture);
    board_->run_until(end + kSettleNs);
    expect_glass(picture, ("after a gap of " + std::to_string(gap / kMs) + " ms").c_str());
    board_->quiet(gap);
  }
  EXPECT_EQ(board_->shown().size(), std::size(gaps_ns));
  expect_no_breach();
}

// All eight frames are queued before time moves. A frame takes over 40 ms on the wire (more than
// 500 bytes at 87 us each), so the check 3 ms after frame i ends falls while frame i + 1 is still
// arriving: the glass must hold picture i with nothing of the next one mixed in.
TEST_F(BoardTest, ShowsEveryFrameOfABackToBackRunWhole) {
  power_up();
  constexpr int kFrames = 8;
  std::vector<Picture> pictures;
  std::vector<std::int64_t> ends;
  for (int i = 0; i < kFrames; ++i) {
    pictures.push_back(random_picture(100 + static_cast<std::uint32_t>(i)));
    ends.push_back(send_frame(pictures.back()));
  }
  for (int i = 0; i < kFrames; ++i) {
    board_->run_until(ends[static_cast<std::size_t>(i)] + kSettleNs);
    expect_glass(pictures[static_cast<std::size_t>(i)], ("frame " + std::to_string(i)).c_str());
  }
  EXPECT_EQ(board_->shown().size(), static_cast<std::size_t>(kFrames));
  EXPECT_EQ(board_->frames_missed(), 0u);
  EXPECT_EQ(board_->line_counts().whole, static_cast<std::uint64_t>(kFrames));
  expect_no_breach();
}

// What the line may do wrong, each followed by a silence and a good frame:
// nothing of it may reach the glass, and the good frame shows exactly. The
// pieces are as the host wrote them: whole frames, and bytes that are none.
TEST_F(BoardTest, DropsWhatIsNoWholeFrameAndRecoversAfterSilence) {
  std::mt19937 random(7);
  // Needs n of at least 1, as it sets the first byte. With 0x00, a frame's lead byte, the firmware
  // takes the noise for a frame's start; 0xa7 is no such start.
  const auto noise = [&](std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    bytes[0] = first;
    return bytes;
  };
  struct Piece {
    bool frame;
    std::vector<std::uint8_t> bytes;
  };
  // Right in length and content but for its lead byte, so only that byte can give the firmware
  // cause to drop it.
  std::vector<std::uint8_t> bad_lead = frame_of(random_picture(3));
  bad_lead[0] = 0x55;
  const struct {
    const char* name;
    std::vector<Piece> pieces;
    std::uint64_t shown;  // frames in `pieces` that reach the glass
  } cases[] = {
      {"garbage", {{false, noise(300, 0xa7)}}, 0},
      {"a frame cut short", {{false, noise(200, 0x00)}}, 0},
      {"one byte short of a frame", {{false, noise(kFrameBytes - 1, 0x00)}}, 0},
      {"a bad lead byte", {{false, bad_lead}}, 0},
      {"a bad lead byte and a good frame glued to it", {{false, bad_lead}, {true, frame_of(random_picture(4))}}, 0},
      {"a whole frame and the start of the next",
       {{true, frame_of(random_picture(5))}, {false, std::vector<std::uint8_t>(100, 0x00)}},
       1},
  };
  power_up();
  std::uint32_t seed = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts a known picture on the glass first, so that anything the bad bytes change there shows
    // up.
    const Picture before = random_picture(++seed);
    board_->run_until(send_frame(before) + kSettleNs);
    board_->quiet(25 * kMs);
    // Taken once `before` is shown, so the difference below counts only the case's own pieces.
    const std::size_t shown_before = board_->shown().size();
    for (const Piece& piece : c.pieces) piece.frame ? board_->send_frame(piece.bytes) : board_->send(piece.bytes);
    board_->run_until(board_->line_done_ns() + kSettleNs);
    if (c.shown == 0) expect_glass(before, "after the bad bytes");
    EXPECT_EQ(board_->shown().size(), shown_before + c.shown);

    board_->quiet(25 * kMs);
    const Picture good = random_picture(++seed);
    board_->run_until(send_frame(good) + kSettleNs);
    expect_glass(good, "the good frame after the silence");
    board_->quiet(25 * kMs);
  }
  EXPECT_EQ(board_->frames_missed(), 0u);
  // Checked apart from the breaches: a picture never sent that appears soon after noise is counted
  // but may be excused, so expect_no_breach() alone could miss it.
  EXPECT_EQ(board_->never_sent_pictures(), 0u);
  expect_no_breach();
}

TEST_F(BoardTest, AGapShorterThanTheSilenceDoesNotCutAFrame) {
  power_up();
  const struct {
    // 18 and 22 ms lie close on either side of the silence, and 1 and 60 ms well clear of it.
    std::int64_t gap_ns;
    bool whole;
  } cases[] = {{1 * kMs, true}, {18 * kMs, true}, {22 * kMs, false}, {60 * kMs, false}};
  std::uint32_t seed = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE("gap of " + std::to_string(c.gap_ns / kMs) + " ms after byte 200");
    const Picture before = random_picture(++seed);
    board_->run_until(send_frame(before) + kSettleNs);
    board_->quiet(25 * kMs);
    const Picture split = random_picture(++seed);
    const std::vector<std::uint8_t> frame = frame_of(split);
    board_->send(frame.data(), 200);
    board_->quiet(c.gap_ns);
    board_->send(frame.data() + 200, frame.size() - 200);
    board_->run_until(board_->line_done_ns() + kSettleNs);
    // After too long a gap the first 200 bytes must be forgotten and the rest not taken for a
    // frame, so the glass keeps `before`.
    expect_glass(c.whole ? split : before, "after the split frame");
    board_->quiet(25 * kMs);
  }
  EXPECT_EQ(board_->frames_missed(), 0u);
  expect_no_breach();
}

// Chunks of noise, frame starts, bad and whole frames, with gaps well inside
// or well outside the silence. The firmware may drop the frames that follow
// noise too closely, but no others, and a good frame after it all shows
// exactly.
TEST_F(BoardTest, SurvivesARandomRunAndThenShowsAGoodFrame) {
  power_up();
  std::mt19937 random(20261224);
  // Gives 0 to n - 1; n must not be 0.
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  constexpr int kChunks = 400;
  for (int i = 0; i < kChunks; ++i) {
    std::vector<std::uint8_t> chunk;
    switch (pick(4)) {
      case 0: board_->send_frame(frame_of(random_picture(static_cast<std::uint32_t>(i)))); break;
      case 1: {
        // A frame's start, and as many bytes as come: a whole frame if there are enough.
        chunk.resize(1 + pick(kFrameBytes + 200));
        for (auto& b : chunk) b = static_cast<std::uint8_t>(random());
        chunk[0] = 0x00;
        // These bytes begin with 0x00 and are enough for a frame, so the firmware may rightly show
        // them. They go out through send_frame() so that the board expects their picture; the 0 to
        // 200 bytes left over go out as plain bytes.
        if (chunk.size() >= kFrameBytes) {
          board_->send_frame({chunk.begin(), chunk.begin() + kFrameBytes});
          chunk.erase(chunk.begin(), chunk.begin() + kFrameBytes);
        }
        board_->send(chunk);
        break;
      }
      case 2:
        chunk.resize(1 + pick(64));
        // At least a quarter of the bytes are 0x00, so noise often holds what looks like a frame's
        // start.
        for (auto& b : chunk) b = static_cast<std::uint8_t>(pick(4) == 0 ? 0 : random());
        board_->send(chunk);
        break;
      default:
        chunk = frame_of(random_picture(static_cast<std::uint32_t>(i)));
        // Gives 1 to 255, never the good lead byte 0x00.
        chunk[0] = static_cast<std::uint8_t>(1 + pick(255));
        board_->send(chunk);
        break;
    }
    // No gap, one under 15 ms, or one of 25 to just under 65 ms. None comes near the silence,
    // where either outcome could be right.
    switch (pick(3)) {
      case 0: break;
      case 1: board_->quiet(static_cast<std::int64_t>(pick(15'000)) * 1000); break;
      default: board_->quiet(25 * kMs + static_cast<std::int64_t>(pick(40'000)) * 1000); break;
    }
    // Lets the line drain every 20 chunks; between those points chunks only queue up.
    if (i % 20 == 0) board_->run_until(board_->line_done_ns());
  }
  board_->quiet(25 * kMs);
  const Picture good = random_picture(999);
  board_->run_until(send_frame(good) + kSettleNs);
  expect_glass(good, "the good frame after the random run");
  EXPECT_TRUE(board_->core_running());
  const LineCounts& line = board_->line_counts();
  // Keeps the next check from passing merely because hardly a whole frame was sent.
  EXPECT_GT(line.whole, 20u);
  EXPECT_EQ(board_->shown().size() + board_->frames_excused(), line.whole) << "whole frames neither shown nor excused";
  EXPECT_EQ(board_->frames_missed(), 0u);
  expect_no_breach();
  std::printf("figure: board: random run of %d chunks, %.1f s simulated: %llu whole frames, %zu shown, %llu excused after "
              "noise, %llu pictures never sent (each after noise), %llu noise bytes, no breach\n",
              kChunks, double(board_->now_ns()) / 1e9, static_cast<unsigned long long>(line.whole),
              board_->shown().size(), static_cast<unsigned long long>(board_->frames_excused()),
              static_cast<unsigned long long>(board_->never_sent_pictures()),
              static_cast<unsigned long long>(line.noise_bytes));
}

}  // namespace
}  // namespace morquill::board
