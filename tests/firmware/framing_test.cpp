// The firmware's framing decisions, natively: lines as the board's receiver
// sees them (each byte with the quiet before it and its line errors), fed the
// way the chip feeds them (the fast path first, then take()), and what reaches
// the glass compared with what the sender wrote.
#include "framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "case_names.h"

namespace {

using framing::kColumnBytes;
using framing::kFrameBytes;
using Columns = std::array<std::uint8_t, kColumnBytes>;

// One byte time at 115200 8N1, and the pause between frames at 20 frames a second.
constexpr double kByteUs = 10 * 1e6 / 115200;
constexpr std::uint32_t k20FpsGapUs = static_cast<std::uint32_t>(50'000 - kFrameBytes * kByteUs);

struct LineByte {
  std::uint8_t value;
  std::uint32_t quiet_before_us = 0;
  bool framing_error = false;
  bool overrun = false;  // the byte after this one was lost in the receiver
};

enum class Pictures { kChanging, kSparse };

// Random column bytes, or text-like ones: two bands of letters five columns
// wide with a blank column between them, the rest of the picture clear.
Columns picture(Pictures kind, std::mt19937& random) {
  Columns c{};
  if (kind == Pictures::kChanging) {
    for (auto& b : c) b = static_cast<std::uint8_t>(random());
    return c;
  }
  for (int band : {1, 3}) {
    for (int x = 3; x + 5 < 81; x += 6) {
      for (int i = 0; i < 5; ++i) {
        if (random() % 4 != 0) c[static_cast<std::size_t>(band * 84 + x + i)] = static_cast<std::uint8_t>(random() | 1);
      }
    }
  }
  return c;
}

// What a sender wrote: its frames, and the line they make, where each frame's
// lead sits. Faults change the line afterwards.
struct Sent {
  std::vector<Columns> frames;
  std::vector<LineByte> line;
  std::vector<std::size_t> lead_at;

  Sent(Pictures kind, std::size_t count, std::uint32_t gap_us, std::uint32_t seed,
       std::uint32_t quiet_first_us = 30'000) {
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < count; ++i) {
      frames.push_back(picture(kind, random));
      lead_at.push_back(line.size());
      line.push_back({framing::kLeadByte, i == 0 ? quiet_first_us : gap_us});
      for (std::uint8_t b : frames.back()) line.push_back({b});
    }
  }
  std::size_t byte_of(std::size_t frame, std::size_t offset) const { return lead_at[frame] + offset; }
  void lose(std::size_t at) { line.erase(line.begin() + static_cast<std::ptrdiff_t>(at)); }
  void insert(std::size_t at, std::uint8_t value) {
    const std::uint32_t quiet = line[at].quiet_before_us;
    line[at].quiet_before_us = 0;
    line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), LineByte{value, quiet});
  }
  // The receiver starts `at` bytes into the line, its receiver on `on_us` before the next byte.
  void start_at(std::size_t at, std::uint32_t on_us) {
    line.erase(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(at));
    line[0].quiet_before_us = std::min(line[0].quiet_before_us, on_us);
  }
};

// Feeds the line as the chip does: a silence first where one passed, then the
// fast path for a byte that came with no gap and no line error while the
// receiver is not in doubt, else take().
std::vector<Columns> receive(const std::vector<LineByte>& line) {
  auto receiver = std::make_unique<framing::Receiver>();  // on the heap, so a write past it is seen
  std::vector<Columns> shown;
  for (const LineByte& b : line) {
    if (b.quiet_before_us >= framing::kSilenceUs) receiver->silence();
    const bool gap = b.quiet_before_us >= framing::kGapUs;
    const volatile std::uint8_t data = b.value;
    if (gap || b.framing_error || b.overrun || receiver->in_doubt() || !receiver->take_column(data)) {
      receiver->take(b.value, gap ? framing::Before::kGap : framing::Before::kNothing, b.framing_error, b.overrun);
    }
    if (const std::uint8_t* ready = receiver->ready()) {
      Columns c;
      std::copy(ready, ready + kColumnBytes, c.begin());
      shown.push_back(c);
      receiver->release();
    }
  }
  return shown;
}

