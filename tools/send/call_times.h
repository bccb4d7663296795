// The statistics of LCD_SendToGfxMemory's call times over a run of any
// length, in memory fixed at the start: a histogram, not a log of every call.
// No platform code.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace morquill {

struct CallTimes {
  std::int64_t calls = 0;
  double mean_ms = 0;
  double median_ms = 0;  // of an even count, the mean of the middle two
  double p99_ms = 0;     // nearest rank: the smallest time that at least 99 % of the calls took no longer than
  double max_ms = 0;
};

// Mean, minimum and maximum are exact. Median and p99 come from bins 1/1024
// of their octave wide (times under 2.048 us in whole nanoseconds), each
// counted at its middle and held within the exact minimum and maximum: off by
// at most 1/2048 of the time, so 0.05 %. Times beyond kLongestBinnedMs share
// the last bin.
class CallTimeLog {
 public:
  static constexpr double kLongestBinnedMs = 137438.953472;  // 2^37 ns

  CallTimeLog();
  void add(double call_ms);  // negative or NaN counts as 0
  // All zero for no calls.
  CallTimes summary() const;

 private:
  static constexpr int kExactBits = 11;  // 0 .. 2047 ns, a bin each
  static constexpr int kSubBits = 10;    // bins per octave above
  static constexpr int kTopBit = 37;
  static constexpr int kBins = (1 << kExactBits) + (kTopBit - kExactBits) * (1 << kSubBits);

  static int bin_of(std::uint64_t ns);
  static double middle_ms(int bin);
  double time_at_rank(std::int64_t rank) const;  // 1-based, in call-time order

  std::unique_ptr<std::array<std::uint64_t, kBins>> bins_;  // allocated once, filled zero
  std::int64_t calls_ = 0;
  double sum_ms_ = 0;
  double min_ms_ = 0;
  double max_ms_ = 0;
};

}  // namespace morquill
