// Framing of the line's byte stream: whole, split, back-to-back, partial and bad frames.
#include "frame_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace morquill {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame whose column bytes are never zero, so any tail of it, read as the
// start of a frame, has a bad lead byte.
Bytes frame(int seed) {
  Bytes bytes(kFrameBytes);
  bytes[0] = kFrameLeadByte;
  for (std::size_t i = 1; i < kFrameBytes; ++i) {
    // The remainder is 0..254, so adding 1 gives 1..255 and never 0. Seed 1 at i = 1 gives (131 +
    // 37) % 255 + 1 = 169. Seeds 1, 2 and 3 differ at every column byte, so a frame delivered out
    // of order or joined from two frames cannot compare equal.
    bytes[i] = static_cast<std::uint8_t>((static_cast<std::size_t>(seed) * 131 + i * 37) % 255 + 1);
  }
  return bytes;
}

// Half-open range: `to` is excluded, so slices 0..300 and 300..505 join without overlap. Neither
// end is clamped, so the caller must keep `to` within the size.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Taken by value, so the caller's frame keeps its good lead byte and can still be sent later in
// the same script.
Bytes with_lead(Bytes bytes, std::uint8_t lead) {
  bytes[0] = lead;
  return bytes;
}

// The scripts give times in milliseconds; the reader takes nanoseconds.
constexpr std::int64_t ns(double ms) { return static_cast<std::int64_t>(ms * 1e6 + 0.5); }

// One call on the reader: kChunk becomes feed() with the bytes, kIdle becomes idle() and leaves
// the bytes empty. Only a kIdle step can make the reader see a silence, however far apart two
// chunks are.
struct Step {
  enum Kind { kChunk, kIdle } kind;
  std::int64_t at_ns;
  Bytes bytes;
};
Step chunk(double at_ms, Bytes bytes) { return {Step::kChunk, ns(at_ms), std::move(bytes)}; }
Step idle(double at_ms) { return {Step::kIdle, ns(at_ms), {}}; }
// The same moment to the nanosecond: the edge of a silence.
Step idle_ns(std::int64_t at_ns) { return {Step::kIdle, at_ns, {}}; }

// One frame cut into `size`-byte chunks, `spacing_ms` apart from `start_ms`.
std::vector<Step> chunked(const Bytes& bytes, std::size_t size, double start_ms, double spacing_ms) {
  std::vector<Step> steps;
  // The last chunk takes what is left: 505 bytes in sevens make 72 full chunks and one of a single
  // byte. A `size` of 0 would never end the loop.
  for (std::size_t from = 0; from < bytes.size(); from += size) {
    steps.push_back(chunk(start_ms, slice(bytes, from, std::min(bytes.size(), from + size))));
    start_ms += spacing_ms;
  }
  return steps;
}

// A script with the outcome expected once its last step has run. The counters default to 0, so a
// case names them only as far as its last non-zero one.
struct Case {
  std::string name;
  std::vector<Step> script;
  std::vector<int> frames;  // seeds of the frames delivered, in order
  // Counted once per discard, not per frame lost: a bad frame with a good one right behind it
  // drops 1010 bytes but adds 1 here.
  std::uint64_t bad = 0;
  // Frames begun with a good lead byte and cut by a silence; one still unfinished at the end
  // belongs in `pending` instead.
  std::uint64_t partial = 0;
  std::size_t pending = 0;  // bytes of an unfinished frame at the end
};