// What reached the glass, frame by frame: shown[i] whether frame i was shown,
// and how many pictures shown were never sent.
struct Verdict {
  std::vector<bool> shown;
  int never_sent = 0;
  // 0-based: the first frame from which every later one is shown; frames.size() if none.
  std::size_t all_shown_from() const {
    std::size_t from = shown.size();
    while (from > 0 && shown[from - 1]) --from;
    return from;
  }
};

Verdict judge(const Sent& sent, const std::vector<Columns>& shown) {
  std::map<Columns, std::size_t> frame_of;
  for (std::size_t i = 0; i < sent.frames.size(); ++i) frame_of.emplace(sent.frames[i], i);
  Verdict v;
  v.shown.assign(sent.frames.size(), false);
  for (const Columns& s : shown) {
    const auto it = frame_of.find(s);
    if (it == frame_of.end()) {
      ++v.never_sent;
      continue;
    }
    v.shown[it->second] = true;
  }
  return v;
}

// A case's name as a test name: letters and digits, the rest one underscore.
using case_names::test_name;

// ---------------------------------------------------------------------------
// Finding the frames again, swept over every place the start or the fault can
// fall in a frame. Frames are counted from 1 as the tables of targets count
// them: for a start mid-stream frame 1 is the one the receiver starts in, for
// a fault frame 1 is the first frame after the damaged one.

enum class Fault { kStart, kLost, kInserted, kInsertedZero, kOverrun, kFramingError, kCorruptLead };

struct Situation {
  const char* name;
  Pictures pictures;
  std::uint32_t gap_us;  // between frames
  Fault fault;
  std::size_t target_from;  // every frame shown from this one on (1-based)
  int never_sent_allowed;
  // The frame the fault is in (or the receiver starts in), 0-based; the line
  // begins with a silence, and frames after it are in step before the fault.
  std::size_t damaged = 3;
};

// Frames after the damaged one.
constexpr std::size_t kAfter = 9;

// Applies the fault at `offset` (0 the lead) of frame `damaged`; returns the
// index of frame 1 in the sender's frames.
std::size_t apply(Sent& sent, Fault fault, std::size_t damaged, std::size_t offset, std::mt19937& random) {
  const std::size_t at = sent.byte_of(damaged, offset);
  switch (fault) {
    case Fault::kStart:
      sent.start_at(at, 0);
      return damaged;
    case Fault::kLost:
      sent.lose(at);
      break;
    case Fault::kInserted:
      sent.insert(at, static_cast<std::uint8_t>(1 + random() % 255));
      break;
    case Fault::kInsertedZero:
      sent.insert(at, 0x00);
      break;
    case Fault::kOverrun:
      sent.line[at].overrun = true;
      sent.lose(at + 1);
      break;
    case Fault::kFramingError:
      sent.line[at].framing_error = true;
      sent.line[at].value = static_cast<std::uint8_t>(random());
      break;
    case Fault::kCorruptLead:
      sent.line[sent.byte_of(damaged, 0)].value = static_cast<std::uint8_t>(1 + random() % 255);
      break;
  }
  return damaged + 1;
}

class FindsFramesAgain : public ::testing::TestWithParam<Situation> {};

