// The firmware's framing decisions, natively: lines as the board's receiver
// sees them (each byte with the quiet before it and its line errors), fed the
// way the chip feeds them (the fast path first, then take()), and what reaches
// the glass compared with what the sender wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framing.h"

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

  Sent(Pictures kind, std::size_t count, std::uint32_t gap_us, std::uint32_t seed, std::uint32_t quiet_first_us = 30'000) {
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
// fast path for a byte that came with no gap and no line error, else take().
std::vector<Columns> receive(const std::vector<LineByte>& line) {
  auto receiver = std::make_unique<framing::Receiver>();  // on the heap, so a write past it is seen
  std::vector<Columns> shown;
  for (const LineByte& b : line) {
    if (b.quiet_before_us >= framing::kSilenceUs) receiver->silence();
    const bool gap = b.quiet_before_us >= framing::kGapUs;
    const volatile std::uint8_t data = b.value;
    if (gap || b.framing_error || b.overrun || !receiver->take_column(data)) {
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
std::string test_name(const char* name) {
  std::string out;
  for (const char* p = name; *p; ++p) {
    const bool alnum = std::isalnum(static_cast<unsigned char>(*p)) != 0;
    if (alnum) out += *p;
    else if (!out.empty() && out.back() != '_') out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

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
};

// The frame the fault is in (or the receiver starts in), 0-based, and how many follow it.
constexpr std::size_t kDamaged = 3;
constexpr std::size_t kAfter = 9;

// Applies the fault at `offset` (0 the lead) of frame kDamaged; returns the
// index of frame 1 in the sender's frames.
std::size_t apply(Sent& sent, Fault fault, std::size_t offset, std::mt19937& random) {
  const std::size_t at = sent.byte_of(kDamaged, offset);
  switch (fault) {
    case Fault::kStart: sent.start_at(at, 0); return kDamaged;
    case Fault::kLost: sent.lose(at); break;
    case Fault::kInserted: sent.insert(at, static_cast<std::uint8_t>(1 + random() % 255)); break;
    case Fault::kInsertedZero: sent.insert(at, 0x00); break;
    case Fault::kOverrun:
      sent.line[at].overrun = true;
      sent.lose(at + 1);
      break;
    case Fault::kFramingError:
      sent.line[at].framing_error = true;
      sent.line[at].value = static_cast<std::uint8_t>(random());
      break;
    case Fault::kCorruptLead: sent.line[sent.byte_of(kDamaged, 0)].value = static_cast<std::uint8_t>(1 + random() % 255); break;
  }
  return kDamaged + 1;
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
    Sent sent(s.pictures, kDamaged + 1 + kAfter, s.gap_us, static_cast<std::uint32_t>(1000 + offset));
    const std::size_t first = apply(sent, s.fault, offset, random);
    const Verdict v = judge(sent, receive(sent.line));
    // Before the damage, on a line that began with a silence, everything shows.
    for (std::size_t i = 0; i < kDamaged && s.fault != Fault::kStart; ++i) ASSERT_TRUE(v.shown[i]) << "frame before the damage";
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
        shift && s.gap_us == 0 && sent.line[sent.byte_of(kDamaged, 0) + kFrameBytes].value == framing::kLeadByte;
    ASSERT_LE(v.never_sent, s.never_sent_allowed + (lead_in_disguise ? 1 : 0)) << "pictures never sent reached the glass";
    if (v.never_sent > s.never_sent_allowed) ++second_never_sent;
    worst_from = std::max(worst_from, from_1based);
    worst_never_sent = std::max(worst_never_sent, std::min(v.never_sent, s.never_sent_allowed));
  }
  std::printf("framing: %s: every frame shown from frame %zu at worst (target %zu), %d never-sent picture%s at most",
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
    {"receiver overrun, back to back, changing pictures", Pictures::kChanging, kBackToBack, Fault::kOverrun, 5, 0},
    {"receiver overrun, 20 frames/s, sparse pictures", Pictures::kSparse, k20FpsGapUs, Fault::kOverrun, 5, 0},
    // A framing error spoils one byte, not the count: the frame is dropped, the next one shows.
    {"framing error, back to back, changing pictures", Pictures::kChanging, kBackToBack, Fault::kFramingError, 1, 0},
    {"framing error, 20 frames/s, sparse pictures", Pictures::kSparse, k20FpsGapUs, Fault::kFramingError, 1, 0},
    {"lead byte not 0x00, back to back, changing pictures", Pictures::kChanging, kBackToBack, Fault::kCorruptLead, 5, 0},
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

// On a line with no gaps and pictures whose blank columns never change, the
// lead's place cannot be told from a blank column's: nothing may be shown
// then, rather than a shifted picture.
TEST(FindsFramesAgain, NeverShowsAGuessOnAnAmbiguousLine) {
  for (std::size_t offset = 0; offset < kFrameBytes; offset += 7) {
    SCOPED_TRACE("start at byte " + std::to_string(offset));
    Sent sent(Pictures::kSparse, 12, kBackToBack, 99);
    sent.start_at(sent.byte_of(0, offset), 0);
    const Verdict v = judge(sent, receive(sent.line));
    EXPECT_EQ(v.never_sent, 0);
  }
}

// ---------------------------------------------------------------------------
// The quiet line's rules, as before there was any evidence but silence.

struct QuietCase {
  const char* name;
  std::vector<LineByte> (*line)(const Sent&);
  std::vector<bool> shown;  // frames 0, 1, 2 of the sender's three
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
    {"frames after silences", [](const Sent& s) { return concat({frame_bytes(s, 0, kQuiet), frame_bytes(s, 1, kQuiet), frame_bytes(s, 2, kQuiet)}); },
     {true, true, true}},
    {"no quiet after the receiver came on: the first frame is a guess",
     [](const Sent& s) { return concat({frame_bytes(s, 0, 0), frame_bytes(s, 1, kQuiet), frame_bytes(s, 2, 0)}); },
     {false, true, true}},
    {"a silence ends a frame cut short",
     [](const Sent& s) { return concat({cut(frame_bytes(s, 0, kQuiet), 300), frame_bytes(s, 1, kQuiet), frame_bytes(s, 2, kQuiet)}); },
     {false, true, true}},
    {"a gap of 1 ms inside a frame does not cut it",
     [](const Sent& s) { return concat({split(frame_bytes(s, 0, kQuiet), 200, 1'000), frame_bytes(s, 1, kQuiet), frame_bytes(s, 2, 0)}); },
     {true, true, true}},
    {"a gap of 18 ms inside a frame does not cut it",
     [](const Sent& s) { return concat({split(frame_bytes(s, 0, kQuiet), 200, 18'000), frame_bytes(s, 1, kQuiet), frame_bytes(s, 2, 0)}); },
     {true, true, true}},
    {"a gap of 22 ms inside a frame cuts it",
     [](const Sent& s) { return concat({split(frame_bytes(s, 0, kQuiet), 200, 22'000), frame_bytes(s, 1, kQuiet), frame_bytes(s, 2, 0)}); },
     {false, true, true}},
    {"a bad lead byte and a good frame glued to it are both dropped",
     [](const Sent& s) { return concat({bad_lead(frame_bytes(s, 0, kQuiet)), frame_bytes(s, 1, 0), frame_bytes(s, 2, kQuiet)}); },
     {false, false, true}},
    {"a whole frame and the start of the next, then a silence",
     [](const Sent& s) { return concat({frame_bytes(s, 0, kQuiet), cut(frame_bytes(s, 1, 0), 100), frame_bytes(s, 2, kQuiet)}); },
     {true, false, true}},
};

class KeepsTheQuietLineRules : public ::testing::TestWithParam<QuietCase> {};

TEST_P(KeepsTheQuietLineRules, ShowsWhatASilenceBounds) {
  const QuietCase& c = GetParam();
  SCOPED_TRACE(c.name);
  for (Pictures kind : {Pictures::kChanging, Pictures::kSparse}) {
    const Sent sent(kind, 3, 0, 5);
    const Verdict v = judge(sent, receive(c.line(sent)));
    EXPECT_EQ(v.shown, c.shown) << (kind == Pictures::kSparse ? "sparse" : "changing") << " pictures";
    EXPECT_EQ(v.never_sent, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepsTheQuietLineRules, ::testing::ValuesIn(kQuietCases),
                         [](const ::testing::TestParamInfo<QuietCase>& p) { return test_name(p.param.name); });

}  // namespace
