// The board's waves as a VCD file.
#include "waves.h"

#include <algorithm>
#include <cstdio>

namespace morquill::board {

void Waves::record(std::int64_t time_ns, Signal signal, bool level) {
  if (!recording_ || level_[signal] == static_cast<std::int8_t>(level)) return;
  level_[signal] = static_cast<std::int8_t>(level);
  changes_.push_back({time_ns, signal, level});
}

bool Waves::write_vcd(const std::string& path, std::string& error) const {
  static constexpr const char* kNames[kSignals] = {"RES", "SCE", "DC", "SCLK", "SDIN", "RX"};
  std::vector<Change> changes = changes_;
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.time_ns < b.time_ns; });
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  std::fprintf(file, "$timescale 1ns $end\n$scope module board $end\n");
  for (int i = 0; i < kSignals; ++i) std::fprintf(file, "$var wire 1 %c %s $end\n", '!' + i, kNames[i]);
  // Before anything was recorded: the line idles high, the SPI pins low, the control pins high.
  std::fprintf(file, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  for (int i = 0; i < kSignals; ++i) std::fprintf(file, "%d%c\n", i == kSclk || i == kSdin ? 0 : 1, '!' + i);
  std::fprintf(file, "$end\n");
  std::int64_t at = -1;
  for (const Change& c : changes) {
    // Changes before power-up (a byte's start bit, say) are drawn at 0.
    if (c.time_ns != at) {
      at = std::max<std::int64_t>(c.time_ns, 0);
      std::fprintf(file, "#%lld\n", static_cast<long long>(at));
    }
    std::fprintf(file, "%d%c\n", c.level ? 1 : 0, '!' + c.signal);
  }
  if (std::fclose(file) != 0) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace morquill::board
