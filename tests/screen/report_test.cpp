// morquill-screen's end-of-run summary, as one line and as JSON.
#include "report.h"

#include <gtest/gtest.h>

namespace morquill {
namespace {

// Every test that starts from this gets an exact rate, 2000 frames / 3.2 s = 625, so rounding
// cannot blur the expected text. Both checksums stay unset until a test assigns them.
RunSummary example() {
  RunSummary summary;
  summary.counts.frames = 2000;
  summary.counts.bad = 1;
  summary.counts.partial = 2;
  summary.counts.bytes = 1010000;
  summary.counts.dropped_bytes = 30;
  summary.seconds = 3.2;
  return summary;
}

TEST(SummaryTest, LineIsStableAndParsable) {
  RunSummary summary = example();
  // The 30 dropped bytes do not show in the line; only the JSON carries them.
  EXPECT_EQ(summary_line(summary),
            "morquill-screen: 2000 frames, 1 bad, 2 partial, 1010000 bytes, 3.20 s, 625.0 frames/s");
  // The leading zeros must survive, as the hash prints as sixteen digits at full width.
  summary.checksum = 0x00ab00000000cdefULL;
  EXPECT_EQ(summary_line(summary),
            "morquill-screen: 2000 frames, 1 bad, 2 partial, 1010000 bytes, 3.20 s, 625.0 frames/s, fnv1a64 00ab00000000cdef");
  summary.picture_checksum = 0xfedcba9876543210ULL;
  EXPECT_EQ(summary_line(summary),
            "morquill-screen: 2000 frames, 1 bad, 2 partial, 1010000 bytes, 3.20 s, 625.0 frames/s, "
            "fnv1a64 00ab00000000cdef, picture fnv1a64 fedcba9876543210");
  // With only the picture checksum left, its part must follow the rate directly, without depending
  // on the other.
  summary.checksum.reset();
  EXPECT_EQ(summary_line(summary),
            "morquill-screen: 2000 frames, 1 bad, 2 partial, 1010000 bytes, 3.20 s, 625.0 frames/s, "
            "picture fnv1a64 fedcba9876543210");
}

TEST(SummaryTest, NoTimeMeansNoRateRatherThanInfinity) {
  // Frames and seconds are both zero here, so a plain division would give 0/0.
  RunSummary summary;
  EXPECT_EQ(summary_line(summary), "morquill-screen: 0 frames, 0 bad, 0 partial, 0 bytes, 0.00 s, 0.0 frames/s");
}

TEST(SummaryTest, OneFrameIsOneFrame) {
  RunSummary summary;
  summary.counts.frames = 1;
  summary.counts.bytes = 505;
  // Only the prefix is compared, which leaves the time and rate out of this check.
  EXPECT_TRUE(summary_line(summary).starts_with("morquill-screen: 1 frame, 0 bad, 0 partial, 505 bytes, "))
      << summary_line(summary);
}

TEST(SummaryTest, Json) {
  RunSummary summary = example();
  summary.checksum = 0x1ULL;
  // An unset picture checksum leaves its key out altogether, and the text ends in a newline.
  EXPECT_EQ(summary_json(summary),
            "{\"frames\": 2000, \"bad\": 1, \"partial\": 2, \"bytes\": 1010000, \"dropped_bytes\": 30, "
            "\"seconds\": 3.200, \"frames_per_second\": 625.000, \"fnv1a64\": \"0000000000000001\"}\n");
  summary.picture_checksum = 0x2ULL;
  EXPECT_EQ(summary_json(summary),
            "{\"frames\": 2000, \"bad\": 1, \"partial\": 2, \"bytes\": 1010000, \"dropped_bytes\": 30, "
            "\"seconds\": 3.200, \"frames_per_second\": 625.000, \"fnv1a64\": \"0000000000000001\", "
            "\"picture_fnv1a64\": \"0000000000000002\"}\n");
}

}  // namespace
}  // namespace morquill
