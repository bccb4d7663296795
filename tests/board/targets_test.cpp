// The firmware in the simulated board against the targets of each kind of
// line: dense, sparse and text streams at 20, 22.0 and 22.5 frames/s and
// gapless at the line's 22.8 frames/s, with and without the driver's pause
// (1 ms once a second, as the driver leaves it), after a start mid-stream, a
// byte lost, inserted or corrupted, noise and runs of 0x00 and 0xFF glued to
// a frame, a DTR reset in the middle of a frame, and a long run with a slip
// every 50 frames. The native tables (tests/firmware) try every place of a
// frame on the receiver's decisions alone; here each simulated run costs
// about a second of the machine's time for tens of seconds of line, so the
// places are sampled where the decisions differ: the lead, its neighbours and
// the middle of a frame. Exact, in simulated time.
#include <algorithm>
#include <cstdio>
#include <random>

#include "board_fixture.h"
#include "case_names.h"
#include "streams.h"

namespace morquill::board {
namespace {

using case_names::ordinal;
using case_names::test_name;
using streams::has_gaps;
using streams::Kind;
using streams::kRates;
using streams::Rate;
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000'000'000;

// The targets of each kind of line.
constexpr int kGappedTargetFrom = 3;               // every frame shown from the 3rd after the damage
constexpr std::int64_t kPauseTargetNs = 2'200 * kMs;  // every frame shown from 2.2 s after a damage
constexpr std::int64_t kPauseStartTargetNs = 2'500 * kMs;  // and 2.5 s after the firmware starts mid-stream
constexpr int kDenseGaplessTargetFrom = 6;

enum class Damage { kStart, kLost, kInserted, kCorrupted, kNoise, kZeros, kOnes, kReset };
const char* name(Damage d) {
  switch (d) {
    case Damage::kStart: return "the firmware starting mid-stream";
    case Damage::kLost: return "a byte lost";
    case Damage::kInserted: return "a byte inserted";
    case Damage::kCorrupted: return "a byte corrupted";
    case Damage::kNoise: return "noise glued to a frame";
    case Damage::kZeros: return "a run of 0x00 glued to a frame";
    case Damage::kOnes: return "a run of 0xFF glued to a frame";
    case Damage::kReset: return "a DTR reset mid-frame";
  }
  return "?";
}
bool starts_the_firmware(Damage d) { return d == Damage::kStart || d == Damage::kReset; }

// Where each damage is tried: a place in the frame, or a burst's length.
std::vector<std::size_t> tries(Damage d) {
  switch (d) {
    case Damage::kStart:
    case Damage::kReset: return {0, 1, 2, 252, 503, 504};
    case Damage::kLost:
    case Damage::kInserted:
    case Damage::kCorrupted: return {0, 1, 252, 503, 504};
    case Damage::kNoise: return {1, 506, 3000};
    case Damage::kZeros: return {505, 1010};
    case Damage::kOnes: return {3000};
  }
  return {};
}

// The line's schedule: the quiet before each frame.
std::vector<std::int64_t> quiet_before(const Rate& rate, std::size_t frames) {
  std::vector<std::int64_t> q(frames, 0);
  const auto pause_every = static_cast<std::size_t>(streams::kDriverPauseEveryUs / streams::kFrameUs) + 1;
  for (std::size_t i = 0; i < frames; ++i) {
    if (has_gaps(rate)) q[i] = static_cast<std::int64_t>(streams::quiet_between_us(rate.frames_per_s) * 1000);
    if (rate.driver_pause && i > 0 && i % pause_every == 0) q[i] = static_cast<std::int64_t>(streams::kDriverPauseUs * 1000);
  }
  return q;
}

std::vector<std::uint8_t> frame_bytes(const streams::Columns& columns) {
  std::vector<std::uint8_t> f(kFrameBytes, 0x00);
  std::copy(columns.begin(), columns.end(), f.begin() + 1);
  return f;
}

struct Outcome {
  int from = 0;                 // every whole frame shown from this one after the damage (1-based)
  std::int64_t from_ns = 0;     // when that frame began, after the damage
  bool shown_again = false;     // some frame after the damage is shown, and every one after it
  std::uint64_t never_sent = 0;
  std::uint64_t never_sent_late = 0;  // after the target's time (gapless with the driver's pause)
  std::uint64_t other_breaches = 0;
  bool shown_before = true;     // every frame before the damage shown
};

Outcome run(Kind kind, const Rate& rate, Damage damage, std::size_t at, std::uint32_t seed) {
  const streams::Pictures pictures(kind, seed);
  // The damaged frame moves with the try, so that the driver's pauses fall
  // at different distances from it.
  const std::size_t damaged = 4 + (at * 7 + seed) % 23;
  // Long enough for two of the driver's pauses and the target's margin, and
  // for a bootloader's second after a reset.
  const std::size_t after = (rate.driver_pause ? 75 : has_gaps(rate) ? 8 : 14) + (damage == Damage::kReset ? 30 : 0);
  const std::size_t frames = damaged + 1 + after;
  const std::vector<std::int64_t> quiet = quiet_before(rate, frames);
  constexpr std::int64_t kLineStartNs = kStartUpDeadlineNs + 10 * kMs;
  // When frame i's lead begins, as the board's line will put it.
  std::vector<std::int64_t> lead_ns(frames);
  std::int64_t t = kLineStartNs;
  for (std::size_t i = 0; i < frames; ++i) {
    t += quiet[i];
    lead_ns[i] = t;
    t += kFrameNs;
  }

  BoardWiring wiring;
  wiring.pull_resistors = true;  // the pins float while the chip is in reset
  wiring.reset_on_open = damage == Damage::kReset;
  std::int64_t start_ns = 0;
  if (damage == Damage::kStart) start_ns = lead_ns[damaged] + static_cast<std::int64_t>(at) * kByteNs;
  std::string error;
  auto board = Board::load(MORQUILL_FIRMWARE, error, wiring, start_ns);
  EXPECT_TRUE(board) << error;
  Outcome o;
  if (!board) return o;
  board->run_until(kLineStartNs);
  std::mt19937 random(seed * 31 + static_cast<std::uint32_t>(at));
  std::uint64_t host_bytes = 0;
  std::size_t first = damaged + 1;  // frame 1 after the damage
  for (std::size_t i = 0; i < frames; ++i) {
    if (i == damaged) {
      switch (damage) {
        case Damage::kStart:
        case Damage::kReset: first = damaged; break;
        case Damage::kLost: board->line_fault(at, {LineFault::Kind::kLose}); break;
        case Damage::kInserted:
          board->line_fault(at, {LineFault::Kind::kInsert, static_cast<std::uint8_t>(random() % 3 ? random() : 0)});
          break;
        case Damage::kCorrupted:
          board->line_fault(at, {LineFault::Kind::kCorrupt, static_cast<std::uint8_t>(random() | 1)});
          break;
        case Damage::kNoise:
        case Damage::kZeros:
        case Damage::kOnes: {
          // In the frame's quiet, right before its lead: no gap between them.
          std::vector<std::uint8_t> burst(at);
          for (auto& b : burst)
            b = damage == Damage::kZeros ? 0x00 : damage == Damage::kOnes ? 0xff : static_cast<std::uint8_t>(random());
          board->quiet(quiet[i]);
          board->send(burst);
          board->send_frame(frame_bytes(pictures.picture(i)));
          host_bytes += kFrameBytes;
          first = damaged;
          continue;
        }
      }
    }
    board->quiet(quiet[i]);
    board->send_frame(frame_bytes(pictures.picture(i)));
    host_bytes += kFrameBytes;
  }
  (void)host_bytes;
  std::int64_t damage_ns = lead_ns[damaged];
  if (damage == Damage::kReset) {
    board->run_until(lead_ns[damaged] + static_cast<std::int64_t>(at) * kByteNs);
    board->port_opened();
  }
  if (damage == Damage::kStart || damage == Damage::kReset) {
    // Until the firmware runs, nothing of the line is its doing.
    board->run_until(lead_ns[damaged] + 2 * kS);
    damage_ns = board->firmware_started_ns();
  }
  const std::int64_t target_ns = damage_ns + (starts_the_firmware(damage) ? kPauseStartTargetNs : kPauseTargetNs);
  if (rate.driver_pause) {
    board->run_until(target_ns);
    o.never_sent_late = board->never_sent_pictures();
  }
  board->run_until(board->line_done_ns() + 5 * kMs);
  if (rate.driver_pause) o.never_sent_late = board->never_sent_pictures() - o.never_sent_late;
  o.never_sent = board->never_sent_pictures();

  const auto& records = board->frames();
  if (starts_the_firmware(damage)) {
    // Frame 1 is the one on the wire when the receiver comes on, once the
    // firmware has started the controller (as long after a reset as after
    // power-up): its lead's start bit came before.
    const std::int64_t receiver_on_ns =
        damage == Damage::kStart ? board->started_ns() : board->firmware_started_ns() + board->started_ns();
    while (first + 1 < records.size() && records[first + 1].first_ns >= 0 &&
           records[first + 1].first_ns - kByteNs <= receiver_on_ns) {
      ++first;
    }
  } else {
    for (std::size_t i = 0; i < damaged && i < records.size(); ++i) o.shown_before &= records[i].shown_ns >= 0;
  }
  // Frames the damage hit are not whole: no target is theirs.
  std::size_t from = records.size();
  while (from > first && (records[from - 1].shown_ns >= 0 || !records[from - 1].whole())) --from;
  o.shown_again = from < records.size();
  o.from = static_cast<int>(from - first) + 1;
  o.from_ns = o.shown_again ? records[from].first_ns - damage_ns : 0;
  for (const auto& b : board->board_breaches()) {
    if (b.breach != BoardBreach::kFrameNotShown && b.breach != BoardBreach::kStrayPicture) ++o.other_breaches;
  }
  o.other_breaches += board->display().breaches().size();
  return o;
}

struct Case {
  Kind kind;
  std::size_t rate;
};

class Targets : public ::testing::TestWithParam<Case> {};

TEST_P(Targets, EveryDamage) {
  const Case& c = GetParam();
  const Rate& rate = kRates[c.rate];
  for (Damage damage : {Damage::kStart, Damage::kReset, Damage::kLost, Damage::kInserted, Damage::kCorrupted,
                        Damage::kNoise, Damage::kZeros, Damage::kOnes}) {
    const std::string what = std::string(streams::name(c.kind)) + ", " + rate.name + ", " + name(damage);
    int worst_from = 0;
    std::int64_t worst_ns = 0;
    std::uint64_t most_never_sent = 0;
    std::size_t never_again = 0;
    const std::vector<std::size_t> places = tries(damage);
    for (std::size_t at : places) {
      SCOPED_TRACE(what + ", at " + std::to_string(at));
      const Outcome o = run(c.kind, rate, damage, at, 11);
      EXPECT_TRUE(o.shown_before) << "a frame before the damage was not shown";
      EXPECT_EQ(o.other_breaches, 0u) << "breaches of the chip's limits or of the controller's contract";
      most_never_sent = std::max(most_never_sent, o.never_sent);
      if (!o.shown_again) ++never_again;
      if (has_gaps(rate)) {
        EXPECT_LE(o.from, kGappedTargetFrom) << "every frame shown only from the " << ordinal(o.from);
        EXPECT_LE(o.never_sent, 1u) << "pictures never sent";
        worst_from = std::max(worst_from, o.from);
      } else if (rate.driver_pause) {
        const std::int64_t target = starts_the_firmware(damage) ? kPauseStartTargetNs : kPauseTargetNs;
        EXPECT_TRUE(o.shown_again) << "no frame shown again";
        EXPECT_LE(o.from_ns, target) << "every frame shown only from " << double(o.from_ns) / 1e9 << " s after";
        EXPECT_EQ(o.never_sent_late, 0u) << "pictures never sent after the target's time";
        worst_ns = std::max(worst_ns, o.from_ns);
      } else {
        if (starts_the_firmware(damage)) {
          EXPECT_EQ(o.never_sent, 0u) << "a guess reached the glass";
        }
        if (c.kind == Kind::kDense) {
          EXPECT_LE(o.from, kDenseGaplessTargetFrom);
        }
        if (o.shown_again) worst_from = std::max(worst_from, o.from);
      }
    }
    if (has_gaps(rate)) {
      std::printf("figure: board: pauses of 0.5 ms or more between frames, %s: every frame shown from the %s after the "
                  "damage at worst (target: the 3rd), %llu picture%s never sent at most per damage (target 1), over %zu "
                  "tries\n",
                  what.c_str(), ordinal(worst_from).c_str(), static_cast<unsigned long long>(most_never_sent),
                  most_never_sent == 1 ? "" : "s", places.size());
    } else if (rate.driver_pause) {
      if (never_again != 0) std::printf("figure: board: %s: not shown again in %zu tries\n", what.c_str(), never_again);
      std::printf("figure: board: gapless with a pause of 1 ms once a second, %s: every frame shown from %.2f s after it "
                  "at worst (target %.1f s), no picture never sent after that (%llu at most before), over %zu tries\n",
                  what.c_str(), double(worst_ns) / 1e9,
                  double(starts_the_firmware(damage) ? kPauseStartTargetNs : kPauseTargetNs) / 1e9,
                  static_cast<unsigned long long>(most_never_sent), places.size());
    } else {
      std::printf("figure: board: gapless, no pause, %s: ", what.c_str());
      if (never_again == places.size()) {
        std::printf("nothing shown again until a pause");
      } else {
        std::printf("every frame shown from the %s at worst where shown again (%zu of %zu tries: not until a pause)",
                    ordinal(worst_from).c_str(), never_again, places.size());
      }
      std::printf(", %llu picture%s never sent at most%s\n", static_cast<unsigned long long>(most_never_sent),
                  most_never_sent == 1 ? "" : "s", starts_the_firmware(damage) ? " (target 0)" : "");
    }
  }
}

std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (Kind kind : {Kind::kDense, Kind::kSparse, Kind::kText, Kind::kChangingDigits}) {
    for (std::size_t r = 0; r < std::size(kRates); ++r) out.push_back({kind, r});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Lines, Targets, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return test_name(std::string(streams::name(p.param.kind)) + " " + kRates[p.param.rate].name);
                         });

// 5,000 frames of text with changing digits, a byte lost or inserted at a
// random place every 50 frames: after each slip the line's target holds
// until the next one.
class Soak : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Soak, ASlipEveryFiftyFrames) {
  const Rate& rate = kRates[GetParam()];
  constexpr std::size_t kFrames = 5'000, kEvery = 50;
  const streams::Pictures pictures(Kind::kChangingDigits, 5);
  const std::vector<std::int64_t> quiet = quiet_before(rate, kFrames);
  std::string error;
  BoardWiring wiring;
  auto board = Board::load(MORQUILL_FIRMWARE, error, wiring);
  ASSERT_TRUE(board) << error;
  board->run_until(kStartUpDeadlineNs + 10 * kMs);
  std::mt19937 random(2026);
  for (std::size_t i = 0; i < kFrames; ++i) {
    if (i % kEvery == 0 && i > 0) {
      const std::uint64_t at = random() % kFrameBytes;
      if (random() % 2) {
        board->line_fault(at, {LineFault::Kind::kLose});
      } else {
        board->line_fault(at, {LineFault::Kind::kInsert, static_cast<std::uint8_t>(random())});
      }
    }
    board->quiet(quiet[i]);
    board->send_frame(frame_bytes(pictures.picture(i)));
    // The chip follows a few frames behind: the line's queue stays short.
    if (i % 20 == 0) board->run_until(board->line_done_ns() - 5 * kFrameNs);
  }
  board->run_until(board->line_done_ns() + 5 * kMs);
  const auto& records = board->frames();
  ASSERT_EQ(records.size(), kFrames);
  std::size_t shown = 0;
  int worst_from = 0;
  std::int64_t worst_ns = 0;
  std::size_t found_again = 0;  // slips after which every frame was shown again before the next
  for (std::size_t slip = kEvery; slip < kFrames; slip += kEvery) {
    const std::size_t end = std::min(slip + kEvery, kFrames);
    std::size_t from = end;
    while (from > slip + 1 && (records[from - 1].shown_ns >= 0 || !records[from - 1].whole())) --from;
    const int from_1based = static_cast<int>(from - slip);
    if (from < end) {
      ++found_again;
      worst_from = std::max(worst_from, from_1based);
      worst_ns = std::max(worst_ns, records[from].first_ns - records[slip].first_ns);
    }
    if (has_gaps(rate)) {
      EXPECT_LE(from_1based, kGappedTargetFrom) << "after the slip in frame " << slip;
    }
    if (rate.driver_pause) {
      EXPECT_TRUE(from < end && records[from].first_ns - records[slip].first_ns <= kPauseTargetNs)
          << "after the slip in frame " << slip;
    }
  }
  for (const auto& r : records) shown += r.shown_ns >= 0;
  const std::uint64_t slips = kFrames / kEvery - 1;
  if (has_gaps(rate)) {
    EXPECT_LE(board->never_sent_pictures(), slips);
  }
  std::printf("figure: board: %zu frames of text with changing digits, %s, a byte lost or inserted every %zu: %zu "
              "shown, %llu pictures never sent for %llu slips; after %zu of the slips every frame shown again before "
              "the next, from the %s at worst",
              kFrames, rate.name, kEvery, shown, static_cast<unsigned long long>(board->never_sent_pictures()),
              static_cast<unsigned long long>(slips), found_again, ordinal(worst_from).c_str());
  if (!has_gaps(rate)) std::printf(" (%.2f s after the slip)", double(worst_ns) / 1e9);
  std::printf("; %.0f s simulated\n", double(board->now_ns()) / 1e9);
}

INSTANTIATE_TEST_SUITE_P(Lines, Soak, ::testing::Range<std::size_t>(0, std::size(kRates)),
                         [](const ::testing::TestParamInfo<std::size_t>& p) {
                           return test_name(kRates[p.param].name);
                         });

}  // namespace
}  // namespace morquill::board
