// The firmware's framing decisions against the targets of each kind of line,
// natively and at every place a damage can fall: dense, sparse and text
// streams, at 20, 22.0 and 22.5 frames/s (pauses of 6.2, 1.6 and 0.6 ms
// between frames) and gapless at the line's 22.8 frames/s, with and without
// the driver's pause (1 ms once a second); a start mid-stream, a byte lost,
// inserted or corrupted, noise and runs of 0x00 and 0xFF glued to a frame,
// and a long run with a slip every 50 frames. Each byte carries the frame and
// place it was sent as, so that a frame counts as shown only when the glass
// gets its picture at its own end: text that is the same in every frame
// cannot pass by showing the right picture at the wrong time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "case_names.h"
#include "framing.h"
#include "streams.h"

namespace {

using case_names::ordinal;
using case_names::test_name;
using framing::kColumnBytes;
using framing::kFrameBytes;
using streams::Columns;
using streams::has_gaps;
using streams::Kind;
using streams::kRates;
using streams::Rate;
static_assert(streams::kColumnBytes == kColumnBytes, "the streams and the receiver agree on the frame");

struct LineByte {
  std::uint8_t value;
  double quiet_before_us = 0;
  int frame = -1;  // the frame it was sent in, -1: no frame's (noise, an inserted byte)
  int place = 0;   // 0 the lead
};

struct Line {
  std::vector<Columns> frames;
  std::vector<LineByte> bytes;
  std::vector<std::size_t> lead_at;
};

Line make_line(Kind kind, const Rate& rate, std::size_t count, std::uint32_t seed) {
  const streams::Pictures pictures(kind, seed);
  Line line;
  const double quiet_us = rate.frames_per_s > 0 ? streams::quiet_between_us(rate.frames_per_s) : 0;
  // The driver's pause comes before the first frame once a second of frames has passed.
  const std::size_t pause_every = static_cast<std::size_t>(streams::kDriverPauseEveryUs / streams::kFrameUs) + 1;
  for (std::size_t i = 0; i < count; ++i) {
    line.frames.push_back(pictures.picture(i));
    line.lead_at.push_back(line.bytes.size());
    double quiet = i == 0 ? 30'000 : quiet_us;
    if (rate.driver_pause && i % pause_every == 0 && i > 0) quiet = streams::kDriverPauseUs;
    line.bytes.push_back({framing::kLeadByte, quiet, static_cast<int>(i), 0});
    for (std::size_t p = 0; p < kColumnBytes; ++p) {
      line.bytes.push_back({line.frames.back()[p], 0, static_cast<int>(i), static_cast<int>(p + 1)});
    }
  }
  return line;
}

// What the receiver did with the line: each picture it put up, at which byte.
struct Shown {
  std::size_t after_byte;
  Columns columns;
};

std::vector<Shown> receive(const std::vector<LineByte>& line) {
  auto receiver = std::make_unique<framing::Receiver>();
  std::vector<Shown> shown;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const LineByte& b = line[i];
    if (b.quiet_before_us >= framing::kSilenceUs) receiver->silence();
    const bool gap = b.quiet_before_us >= framing::kGapUs;
    const volatile std::uint8_t data = b.value;
    if (gap || receiver->in_doubt() || !receiver->take_column(data)) {
      receiver->take(b.value, gap ? framing::Before::kGap : framing::Before::kNothing, false, false);
    }
    if (const std::uint8_t* ready = receiver->ready()) {
      Shown s{i, {}};
      std::copy(ready, ready + kColumnBytes, s.columns.begin());
      shown.push_back(s);
      receiver->release();
    }
  }
  return shown;
}

// Frame by frame: shown at its own end with its own picture; pictures that
// no frame had, by when they came up.
struct Verdict {
  std::vector<bool> shown;
  std::vector<double> lead_us;  // when each frame's lead came, -1 if it never did
  std::vector<double> never_sent_us;
};

Verdict judge(const Line& line, const std::vector<LineByte>& bytes, const std::vector<Shown>& shown) {
  std::vector<double> at_us(bytes.size());
  double t = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) at_us[i] = t += bytes[i].quiet_before_us + streams::kByteUs;
  std::vector<long> end_of(line.frames.size(), -1);
  Verdict v;
  v.shown.assign(line.frames.size(), false);
  v.lead_us.assign(line.frames.size(), -1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i].frame < 0) continue;
    const auto f = static_cast<std::size_t>(bytes[i].frame);
    if (bytes[i].place == 0) v.lead_us[f] = at_us[i];
    if (bytes[i].place == static_cast<int>(kColumnBytes)) end_of[f] = static_cast<long>(i);
  }
  const std::set<Columns> sent(line.frames.begin(), line.frames.end());
  for (const Shown& s : shown) {
    const LineByte& b = bytes[s.after_byte];
    if (b.frame >= 0 && end_of[static_cast<std::size_t>(b.frame)] == static_cast<long>(s.after_byte) &&
        line.frames[static_cast<std::size_t>(b.frame)] == s.columns) {
      v.shown[static_cast<std::size_t>(b.frame)] = true;
    } else if (!sent.count(s.columns) && s.columns != Columns{}) {
      // A blank picture is no stray: a run of 0x00 is a run of blank frames
      // to any receiver, and the bench's judge does not count it either.
      v.never_sent_us.push_back(at_us[s.after_byte]);
    }
  }
  return v;
}

