// Tests the call-time statistics, kept in fixed memory, and the exact form of the summary line that scripts parse.
#include "summary.h"

#include "notice_meaning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

namespace morquill {
namespace {

// Calls go in as listed, so an unsorted case reaches the log unsorted, and an empty list gives the
// summary of a log that never had a call.
CallTimes times_of(const std::vector<double>& call_ms) {
  CallTimeLog log;
  for (const double ms : call_ms) log.add(ms);
  return log.summary();
}

// Mean and maximum are exact; median and p99 come from the histogram's bins,
// within 1/2048 of the exact figure.
void expect_times(const CallTimes& t, const CallTimes& expected) {
  // The allowance is relative, as the bins' error is: about 0.0012 ms at 2.5 ms, but 0.024 ms at
  // 50 ms. The added 1e-12 leaves room for rounding when the exact figure is zero or nearly so.
  auto near = [](double exact) { return exact / 2048 + 1e-12; };
  EXPECT_EQ(t.calls, expected.calls);
  EXPECT_DOUBLE_EQ(t.mean_ms, expected.mean_ms);
  EXPECT_NEAR(t.median_ms, expected.median_ms, near(expected.median_ms));
  EXPECT_NEAR(t.p99_ms, expected.p99_ms, near(expected.p99_ms));
  EXPECT_DOUBLE_EQ(t.max_ms, expected.max_ms);
}

TEST(Summary, CallTimeStatistics) {
  struct Case {
    const char* name;
    std::vector<double> call_ms;
    // Filled in the order calls, mean, median, p99, maximum. The p99 is a call that took place,
    // the one at 99 % of the count rounded up: the 3rd of 3, the 99th of 100, the 990th of 1000.
    CallTimes expected;
  };
  std::vector<double> hundred(100);
  std::iota(hundred.begin(), hundred.end(), 1.0);  // 1 .. 100
  std::vector<double> thousand(1000, 1.0);
  // The slow calls, 50 to 60 ms, sit at 0, 90, .. 900 among the fast ones. Sorted, 989 fast calls
  // come first, so the 990th is the 50 ms one; with one slow call fewer, p99 would drop to 1 ms.
  // The eleven add up to the 605 in the expected mean.
  for (int i = 0; i < 11; ++i) thousand[static_cast<std::size_t>(i * 90)] = 50.0 + i;  // 11 slow calls of 1000
  const Case cases[] = {
      {"none", {}, {0, 0, 0, 0, 0}},
      {"one", {2.5}, {1, 2.5, 2.5, 2.5, 2.5}},
      {"odd count, unsorted", {3, 1, 2}, {3, 2, 2, 3, 3}},
      {"even count takes the middle two", {4, 1, 3, 2}, {4, 2.5, 2.5, 4, 4}},
      {"1 .. 100: p99 is the 99th", hundred, {100, 50.5, 50.5, 99, 100}},
      {"11 slow calls of 1000: p99 is the fastest slow one", thousand, {1000, (989.0 + 605.0) / 1000, 1, 50, 60}},
      {"nanoseconds are counted exactly", {0.000001, 0.000002, 0.000003}, {3, 0.000002, 0.000002, 0.000003, 0.000003}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_times(times_of(c.call_ms), c.expected);
  }
}

// The log takes its memory once: a run of any length keeps the same
// histogram. Long runs of different shapes, against the exact figures of
// the same times sorted.
TEST(Summary, CallTimesOfLongRunsStayWithinTheirBins) {
  struct Case {
    const char* name;
    // Computed from the index alone, so each run of the test sees the same times. The multipliers
    // 7919 and 104729 share no factor with their moduli, so the remainders visit every value once
    // per cycle, in scattered order.
    std::function<double(std::int64_t)> call_ms;  // the i-th call's time
  };
  const Case cases[] = {
      {"fast writes: 20 to 120 us", [](std::int64_t i) { return 0.02 + 0.1 * static_cast<double>((i * 7919) % 1000) / 1000.0; }},
      {"a stalled line: 1 in 50 calls waits its 5 s time-out", [](std::int64_t i) { return i % 50 == 0 ? 5063.0 : 0.05; }},
      {"spread over seven decades", [](std::int64_t i) { return std::pow(10.0, -3 + 7.0 * static_cast<double>((i * 104729) % 100000) / 100000.0); }},
      {"beyond the last bin", [](std::int64_t i) { return i % 3 == 0 ? 200000.0 + static_cast<double>(i) : 1.0; }},
  };
  // Even and a multiple of 100: the exact figures below rely on both, for the two middle calls of
  // the median and for a whole-numbered p99 rank.
  constexpr int kCalls = 1'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallTimeLog log;
    std::vector<double> all(kCalls);
    for (std::int64_t i = 0; i < kCalls; ++i) {
      all[static_cast<std::size_t>(i)] = c.call_ms(i);
      log.add(all[static_cast<std::size_t>(i)]);
    }
    std::vector<double> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    CallTimes exact;
    exact.calls = kCalls;
    exact.median_ms = (sorted[kCalls / 2 - 1] + sorted[kCalls / 2]) / 2;
    // Rank 990,000, at index 989,999. In the stalled-line case 20,000 calls are slow, so the first
    // 980,000 are fast and p99 lands on a 5063 ms one while the median stays at 0.05 ms.
    exact.p99_ms = sorted[kCalls / 100 * 99 - 1];
    exact.max_ms = sorted.back();
    const CallTimes t = log.summary();
    // A million additions gather rounding error, so the mean is compared within a billionth of the
    // longest call, about 0.000005 ms for the stalled line.
    EXPECT_NEAR(t.mean_ms, std::accumulate(all.begin(), all.end(), 0.0) / kCalls, 1e-9 * exact.max_ms);
    // The mean has been checked above with its own allowance. Copying the log's figure here lets
    // the stricter comparison in expect_times pass, leaving it to test the count, median, p99 and
    // maximum.
    exact.mean_ms = t.mean_ms;
    // The case is picked out by its name in the table; renamed there alone, it would go on to the
    // narrow p99 check below. A third of its calls take 200000 ms or more, so its p99 falls among
    // them.
    if (std::string(c.name) == "beyond the last bin") {
      // Past kLongestBinnedMs all share one bin: p99 is only known to lie between it and the maximum.
      EXPECT_GE(t.p99_ms, CallTimeLog::kLongestBinnedMs * (1 - 1.0 / 1024));
      EXPECT_LE(t.p99_ms, exact.max_ms);
      // The maximum has to stay exact even where the bins can no longer tell calls apart.
      EXPECT_DOUBLE_EQ(t.max_ms, exact.max_ms);
      continue;
    }
    expect_times(t, exact);
  }
}

TEST(Summary, LineForm) {
  // One slow call in 2000 moves the mean only to 1.40325, still printed as 1.40, and leaves p99
  // alone; it shows in the maximum.
  std::vector<double> calls(2000, 1.4);
  calls[0] = 7.9;
  const CallTimes many = times_of(calls);
  const CallTimes one_call = times_of({3.0});
  const CallTimes two_calls = times_of(std::vector<double>(2, 0.5));
  // Two notices against one frame not written: the line gives the two counts separately, and
  // carries the texts unchanged, Cyrillic included, with a bar between them.
  const std::string notices[] = {"error: CreateFile", "Не удалось произвести запись в порт"};
  const struct {
    const char* name;
    std::string line;
    // Compared whole, character by character. The rate is frames over seconds, 2000 / 3.2 = 625.0,
    // and the checksum keeps its leading zeros to fill 16 hex digits.
    const char* expected;
  } cases[] = {
      {"many frames: the rate is the driver's", summary_line({2000, 0}, 3.2, many),
       "morquill-send: 2000 frames handed to the driver in 3.20 s, 625.0 frames/s; LCD_SendToGfxMemory ms: "
       "mean 1.40, median 1.40, p99 1.40, max 7.90"},
      // One frame's time is only the period waited after it: no rate.
      {"one frame has no rate", summary_line({1, 0}, 0.1, one_call),
       "morquill-send: 1 frame handed to the driver in 0.10 s; LCD_SendToGfxMemory ms: mean 3.00, median 3.00, "
       "p99 3.00, max 3.00"},
      {"nothing sent", summary_line({0, 0}, 0.5, CallTimes{}), "morquill-send: 0 frames handed to the driver in 0.50 s"},
      {"a write that raised a notice is counted",
       summary_line({1, 1}, 0.1, one_call, std::nullopt, notices),
       "morquill-send: 1 frame handed to the driver, 1 not written, in 0.10 s; LCD_SendToGfxMemory ms: mean 3.00, "
       "median 3.00, p99 3.00, max 3.00; 2 driver notices: error: CreateFile | Не удалось произвести запись в порт"},
      {"checksum", summary_line({2, 0}, 1.0, two_calls, 0x00ab00000000cdefULL),
       "morquill-send: 2 frames handed to the driver in 1.00 s, 2.0 frames/s; LCD_SendToGfxMemory ms: mean 0.50, "
       "median 0.50, p99 0.50, max 0.50; picture fnv1a64 00ab00000000cdef"},
      // Nothing sent is still a checksum (the empty one), so a script always finds the field.
      {"checksum of nothing", summary_line({0, 0}, 0.5, CallTimes{}, 0xcbf29ce484222325ULL),
       "morquill-send: 0 frames handed to the driver in 0.50 s; picture fnv1a64 cbf29ce484222325"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, c.expected) << c.name;
}

// The line's own ceiling, worked out apart: 115200 bits/s over 10 bits a byte and 505 bytes a frame.
TEST(Summary, TheLineCarriesAbout23FramesASecond) { EXPECT_NEAR(kLineFramesPerSecond, 22.81, 0.005); }

TEST(NoticeMeaning, EachDriverTextIsExplainedWithThePort) {
  const struct {
    const char* driver_text;
    const char* relayed;
  } cases[] = {
      {"Не удалось произвести запись в порт", "Не удалось произвести запись в порт (could not write to the port COM99)"},
      {"error: CreateFile", "error: CreateFile (could not open the port COM99)"},
      {"error: GetCommState", "error: GetCommState (could not read the settings of COM99)"},
      {"error: SetCommState", "error: SetCommState (COM99 did not take 115200 8N1)"},
      {"error: GetCommTimeouts", "error: GetCommTimeouts (could not read the time-outs of COM99)"},
      {"error: SetCommTimeouts", "error: SetCommTimeouts (could not set the time-outs of COM99)"},
      {"something new", "something new (port COM99)"},
  };
  // The driver's text stays in front, so it can still be searched for. A text without an
  // explanation of its own gets just the port.
  for (const auto& c : cases) EXPECT_EQ(explained_notice(c.driver_text, "COM99"), c.relayed);
}

TEST(Summary, ResourcesLine) {
  struct Case {
    const char* name;
    // Frame number, whether it was the last, then the memory and handle figures. The largest case
    // catches narrowing: cut to 32 bits, 5000000000 would print as 705032704 and 4294967296 as 0.
    ResourceFigures figures;
    const char* line;
  };
  const Case cases[] = {
      {"after frame 1000", {1000, false, {1572864, 7196672, 0, 0x30}},
       "morquill-send: resources after frame 1000: pagefile 1572864 bytes, working set 7196672 bytes, "
       "handles 0, fresh handle 0x30"},
      {"after the last", {100000, true, {1572864, 7200768, 0, 0x30}},
       "morquill-send: resources after the last frame, 100000: pagefile 1572864 bytes, working set 7200768 bytes, "
       "handles 0, fresh handle 0x30"},
      {"beyond 32 bits of memory", {5, true, {5000000000ULL, 4294967296ULL, 4000000000U, 0xfffffffcU}},
       "morquill-send: resources after the last frame, 5: pagefile 5000000000 bytes, working set 4294967296 bytes, "
       "handles 4000000000, fresh handle 0xfffffffc"},
  };
  for (const Case& c : cases) EXPECT_EQ(resources_line(c.figures), c.line) << c.name;
}

TEST(Summary, LineParsesWithOnePattern) {
  const std::regex form(
      R"(morquill-send: (\d+) frames? handed to the driver in ([0-9.]+) s, ([0-9.]+) frames/s; LCD_SendToGfxMemory ms: )"
      R"(mean ([0-9.]+), median ([0-9.]+), p99 ([0-9.]+), max ([0-9.]+))");
  // Starts at two frames because the pattern requires a rate, which a single frame's line leaves
  // out.
  for (const std::int64_t frames : {std::int64_t{2}, std::int64_t{84}, std::int64_t{123456}}) {
    const std::vector<double> calls(static_cast<std::size_t>(frames), 0.25);
    const std::string line = summary_line({frames, 0}, 12.5, times_of(calls));
    // regex_match must consume the entire line, so an unexpected ending fails as surely as a
    // changed field.
    EXPECT_TRUE(std::regex_match(line, form)) << line;
  }
}

TEST(Summary, ProgressLine) {
  EXPECT_EQ(progress_line(42, 840, 4.2), "morquill-send: 42/840 frames, 4.2 s, 10.0 frames/s");
  // A total of 0 means no known end, so the "/840" part is dropped while the rate, 42 / 4.2,
  // stays.
  EXPECT_EQ(progress_line(42, 0, 4.2), "morquill-send: 42 frames, 4.2 s, 10.0 frames/s");
  // No time has passed yet: the rate is given as 0.0 instead of dividing by zero.
  EXPECT_EQ(progress_line(0, 10, 0.0), "morquill-send: 0/10 frames, 0.0 s, 0.0 frames/s");
}

}  // namespace
}  // namespace morquill