std::vector<Case> cases() {
  const Bytes f1 = frame(1), f2 = frame(2), f3 = frame(3);
  // The first byte is no lead byte, so a discard starts there. The zeros further on must not be
  // taken for the start of a frame, because only silence ends a discard.
  const Bytes garbage = {0xff, 0x12, 0x80, 0x00, 0x00, 0x41};
  // The values after each script are frames, bad, partial and pending. In "silence inside a
  // frame", idle(21) drops 200 bytes as a partial, the other 305 start with a non-zero byte and
  // count as bad, and idle(50) ends that discard so that f2 is delivered: {2}, 1, 1.
  return {
      {"one whole frame", {chunk(0, f1)}, {1}},
      {"two back to back in one chunk", {chunk(0, cat({f1, f2}))}, {1, 2}},
      {"three back to back across odd chunks",
       {chunk(0, slice(cat({f1, f2, f3}), 0, 700)), chunk(1, slice(cat({f1, f2, f3}), 700, 1515))},
       {1, 2, 3}},
      {"split into 7-byte chunks 1 ms apart", chunked(f1, 7, 0, 1), {1}},
      {"split into single bytes at one time", chunked(f1, 1, 0, 0), {1}},
      {"byte gaps of 19 ms do not split a frame", chunked(f1, 101, 0, 19), {1}},
      {"idle before the silence does not cut", {chunk(0, slice(f1, 0, 250)), idle(19), chunk(19, slice(f1, 250, 505))},
       {1}},
      // A reader descheduled mid-frame finds the rest waiting in the tty buffer:
      // the time between two reads is no silence, only idle() is.
      {"a late read keeps the frame whole", {chunk(0, slice(f1, 0, 300)), chunk(25, slice(f1, 300, 505))}, {1}},
      {"late reads across back-to-back frames keep them whole",
       {chunk(0, slice(cat({f1, f2, f3}), 0, 700)), chunk(300, slice(cat({f1, f2, f3}), 700, 1100)),
        chunk(5000, slice(cat({f1, f2, f3}), 1100, 1515))},
       {1, 2, 3}},
      {"a late read mid-frame, then silence after it",
       {chunk(0, slice(f1, 0, 300)), chunk(100, slice(f1, 300, 505)), idle(120), chunk(121, f2)}, {1, 2}},
      {"a late read does not end a discard",
       {chunk(0, garbage), chunk(500, f1), idle(519), chunk(519, f2)}, {}, 1, 0},
      {"silence after a whole frame is no partial", {chunk(0, f1), idle(100)}, {1}},
      {"partial then silence, next frame taken",
       {chunk(0, slice(f1, 0, 300)), idle(25), chunk(30, f2)}, {2}, 0, 1},
      {"silence is 20 ms, not more", {chunk(0, slice(f1, 0, 300)), idle(20), chunk(20, f2)}, {2}, 0, 1},
      // Gaps are measured to the nanosecond: a clock of whole milliseconds
      // would read this gap, across a tick, as 20 ms and cut the frame.
      {"a gap 1 ns short of the silence does not cut",
       {chunk(0.9, slice(f1, 0, 300)), idle_ns(ns(20.9) - 1), chunk(20.9, slice(f1, 300, 505))}, {1}},
      {"the silence's end between ticks cuts", {chunk(0.7, slice(f1, 0, 300)), idle(20.7), chunk(20.7, f2)}, {2}, 0, 1},
      {"silence counts from the last byte, not the first",
       {chunk(0, slice(f1, 0, 100)), chunk(15, slice(f1, 100, 300)), idle(25), chunk(35, slice(f1, 300, 505))}, {1}},
      {"an empty read is no byte arriving",
       {chunk(0, slice(f1, 0, 300)), chunk(15, {}), idle(20), chunk(30, f2)}, {2}, 0, 1},
      {"partial still pending without silence", {chunk(0, slice(f1, 0, 300)), idle(10)}, {}, 0, 0, 300},
      {"bad lead byte: discard until silence, then recover",
       {chunk(0, with_lead(f1, 0x55)), chunk(5, f2), idle(30), chunk(31, f3)}, {3}, 1, 0},
      {"bad lead byte in the middle of a chunk",
       {chunk(0, cat({f1, with_lead(f2, 0x01), f3})), idle(40), chunk(41, f3)}, {1, 3}, 1, 0},
      {"garbage then recovery", {chunk(0, garbage), idle(25), chunk(26, f1)}, {1}, 1, 0},
      {"garbage starting with zero is a partial", {chunk(0, Bytes(100, 0)), idle(25), chunk(26, f1)}, {1}, 0, 1},
      {"silence inside a frame",
       {chunk(0, slice(f1, 0, 200)), idle(21), chunk(21, slice(f1, 200, 505)), idle(50), chunk(51, f2)}, {2}, 1, 1},
      {"frame after the silence that ended a discard",
       {chunk(0, garbage), chunk(10, f1), chunk(29, f1), idle(48), idle(49), chunk(49, f2), chunk(49, f3)}, {2, 3}, 1, 0},
  };
}

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FramingTest : public ::testing::TestWithParam<Case> {};