enum class Damage { kStart, kLost, kInserted, kCorrupted, kNoise, kZeros, kOnes };
const char* name(Damage d) {
  switch (d) {
    case Damage::kStart: return "start mid-stream";
    case Damage::kLost: return "a byte lost";
    case Damage::kInserted: return "a byte inserted";
    case Damage::kCorrupted: return "a byte corrupted";
    case Damage::kNoise: return "noise glued to a frame";
    case Damage::kZeros: return "a run of 0x00 glued to a frame";
    case Damage::kOnes: return "a run of 0xFF glued to a frame";
  }
  return "?";
}
bool is_burst(Damage d) { return d == Damage::kNoise || d == Damage::kZeros || d == Damage::kOnes; }

// The cases a damage is tried at: every place of a frame for a start or a
// byte; for bursts, lengths from 1 to 3000 (every length to 16, then around
// a frame's length and its multiples, then sparser), each glued before a
// frame (in its quiet) and after one.
std::vector<std::size_t> tries(Damage d) {
  std::vector<std::size_t> out;
  if (!is_burst(d)) {
    for (std::size_t p = 0; p < kFrameBytes; ++p) out.push_back(p);
    return out;
  }
  for (std::size_t n = 1; n <= 16; ++n) out.push_back(n);
  for (std::size_t n : {100u, 252u, 503u, 504u, 505u, 506u, 507u, 1009u, 1010u, 1011u, 1515u, 2000u, 2525u, 3000u})
    out.push_back(n);
  const std::size_t lengths = out.size();
  for (std::size_t i = 0; i < lengths; ++i) out.push_back(out[i] + 10'000);  // 10'000 + n: glued after the frame
  return out;
}

struct Outcome {
  Verdict verdict;
  std::size_t damaged;    // the damaged frame (for a start: the one the receiver starts in)
  std::size_t first;      // frame 1 after the damage
  double damage_us;       // when the damage came
};

Outcome run(Kind kind, const Rate& rate, Damage damage, std::size_t at, std::size_t frames_after) {
  // The damaged frame moves with the place, so that the driver's pauses fall
  // at every distance from the damage across the places.
  const std::size_t damaged = 4 + at % 23;
  Line line = make_line(kind, rate, damaged + 1 + frames_after, static_cast<std::uint32_t>(7 + at));
  std::vector<LineByte>& b = line.bytes;
  std::mt19937 random(static_cast<std::uint32_t>(at * 31 + 5));
  Outcome o{{}, damaged, damaged + 1, 0};
  const std::size_t lead = line.lead_at[damaged];
  const auto pos = [&](std::size_t i) { return static_cast<std::ptrdiff_t>(i); };
  switch (damage) {
    case Damage::kStart: {
      // The receiver comes on mid-stream: what came before is lost.
      const double quiet = b[lead + at].quiet_before_us;
      b.erase(b.begin(), b.begin() + pos(lead + at));
      b[0].quiet_before_us = std::min(quiet, 0.0);
      o.first = damaged;
      break;
    }
    case Damage::kLost: b.erase(b.begin() + pos(lead + at)); break;
    case Damage::kInserted: {
      LineByte extra{static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random()), b[lead + at].quiet_before_us};
      b[lead + at].quiet_before_us = 0;
      b.insert(b.begin() + pos(lead + at), extra);
      break;
    }
    case Damage::kCorrupted: {
      const std::uint8_t was = b[lead + at].value;
      b[lead + at].value = static_cast<std::uint8_t>(was ^ (1u << (random() % 8)));
      b[lead + at].frame = -1;  // no longer the frame's
      break;
    }
    case Damage::kNoise:
    case Damage::kZeros:
    case Damage::kOnes: {
      const bool after = at >= 10'000;
      const std::size_t n = after ? at - 10'000 : at;
      std::vector<LineByte> burst(n);
      for (auto& x : burst)
        x.value = damage == Damage::kZeros ? 0x00 : damage == Damage::kOnes ? 0xff : static_cast<std::uint8_t>(random());
      // Before the damaged frame, in its quiet; or after it, before the next frame's quiet.
      const std::size_t where = after ? line.lead_at[damaged + 1] : lead;
      burst[0].quiet_before_us = b[where].quiet_before_us;
      if (!after) b[where].quiet_before_us = 0;
      b.insert(b.begin() + pos(where), burst.begin(), burst.end());
      o.first = after ? damaged + 1 : damaged;
      break;
    }
  }
  const std::vector<Shown> shown = receive(b);
  o.verdict = judge(line, b, shown);
  o.damage_us = o.verdict.lead_us[damaged] >= 0 ? o.verdict.lead_us[damaged] : o.verdict.lead_us[damaged + 1];
  return o;
}