TEST_P(FindsFramesAgain, EveryPlaceOfTheFaultMeetsTheTarget) {
  const Situation& s = GetParam();
  std::size_t worst_from = 0;
  int worst_never_sent = 0;
  int second_never_sent = 0;
  const std::size_t places = s.fault == Fault::kCorruptLead ? 1 : kFrameBytes;
  for (std::size_t offset = 0; offset < places; ++offset) {
    SCOPED_TRACE(std::string(s.name) + ", at byte " + std::to_string(offset) + " of the frame");
    std::mt19937 random(static_cast<std::uint32_t>(offset));
    Sent sent(s.pictures, s.damaged + 1 + kAfter, s.gap_us, static_cast<std::uint32_t>(1000 + offset));
    const std::size_t first = apply(sent, s.fault, s.damaged, offset, random);
    const Verdict v = judge(sent, receive(sent.line));
    // Before the damage, on a line that began with a silence, everything shows.
    for (std::size_t i = 0; i < s.damaged && s.fault != Fault::kStart; ++i)
      ASSERT_TRUE(v.shown[i]) << "frame before the damage";
    const std::size_t from = v.all_shown_from();
    ASSERT_LT(from, sent.frames.size()) << "no frame shown after the damage";
    const std::size_t from_1based = from < first ? 1 : from + 1 - first;
    ASSERT_LE(from_1based, s.target_from) << "every frame shown only from frame " << from_1based;
    // Where frames follow each other with no gap and a byte went missing or
    // came extra, the byte that takes the lead's place after the damaged frame
    // is a column byte; when that is 0x00 too (1 in 256 for changing
    // pictures) nothing on the line tells it from a lead, and the frame after
    // the damaged one shows shifted as well, once.
    const bool shift = s.fault == Fault::kLost || s.fault == Fault::kInserted || s.fault == Fault::kInsertedZero;
    const bool lead_in_disguise =
        shift && s.gap_us == 0 && sent.line[sent.byte_of(s.damaged, 0) + kFrameBytes].value == framing::kLeadByte;
    ASSERT_LE(v.never_sent, s.never_sent_allowed + (lead_in_disguise ? 1 : 0))
        << "pictures never sent reached the glass";
    if (v.never_sent > s.never_sent_allowed) ++second_never_sent;
    worst_from = std::max(worst_from, from_1based);
    worst_never_sent = std::max(worst_never_sent, std::min(v.never_sent, s.never_sent_allowed));
  }
  std::printf("figure: framing: %s: every frame shown from frame %zu at worst (target %zu), %d never-sent picture%s at most",
              s.name, worst_from, s.target_from, worst_never_sent, worst_never_sent == 1 ? "" : "s");
  if (second_never_sent) std::printf(" (2 where the byte in the lead's place was 0x00: %d places)", second_never_sent);
  std::printf(", over %zu places\n", places);
}

constexpr std::uint32_t kBackToBack = 0;
const Situation kSituations[] = {
    {"start mid-stream, back to back, changing pictures", Pictures::kChanging, kBackToBack, Fault::kStart, 6, 0},
    {"start mid-stream, 20 frames/s, sparse pictures", Pictures::kSparse, k20FpsGapUs, Fault::kStart, 3, 0},
    {"start mid-stream, 20 frames/s, changing pictures", Pictures::kChanging, k20FpsGapUs, Fault::kStart, 3, 0},
    {"byte lost, back to back, changing pictures", Pictures::kChanging, kBackToBack, Fault::kLost, 5, 1},
    {"byte inserted, back to back, changing pictures", Pictures::kChanging, kBackToBack, Fault::kInserted, 5, 1},
    {"0x00 inserted, back to back, changing pictures", Pictures::kChanging, kBackToBack, Fault::kInsertedZero, 5, 1},
    {"byte lost, 20 frames/s, sparse pictures", Pictures::kSparse, k20FpsGapUs, Fault::kLost, 5, 1},
    {"byte inserted, 20 frames/s, sparse pictures", Pictures::kSparse, k20FpsGapUs, Fault::kInserted, 5, 1},
    {"0x00 inserted, 20 frames/s, sparse pictures", Pictures::kSparse, k20FpsGapUs, Fault::kInsertedZero, 5, 1},
    // The frame before the damaged one is the silence's: the gaps must still hold the step.
    {"byte lost in the first frame after a silence, 20 frames/s, sparse pictures", Pictures::kSparse, k20FpsGapUs,
     Fault::kLost, 5, 1, 0},
    {"0x00 inserted in the first frame after a silence, 20 frames/s, sparse pictures", Pictures::kSparse, k20FpsGapUs,
     Fault::kInsertedZero, 5, 1, 0},
    {"receiver overrun, back to back, changing pictures", Pictures::kChanging, kBackToBack, Fault::kOverrun, 5, 0},
    {"receiver overrun, 20 frames/s, sparse pictures", Pictures::kSparse, k20FpsGapUs, Fault::kOverrun, 5, 0},
    // A framing error spoils one byte, not the count: the frame is dropped, the next one shows.
    {"framing error, back to back, changing pictures", Pictures::kChanging, kBackToBack, Fault::kFramingError, 1, 0},
    {"framing error, 20 frames/s, sparse pictures", Pictures::kSparse, k20FpsGapUs, Fault::kFramingError, 1, 0},
    {"lead byte not 0x00, back to back, changing pictures", Pictures::kChanging, kBackToBack, Fault::kCorruptLead, 5,
     0},
    {"lead byte not 0x00, 20 frames/s, sparse pictures", Pictures::kSparse, k20FpsGapUs, Fault::kCorruptLead, 1, 0},
};
INSTANTIATE_TEST_SUITE_P(Situations, FindsFramesAgain, ::testing::ValuesIn(kSituations),
                         [](const ::testing::TestParamInfo<Situation>& p) { return test_name(p.param.name); });

