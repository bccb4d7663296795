// A log-linear histogram of call times: whole nanoseconds, 1024 bins an octave.
#include "call_times.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace morquill {

// Call times are tallied into a fixed array of bins, with the count, sum, minimum and maximum kept
// beside it. add() finds the bin through bin_of(); summary() walks the bins by rank and turns one
// back into a time through middle_ms(). Those two mappings mirror each other, so they must change
// together.
CallTimeLog::CallTimeLog() : bins_(std::make_unique<std::array<std::uint64_t, kBins>>()) {}

int CallTimeLog::bin_of(std::uint64_t ns) {
  // Without this cap, 2^37 ns would land on index kBins, one past the end.
  ns = std::min<std::uint64_t>(ns, (std::uint64_t{1} << kTopBit) - 1);
  if (ns < (std::uint64_t{1} << kExactBits)) return static_cast<int>(ns);
  // ns lies in [2^(octave + kSubBits), 2^(octave + kSubBits + 1)), in bins 2^octave wide.
  const int octave = static_cast<int>(std::bit_width(ns)) - 1 - kSubBits;
  // 5000 ns has bit width 13, so octave 2 and sub 1250 - 1024 = 226: bin 2048 + 1024 + 226 = 3298.
  const auto sub = static_cast<int>((ns >> octave) - (std::uint64_t{1} << kSubBits));
  return (1 << kExactBits) + (octave - 1) * (1 << kSubBits) + sub;
}

double CallTimeLog::middle_ms(int bin) {
  if (bin < (1 << kExactBits)) return bin / 1e6;
  const int above = bin - (1 << kExactBits);
  const int octave = above / (1 << kSubBits) + 1;
  const std::uint64_t lowest_ns = (std::uint64_t{1} << kSubBits | static_cast<std::uint64_t>(above % (1 << kSubBits)))
                                  << octave;
  const double width_ns = static_cast<double>(std::uint64_t{1} << octave);
  // Bin 3298 holds 5000 to 5003 ns, so its middle is 5001.5 ns.
  return (static_cast<double>(lowest_ns) + (width_ns - 1) / 2) / 1e6;
}

void CallTimeLog::add(double call_ms) {
  if (!(call_ms > 0)) call_ms = 0;  // NaN too
  // Capped before llround(), which could not represent an infinite or huge value; the minimum,
  // maximum and sum below take the uncapped time.
  const double ns = std::min(call_ms * 1e6, kLongestBinnedMs * 1e6);
  ++(*bins_)[static_cast<std::size_t>(bin_of(static_cast<std::uint64_t>(std::llround(ns))))];
  min_ms_ = calls_ == 0 ? call_ms : std::min(min_ms_, call_ms);
  max_ms_ = calls_ == 0 ? call_ms : std::max(max_ms_, call_ms);
  sum_ms_ += call_ms;
  ++calls_;
}

double CallTimeLog::time_at_rank(std::int64_t rank) const {
  std::uint64_t seen = 0;
  for (int bin = 0; bin < kBins; ++bin) {
    seen += (*bins_)[static_cast<std::size_t>(bin)];
    if (seen >= static_cast<std::uint64_t>(rank)) return std::clamp(middle_ms(bin), min_ms_, max_ms_);
  }
  return max_ms_;
}

CallTimes CallTimeLog::summary() const {
  CallTimes times;
  if (calls_ == 0) return times;
  const std::int64_t n = calls_;
  times.calls = n;
  times.mean_ms = sum_ms_ / static_cast<double>(n);
  times.median_ms = n % 2 == 1 ? time_at_rank(n / 2 + 1) : (time_at_rank(n / 2) + time_at_rank(n / 2 + 1)) / 2;
  // ceil(0.99 n), in integers: n - floor(n / 100).
  times.p99_ms = time_at_rank(n - n / 100);
  times.max_ms = max_ms_;
  return times;
}

}  // namespace morquill
