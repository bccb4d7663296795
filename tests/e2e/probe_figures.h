// The figures file that the end-to-end tests' Windows helpers (the probe
// driver and the WriteFile floor) write and the native test reads: one record
// a line, a word and then whole numbers.
//   calls N                   calls made (or writes, for the floor)
//   resources F P W H V       after call F: PagefileUsage P and working set W
//                             in bytes, H handles, V the value a fresh handle got
//   call_ns T                 one a call, in order: its time in nanoseconds
// No platform code: both builds include it.
#pragma once

#include <cstddef>

#include "process_resources.h"

namespace morquill::e2e {

inline constexpr char kCallsWord[] = "calls";
inline constexpr char kResourcesWord[] = "resources";
inline constexpr char kCallTimeWord[] = "call_ns";

// The environment variable that names the file (a Windows path) for the probe.
inline constexpr char kProbeFiguresVariable[] = "MORQUILL_PROBE_FIGURES";

// Late enough that the run has settled (buffers allocated, the port open), so
// later growth is a leak.
inline constexpr unsigned long long kResourceCheckCall = 1000;

// One resources record.
struct Resources {
  unsigned long long after_call = 0;
  ProcessResources process;
};

// Call times kept; later calls are counted but not timed. Enough for the soak.
inline constexpr std::size_t kMaxCallTimes = std::size_t{1} << 17;

}  // namespace morquill::e2e