// ---------------------------------------------------------------------------
// The receiver starts in the quiet between two frames at 20 frames/s. Frame 1
// is then the first it sees, whole, but only a gap it saw itself may count:
// with one, frame 2 is shown, without, frame 3, as after a start mid-frame.
TEST(FindsFramesAgain, StartInTheQuietBetweenFrames) {
  for (std::uint32_t seen_us : {0u, 500u, 2'000u, 4'000u, k20FpsGapUs}) {
    SCOPED_TRACE("receiver on " + std::to_string(seen_us) + " us before the next lead");
    Sent sent(Pictures::kSparse, 8, k20FpsGapUs, 7);
    sent.start_at(sent.byte_of(1, 0), seen_us);
    const Verdict v = judge(sent, receive(sent.line));
    EXPECT_EQ(v.never_sent, 0);
    const std::size_t frame_1 = 1;
    EXPECT_EQ(v.all_shown_from() - frame_1 + 1, seen_us >= framing::kGapUs ? 2u : 3u) << "every frame shown from";
  }
}

// Lines where the evidence is not enough. With no gaps and pictures whose
// blank columns never change, the lead's place cannot be told from a blank
// column's; at 20 frames/s a sender's hiccup before a 0x00 inside a frame
// looks like a boundary, but not one a frame after the last gap. Nothing may
// be shown then rather than a shifted picture.
TEST(FindsFramesAgain, NeverShowsAGuess) {
  for (std::size_t offset = 0; offset < kFrameBytes; offset += 7) {
    SCOPED_TRACE("start at byte " + std::to_string(offset));
    Sent back_to_back(Pictures::kSparse, 12, kBackToBack, 99);
    back_to_back.start_at(back_to_back.byte_of(0, offset), 0);
    EXPECT_EQ(judge(back_to_back, receive(back_to_back.line)).never_sent, 0) << "back to back";

    Sent hiccups(Pictures::kSparse, 6, k20FpsGapUs, 99);
    for (std::size_t frame = 1; frame <= 3; ++frame) {
      std::size_t at = 100 + 50 * frame;
      while (hiccups.frames[frame][at - 1] != framing::kLeadByte) ++at;
      hiccups.line[hiccups.byte_of(frame, at)].quiet_before_us = 3'000;
    }
    hiccups.start_at(hiccups.byte_of(0, offset), 0);
    EXPECT_EQ(judge(hiccups, receive(hiccups.line)).never_sent, 0) << "20 frames/s with hiccups";
  }
}

