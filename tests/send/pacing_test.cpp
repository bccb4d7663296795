// A run's frame count and its wait slices at the ends of their ranges, where
// a plain product or conversion would overflow.
#include "pacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morquill {
namespace {

// The result is per_pass times repeat, with 0 when there is no end or nothing to send, and no
// value when the count is refused. The limit is 10^18, well inside 64 bits: 10^9 x 10^9 is
// accepted, while 1,000,000,001 x 10^9 is refused although it would fit.
TEST(Pacing, RunFramesRefusesWhatWouldOverflow) {
  struct Case {
    const char* name;
    std::int64_t per_pass, repeat;
    std::optional<std::int64_t> frames;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {"one pass", 86, 1, 86},
      {"until interrupted", 86, 0, 0},
      {"nothing a pass", 0, 1'000'000'000, 0},
      {"the largest counts the options take", 1'000'000'000, 1'000'000'000, 1'000'000'000'000'000'000},
      {"just beyond the limit", 1'000'000'001, 1'000'000'000, std::nullopt},
      {"ten patterns of the most frames, the most passes", 10'000'000'000, 1'000'000'000, std::nullopt},
      {"a product past 64 bits", kMax / 2, 3, std::nullopt},
      {"the largest of both", kMax, kMax, std::nullopt},
      {"a negative count", -1, 5, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(run_frames(c.per_pass, c.repeat), c.frames) << c.name;
}

// Fractions of a millisecond are dropped, so 0.0004 s gives 0. The cap has to come before the
// conversion to an integer: 5e6 s is 5e9 ms, above the 4,294,967,295 that 32 bits hold, and
// converting an out-of-range double or a NaN is undefined in C++.
TEST(Pacing, WaitSlicesAreAlwaysATimeOutTheSystemTakes) {
  struct Case {
    const char* name;
    double wait_s;
    std::uint32_t ms;
  };
  const Case cases[] = {
      {"a frame period", 0.099, 99},
      {"under a millisecond", 0.0004, 0},
      {"nothing", 0.0, 0},
      {"overdue", -3.0, 0},
      {"an hour", 3600.0, kMaxWaitSliceMs},
      {"a day", 86400.0, kMaxWaitSliceMs},
      {"beyond 32 bits of milliseconds", 5e6, kMaxWaitSliceMs},
      {"the period of a rate of 1e-300", 1e300, kMaxWaitSliceMs},
      {"infinity", std::numeric_limits<double>::infinity(), kMaxWaitSliceMs},
      {"minus infinity", -std::numeric_limits<double>::infinity(), 0},
      {"NaN", std::nan(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(wait_slice_ms(c.wait_s), c.ms) << c.name;
}

}  // namespace
}  // namespace morquill