// The target of each kind of line.
constexpr std::size_t kGappedTargetFrom = 3;  // every frame shown from the 3rd after the damage
constexpr double kPauseTargetUs = 2.2e6;       // every frame shown from 2.2 s after a damage
constexpr double kPauseStartTargetUs = 2.5e6;  // and 2.5 s after a start mid-stream
constexpr std::size_t kDenseGaplessTargetFrom = 6;

struct Case {
  Kind kind;
  std::size_t rate;  // into kRates
  Damage damage;
};

class Targets : public ::testing::TestWithParam<Case> {};

TEST_P(Targets, AtEveryPlace) {
  const Case& c = GetParam();
  const Rate& rate = kRates[c.rate];
  const std::string what = std::string(streams::name(c.kind)) + ", " + rate.name + ", " + name(c.damage);
  // Long enough after the damage for two of the driver's pauses and the target's margin.
  const std::size_t frames_after = rate.driver_pause ? 75 : has_gaps(rate) ? 8 : 14;
  std::size_t worst_from = 0;
  double worst_us = 0;
  std::size_t most_never_sent = 0, never_sent_late = 0;
  std::size_t places_never_right = 0;
  const std::vector<std::size_t> places = tries(c.damage);
  for (std::size_t at : places) {
    SCOPED_TRACE(what + ", at " + std::to_string(at));
    const Outcome o = run(c.kind, rate, c.damage, at, frames_after);
    const Verdict& v = o.verdict;
    // Before the damage, on a line that began with a silence, everything shows.
    if (c.damage != Damage::kStart) {
      for (std::size_t i = 0; i < o.damaged; ++i) ASSERT_TRUE(v.shown[i]) << "frame " << i << ", before the damage";
    }
    std::size_t from = v.shown.size();
    while (from > o.first && v.shown[from - 1]) --from;
    const std::size_t from_1based = from - o.first + 1;
    const bool ever = from < v.shown.size();
    if (!ever) ++places_never_right;
    most_never_sent = std::max(most_never_sent, v.never_sent_us.size());
    if (has_gaps(rate)) {
      EXPECT_LE(from_1based, kGappedTargetFrom) << "every frame shown only from the " << from_1based << "th";
      EXPECT_LE(v.never_sent_us.size(), 1u) << "pictures never sent";
      worst_from = std::max(worst_from, from_1based);
    } else if (rate.driver_pause) {
      const double target = c.damage == Damage::kStart ? kPauseStartTargetUs : kPauseTargetUs;
      ASSERT_TRUE(ever) << "no frame shown from some time on";
      const double since_us = v.lead_us[from] - o.damage_us;
      EXPECT_LE(since_us, target) << "every frame shown only from " << since_us / 1e6 << " s after the damage";
      worst_us = std::max(worst_us, since_us);
      for (double t : v.never_sent_us) {
        if (t - o.damage_us > target) ++never_sent_late;
      }
      EXPECT_EQ(never_sent_late, 0u) << "pictures never sent after the target's time";
    } else {
      if (c.damage == Damage::kStart) {
        EXPECT_EQ(v.never_sent_us.size(), 0u) << "a guess reached the glass after a start mid-stream";
      }
      if (c.kind == Kind::kDense) {
        EXPECT_LE(from_1based, kDenseGaplessTargetFrom) << "dense pictures, every frame shown only from the "
                                                         << from_1based << "th";
      }
      if (ever) worst_from = std::max(worst_from, from_1based);
    }
  }
  if (has_gaps(rate)) {
    std::printf("figure: framing: pauses between frames, %s: every frame shown from the %s after the damage at worst "
                "(target: the 3rd), %zu never-sent picture%s at most per damage (target 1), over %zu places\n",
                what.c_str(), ordinal(worst_from).c_str(), most_never_sent, most_never_sent == 1 ? "" : "s",
                places.size());
  } else if (rate.driver_pause) {
    std::printf("figure: framing: gapless with a pause of 1 ms once a second, %s: every frame shown from %.2f s after the "
                "damage at worst (target %.1f s), %zu never-sent picture%s at most before that, none after, over %zu "
                "places\n",
                what.c_str(), worst_us / 1e6, (c.damage == Damage::kStart ? kPauseStartTargetUs : kPauseTargetUs) / 1e6,
                most_never_sent, most_never_sent == 1 ? "" : "s", places.size());
  } else {
    std::printf("figure: framing: gapless, no pause, %s: ", what.c_str());
    if (places_never_right == places.size()) {
      std::printf("nothing shown again without a pause");
    } else {
      std::printf("every frame shown from the %s at worst where shown again (%zu of %zu places never until a pause)",
                  ordinal(worst_from).c_str(), places_never_right, places.size());
    }
    std::printf(", %zu never-sent picture%s at most (target after a start mid-stream: 0)\n", most_never_sent,
                most_never_sent == 1 ? "" : "s");
  }
}