// Changing pictures with the pause before each frame drawn at random (none,
// gaps of a few ms, silences), and four faults of every kind at random places:
// before the first every frame shows, after each every frame from the 5th on
// until the next, and no fault puts up more than one picture never sent.
TEST(FindsFramesAgain, RandomPausesAndFaults) {
  constexpr std::size_t kFrames = 80;
  const std::size_t faulty[] = {10, 28, 46, 64};
  const std::uint32_t pauses_us[] = {0, 0, 0, 3'000, k20FpsGapUs, 12'000, 25'000};
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Sent sent(Pictures::kChanging, kFrames, 0, seed);
    for (std::size_t i = 1; i < kFrames; ++i) sent.line[sent.lead_at[i]].quiet_before_us = pauses_us[random() % 7];
    // From the last fault to the first, so that each lands where the sender's frames put it.
    for (auto it = std::rbegin(faulty); it != std::rend(faulty); ++it) {
      const std::size_t at = sent.byte_of(*it, random() % kFrameBytes);
      switch (random() % 5) {
        case 0:
          sent.lose(at);
          break;
        case 1:
          sent.insert(at, static_cast<std::uint8_t>(random()));
          break;
        case 2:
          sent.insert(at, 0x00);
          break;
        case 3:
          sent.line[at].framing_error = true;
          break;
        default:
          sent.line[at].overrun = true;
          sent.lose(at + 1);
          break;
      }
    }
    const Verdict v = judge(sent, receive(sent.line));
    EXPECT_LE(v.never_sent, static_cast<int>(std::size(faulty)));
    for (std::size_t i = 0; i < faulty[0]; ++i) EXPECT_TRUE(v.shown[i]) << "frame " << i << ", before the faults";
    for (std::size_t k = 0; k < std::size(faulty); ++k) {
      const std::size_t end = k + 1 < std::size(faulty) ? faulty[k + 1] : kFrames;
      for (std::size_t i = faulty[k] + 5; i < end; ++i)
        EXPECT_TRUE(v.shown[i]) << "frame " << i - faulty[k] << " after a fault";
    }
  }
}

// ---------------------------------------------------------------------------
// The quiet line's rules, as before there was any evidence but silence.

struct QuietCase {
  const char* name;
  std::vector<LineByte> (*line)(const Sent&);
  std::vector<bool> shown;  // frames 0 to 3 of the sender's four
};

