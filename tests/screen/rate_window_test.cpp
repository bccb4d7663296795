// The live view's rate follows the line within a second, both ways.
#include "rate_window.h"

#include <gtest/gtest.h>

namespace morquill {
namespace {

TEST(RateWindow, CountsTheLastSecondOnly) {
  RateWindow rate;
  rate.start(0);
  // 20 frames a second for three seconds, then nothing.
  for (std::int64_t at_ms = 50; at_ms <= 3000; at_ms += 50) rate.add_frame(at_ms * kNsPerMs);
  const struct {
    std::int64_t now_ms;
    double fps;
  } cases[] = {
      {3000, 20.0},  // steady: the last second holds 20
      {3500, 10.0},  // half a second after the last frame, half the window is empty
      {4000, 0.0},   // a second after: nothing
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(rate.frames_per_second(c.now_ms * kNsPerMs), c.fps) << "at " << c.now_ms << " ms";
  }
}

TEST(RateWindow, TheFirstSecondCountsFromTheStartButNotFromAMoment) {
  RateWindow rate;
  rate.start(1000 * kNsPerMs);
  for (std::int64_t at_ms = 1050; at_ms <= 1500; at_ms += 50) rate.add_frame(at_ms * kNsPerMs);
  EXPECT_DOUBLE_EQ(rate.frames_per_second(1500 * kNsPerMs), 20.0);  // 10 frames in half a second
  RateWindow first;
  first.start(0);
  first.add_frame(5 * kNsPerMs);
  EXPECT_DOUBLE_EQ(first.frames_per_second(5 * kNsPerMs), 4.0);  // a quarter second at least, not 200 a second
}

}  // namespace
}  // namespace morquill