TEST_P(FramingTest, DeliversCountsAndAccountsForEveryByte) {
  const Case& c = GetParam();
  std::vector<Bytes> delivered;
  // Each frame is copied out, so it can be compared after the whole script has run.
  FrameReader reader([&](const Frame& f) { delivered.emplace_back(f.begin(), f.end()); });
  std::uint64_t fed = 0;
  for (const Step& step : c.script) {
    if (step.kind == Step::kIdle) {
      reader.idle(step.at_ns);
    } else {
      // No frame limit is set here, so feed() must take the whole chunk, even while discarding;
      // for an empty chunk that is 0.
      EXPECT_EQ(reader.feed(step.bytes.data(), step.bytes.size(), step.at_ns), step.bytes.size());
      fed += step.bytes.size();
    }
  }

  // Must be an ASSERT: the loop below indexes c.frames by the delivered count and would run past
  // its end if too many frames came.
  ASSERT_EQ(delivered.size(), c.frames.size());
  for (std::size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i], frame(c.frames[i])) << "frame " << i;
  const FrameCounts& counts = reader.counts();
  EXPECT_EQ(counts.frames, c.frames.size());
  EXPECT_EQ(counts.bad, c.bad);
  EXPECT_EQ(counts.partial, c.partial);
  EXPECT_EQ(reader.pending_bytes(), c.pending);
  EXPECT_EQ(counts.bytes, fed);
  // Each byte is in exactly one place. For "silence inside a frame", 1010 bytes are fed: 505 in
  // the delivered frame, 200 + 305 dropped, 0 pending.
  EXPECT_EQ(counts.bytes, kFrameBytes * counts.frames + counts.dropped_bytes + reader.pending_bytes());
}

INSTANTIATE_TEST_SUITE_P(Scripts, FramingTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                           // GoogleTest accepts only letters, digits and '_' in these names and
                           // requires them to be unique, so two case names must not differ in
                           // punctuation alone.
                           std::string name;
                           for (const char ch : param_info.param.name) {
                             // The cast matters because std::isalnum is undefined for negative
                             // values, which a plain char can hold.
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

TEST(FrameReaderTest, FrameLimitStopsConsumingRightAfterTheLastFrame) {
  const Bytes both = cat({frame(1), frame(2)});
  int delivered = 0;
  FrameReader reader([&](const Frame&) { ++delivered; });
  reader.set_frame_limit(1);
  // Two frames are offered but only 505 bytes taken; the caller learns from the return value where
  // the unread rest begins.
  EXPECT_EQ(reader.feed(both.data(), both.size(), 0), kFrameBytes);
  EXPECT_TRUE(reader.limit_reached());
  EXPECT_EQ(reader.feed(both.data(), both.size(), 1), 0U);
  EXPECT_EQ(delivered, 1);
  // Bytes refused at the limit are not counted, neither those of the first call nor those of the
  // second.
  EXPECT_EQ(reader.counts().bytes, kFrameBytes);
}

TEST(FrameReaderTest, SilenceDeadlineFollowsTheLastByte) {
  const Bytes f1 = frame(1);
  // No handler is needed: only 200 bytes are fed, so no frame is ever completed.
  FrameReader reader(nullptr);
  EXPECT_FALSE(reader.waiting_for_silence());
  // A start time other than 0 shows that the deadline is reckoned from the time passed in.
  reader.feed(f1.data(), 100, 7);
  EXPECT_TRUE(reader.waiting_for_silence());
  EXPECT_EQ(reader.silence_deadline_ns(), 7 + kLineSilenceNs);
  // A read long past the deadline moves it rather than ending the frame.
  reader.feed(f1.data() + 100, 100, 7 + 5 * kLineSilenceNs);
  EXPECT_EQ(reader.pending_bytes(), 200U);
  // The last bytes came at 7 + 5 silences, so the deadline is one silence later, at 7 + 6.
  EXPECT_EQ(reader.silence_deadline_ns(), 7 + 6 * kLineSilenceNs);
  reader.idle(reader.silence_deadline_ns() - 1);
  EXPECT_TRUE(reader.waiting_for_silence());
  // The deadline itself already counts as silence; one nanosecond earlier did not.
  reader.idle(reader.silence_deadline_ns());
  EXPECT_FALSE(reader.waiting_for_silence());
  // The two reads belonged to one frame, so cutting it counts one partial, not two.
  EXPECT_EQ(reader.counts().partial, 1U);
}

TEST(FrameReaderTest, DiscardWaitsForSilenceToo) {
  const Bytes bad = with_lead(frame(1), 0xaa);
  FrameReader reader(nullptr);
  reader.feed(bad.data(), bad.size(), 0);
  EXPECT_TRUE(reader.discarding());
  EXPECT_TRUE(reader.waiting_for_silence());
  reader.idle(kLineSilenceNs);
  EXPECT_FALSE(reader.discarding());
  // The whole frame is dropped, its bad lead byte included, although only that byte was wrong.
  EXPECT_EQ(reader.counts().dropped_bytes, kFrameBytes);
}

}  // namespace
}  // namespace morquill