std::vector<LineByte> concat(std::initializer_list<std::vector<LineByte>> parts) {
  std::vector<LineByte> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
std::vector<LineByte> frame_bytes(const Sent& sent, std::size_t frame, std::uint32_t quiet_before_us) {
  std::vector<LineByte> bytes(sent.line.begin() + static_cast<std::ptrdiff_t>(sent.lead_at[frame]),
                              sent.line.begin() + static_cast<std::ptrdiff_t>(sent.lead_at[frame] + kFrameBytes));
  bytes[0].quiet_before_us = quiet_before_us;
  return bytes;
}
std::vector<LineByte> split(std::vector<LineByte> bytes, std::size_t at, std::uint32_t gap_us) {
  bytes[at].quiet_before_us = gap_us;
  return bytes;
}
std::vector<LineByte> cut(std::vector<LineByte> bytes, std::size_t n) {
  bytes.resize(n);
  return bytes;
}
std::vector<LineByte> bad_lead(std::vector<LineByte> bytes) {
  bytes[0].value = 0x55;
  return bytes;
}

constexpr std::uint32_t kQuiet = 25'000;
const QuietCase kQuietCases[] = {
    {"frames after silences",
     [](const Sent& s) {
       return concat({frame_bytes(s, 0, kQuiet), frame_bytes(s, 1, kQuiet), frame_bytes(s, 2, kQuiet),
                      frame_bytes(s, 3, kQuiet)});
     },
     {true, true, true, true}},
    {"no quiet after the receiver came on: the first frame is a guess",
     [](const Sent& s) {
       return concat(
           {frame_bytes(s, 0, 0), frame_bytes(s, 1, kQuiet), frame_bytes(s, 2, 0), frame_bytes(s, 3, kQuiet)});
     },
     {false, true, true, true}},
    {"a silence ends a frame cut short",
     [](const Sent& s) {
       return concat({cut(frame_bytes(s, 0, kQuiet), 300), frame_bytes(s, 1, kQuiet), frame_bytes(s, 2, kQuiet),
                      frame_bytes(s, 3, kQuiet)});
     },
     {false, true, true, true}},
    {"a gap of 1 ms inside a frame does not cut it",
     [](const Sent& s) {
       return concat({split(frame_bytes(s, 0, kQuiet), 200, 1'000), frame_bytes(s, 1, kQuiet), frame_bytes(s, 2, 0),
                      frame_bytes(s, 3, kQuiet)});
     },
     {true, true, true, true}},
    {"a gap of 18 ms inside a frame does not cut it",
     [](const Sent& s) {
       return concat({split(frame_bytes(s, 0, kQuiet), 200, 18'000), frame_bytes(s, 1, kQuiet), frame_bytes(s, 2, 0),
                      frame_bytes(s, 3, kQuiet)});
     },
     {true, true, true, true}},
    {"a gap of 22 ms inside a frame cuts it",
     [](const Sent& s) {
       return concat({split(frame_bytes(s, 0, kQuiet), 200, 22'000), frame_bytes(s, 1, kQuiet), frame_bytes(s, 2, 0),
                      frame_bytes(s, 3, kQuiet)});
     },
     {false, true, true, true}},
    {"a bad lead byte and a good frame glued to it are both dropped",
     [](const Sent& s) {
       return concat({bad_lead(frame_bytes(s, 0, kQuiet)), frame_bytes(s, 1, 0), frame_bytes(s, 2, kQuiet),
                      frame_bytes(s, 3, kQuiet)});
     },
     {false, false, true, true}},
    {"a whole frame and the start of the next, then a silence",
     [](const Sent& s) {
       return concat({frame_bytes(s, 0, kQuiet), cut(frame_bytes(s, 1, 0), 100), frame_bytes(s, 2, kQuiet),
                      frame_bytes(s, 3, kQuiet)});
     },
     {true, false, true, true}},
    // Had a byte gone missing before it, the gap would be the boundary: the
    // glass keeps the last right picture until a gap or a silence settles it.
    {"frames back to back, a gap of 18 ms inside one that began without a gap: nothing new until a gap at a lead",
     [](const Sent& s) {
       return concat({frame_bytes(s, 0, kQuiet), frame_bytes(s, 1, 0), split(frame_bytes(s, 2, 0), 200, 18'000),
                      frame_bytes(s, 3, 0)});
     },
     {true, true, false, false}},
    {"frames back to back, a gap inside one, then a gap at a lead: shown again from there",
     [](const Sent& s) {
       return concat({frame_bytes(s, 0, kQuiet), split(frame_bytes(s, 1, 0), 200, 1'000), frame_bytes(s, 2, 1'000),
                      frame_bytes(s, 3, 0)});
     },
     {true, false, true, true}},
};

class KeepsTheQuietLineRules : public ::testing::TestWithParam<QuietCase> {};

TEST_P(KeepsTheQuietLineRules, ShowsWhatASilenceBounds) {
  const QuietCase& c = GetParam();
  SCOPED_TRACE(c.name);
  for (Pictures kind : {Pictures::kChanging, Pictures::kSparse}) {
    const Sent sent(kind, 4, 0, 5);
    const Verdict v = judge(sent, receive(c.line(sent)));
    EXPECT_EQ(v.shown, c.shown) << (kind == Pictures::kSparse ? "sparse" : "changing") << " pictures";
    EXPECT_EQ(v.never_sent, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepsTheQuietLineRules, ::testing::ValuesIn(kQuietCases),
                         [](const ::testing::TestParamInfo<QuietCase>& p) { return test_name(p.param.name); });

}  // namespace