std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (Kind kind : {Kind::kDense, Kind::kSparse, Kind::kText, Kind::kChangingDigits}) {
    for (std::size_t r = 0; r < std::size(kRates); ++r) {
      for (Damage d : {Damage::kStart, Damage::kLost, Damage::kInserted, Damage::kCorrupted, Damage::kNoise,
                       Damage::kZeros, Damage::kOnes}) {
        out.push_back({kind, r, d});
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Lines, Targets, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return test_name(std::string(streams::name(p.param.kind)) + " " +
                                            kRates[p.param.rate].name + " " + name(p.param.damage));
                         });

// 5,000 frames with a byte lost or inserted at a random place every 50
// frames: after each slip the kind of line's target holds until the next.
class Soak : public ::testing::TestWithParam<Case> {};

TEST_P(Soak, ASlipEveryFiftyFrames) {
  const Case& c = GetParam();
  const Rate& rate = kRates[c.rate];
  constexpr std::size_t kFrames = 5'000, kEvery = 50;
  Line line = make_line(c.kind, rate, kFrames, 77);
  std::mt19937 random(2026);
  std::vector<std::size_t> slipped;
  // From the last slip to the first, so that each lands where the sender's frames put it.
  for (std::size_t f = kFrames - kEvery; f >= kEvery; f -= kEvery) {
    const std::size_t at = line.lead_at[f] + random() % kFrameBytes;
    if (random() % 2) {
      line.bytes.erase(line.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      LineByte extra{static_cast<std::uint8_t>(random()), line.bytes[at].quiet_before_us};
      line.bytes[at].quiet_before_us = 0;
      line.bytes.insert(line.bytes.begin() + static_cast<std::ptrdiff_t>(at), extra);
    }
    slipped.insert(slipped.begin(), f);
  }
  const Verdict v = judge(line, line.bytes, receive(line.bytes));
  std::size_t shown = 0, worst_from = 0, found_again = 0;
  double worst_us = 0;
  for (std::size_t k = 0; k < slipped.size(); ++k) {
    const std::size_t end = k + 1 < slipped.size() ? slipped[k + 1] : kFrames;
    std::size_t from = end;
    while (from > slipped[k] + 1 && v.shown[from - 1]) --from;
    if (from < end) {
      ++found_again;
      worst_from = std::max(worst_from, from - slipped[k]);
      worst_us = std::max(worst_us, v.lead_us[from] - v.lead_us[slipped[k]]);
    }
    if (has_gaps(rate)) {
      EXPECT_LE(from - slipped[k], kGappedTargetFrom) << "after the slip in frame " << slipped[k];
    }
    if (rate.driver_pause) {
      EXPECT_TRUE(from < end && v.lead_us[from] - v.lead_us[slipped[k]] <= kPauseTargetUs)
          << "every frame shown again only late after the slip in frame " << slipped[k];
    }
  }
  for (bool s : v.shown) shown += s;
  if (has_gaps(rate)) {
    EXPECT_LE(v.never_sent_us.size(), slipped.size());
  }
  std::printf("figure: framing: %zu frames, %s, %s, a byte lost or inserted every %zu: %zu shown, %zu never-sent "
              "pictures for %zu slips; after %zu of the slips every frame shown again before the next, from the %s at "
              "worst",
              kFrames, streams::name(c.kind), rate.name, kEvery, shown, v.never_sent_us.size(), slipped.size(),
              found_again, ordinal(worst_from).c_str());
  if (!has_gaps(rate)) std::printf(" (%.2f s after the slip)", worst_us / 1e6);
  std::printf("\n");
}

std::vector<Case> soak_cases() {
  std::vector<Case> out;
  for (Kind kind : {Kind::kDense, Kind::kSparse, Kind::kText, Kind::kChangingDigits}) {
    for (std::size_t r = 0; r < std::size(kRates); ++r) out.push_back({kind, r, Damage::kLost});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Lines, Soak, ::testing::ValuesIn(soak_cases()),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return test_name(std::string(streams::name(p.param.kind)) + " " + kRates[p.param.rate].name);
                         });

}  // namespace
