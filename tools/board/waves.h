// The board's waves: RES, SCE, D/C, SCLK, SDIN and the line (RX) as they
// change, written as a VCD file (GTKWave) in simulated nanoseconds, so that a
// failing case leaves something to look at. No platform code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morquill::board {

class Waves {
 public:
  enum Signal : std::uint8_t { kRes, kSce, kDc, kSclk, kSdin, kRx, kSignals };

  // Nothing is recorded before this.
  void start() { recording_ = true; }
  bool recording() const { return recording_; }
  // A signal's level from `time_ns` on; a level it already has is no change.
  // Each signal's changes come in time order, the signals' among each other need not.
  void record(std::int64_t time_ns, Signal signal, bool level);
  // False with a one-line reason in `error`.
  bool write_vcd(const std::string& path, std::string& error) const;

 private:
  struct Change {
    std::int64_t time_ns;
    Signal signal;
    bool level;
  };
  bool recording_ = false;
  std::vector<Change> changes_;
  std::int8_t level_[kSignals] = {-1, -1, -1, -1, -1, -1};
};

}  // namespace morquill::board
