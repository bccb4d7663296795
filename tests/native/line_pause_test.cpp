// When the driver lets the line fall silent, on a simulated host and clock:
// hosts at many rates, the clock read in the steps Windows' tick count moves
// in, at every phase of those steps.
#include "line_pause.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace morquill {
namespace {

// Written out independently of the driver's constants: a frame is 505 bytes
// of 10 bits at 115200 baud.
constexpr std::int64_t kFrameLineNs = 43'836'806;
constexpr std::int64_t kMs = 1'000'000;

struct Host {
  const char* name;
  std::int64_t interval_ns;  // from one frame's hand-over to the next; 0: as soon as the call returns
  std::int64_t write_ns;     // what a frame's write takes
  bool pauses;               // whether the line is to be made silent
};

// A clock read as GetTickCount64 is: whole ms that move in steps of `step_ns`.
struct Clock {
  std::int64_t step_ns;
  std::int64_t phase_ns;
  std::uint64_t read(std::int64_t t_ns) const {
    const std::int64_t steps = (t_ns + phase_ns) / step_ns;
    return static_cast<std::uint64_t>(steps * step_ns / kMs);
  }
};

struct Pauses {
  std::vector<std::int64_t> pauses_ns;  // when each pause began
};

// `seconds` of a host on a line whose pause takes kAdapterDrainMs, as the driver's does.
Pauses run(const Host& host, const Clock& clock, int seconds, LinePause& pause, std::int64_t t_ns = 0) {
  Pauses result;
  const std::int64_t end_ns = t_ns + seconds * 1000 * kMs;
  std::int64_t next_ns = t_ns;
  while (next_ns < end_ns) {
    t_ns = next_ns;
    const std::int64_t handed_ns = t_ns;
    if (pause.due(clock.read(t_ns))) {
      result.pauses_ns.push_back(t_ns);
      t_ns += kAdapterDrainMs * kMs;
      pause.paused(clock.read(t_ns));
    }
    t_ns += host.write_ns;
    next_ns = host.interval_ns == 0 ? t_ns : std::max(t_ns, handed_ns + host.interval_ns);
  }
  return result;
}

constexpr std::int64_t per_second(double frames) { return static_cast<std::int64_t>(1e9 / frames); }

const Host kHosts[] = {
    {"back_to_back", 0, kFrameLineNs, true},
    {"into_a_deep_queue_at_30_per_s", per_second(30), 0, true},
    {"into_a_deep_queue_as_fast_as_it_can", 0, 2 * kMs, true},
    {"at_21.8_per_s", per_second(21.8), kFrameLineNs, false},
    {"at_20_per_s", per_second(20), kFrameLineNs, false},
    {"at_15_per_s", per_second(15), kFrameLineNs, false},
    {"at_21.8_per_s_into_a_deep_queue", per_second(21.8), 0, false},
    {"at_1_per_s", per_second(1), kFrameLineNs, false},
};

// Exact, Windows' default tick (64 per second), and a clock that moves in 16 ms.
const std::int64_t kClockSteps[] = {kMs, 15'625'000, 16 * kMs};

TEST(LinePause, ASecondOfCloseFramesGetsOnePauseAndSlowerHostsNone) {
  for (const Host& host : kHosts) {
    for (const std::int64_t step_ns : kClockSteps) {
      for (std::int64_t phase_ns = 0; phase_ns < step_ns; phase_ns += step_ns / 8) {
        SCOPED_TRACE(std::string(host.name) + ", clock steps of " + std::to_string(step_ns) +
                     " ns, phase " + std::to_string(phase_ns));
        LinePause pause;
        const Pauses r = run(host, Clock{step_ns, phase_ns}, 20, pause);
        if (!host.pauses) {
          EXPECT_TRUE(r.pauses_ns.empty()) << "first pause at " << r.pauses_ns.front() / kMs << " ms";
          continue;
        }
        ASSERT_FALSE(r.pauses_ns.empty());
        // After a whole second of close frames, within a frame and a clock step of it.
        const std::int64_t frame_ns = host.interval_ns == 0 ? host.write_ns : host.interval_ns;
        const std::int64_t latest_ns = 1000 * kMs + frame_ns + 2 * step_ns;
        EXPECT_GE(r.pauses_ns.front(), 1000 * kMs - step_ns);
        EXPECT_LE(r.pauses_ns.front(), latest_ns);
        for (std::size_t i = 1; i < r.pauses_ns.size(); ++i) {
          const std::int64_t apart_ns = r.pauses_ns[i] - r.pauses_ns[i - 1] - kAdapterDrainMs * kMs;
          EXPECT_GE(apart_ns, 1000 * kMs - step_ns) << "pause " << i;
          EXPECT_LE(apart_ns, latest_ns) << "pause " << i;
        }
      }
    }
  }
}

TEST(LinePause, AHostThatTurnsFastIsPausedWithinASecondAndOneThatSlowsDownIsLeftAlone) {
  const Host slow = {"at_15_per_s", per_second(15), kFrameLineNs, false};
  const Host fast = {"back_to_back", 0, kFrameLineNs, true};
  const Clock clock{15'625'000, 0};
  LinePause pause;
  std::int64_t t_ns = 0;
  Pauses r = run(slow, clock, 5, pause, t_ns);
  EXPECT_TRUE(r.pauses_ns.empty());
  t_ns += 5000 * kMs;
  r = run(fast, clock, 5, pause, t_ns);
  ASSERT_FALSE(r.pauses_ns.empty());
  EXPECT_LE(r.pauses_ns.front() - t_ns, 1000 * kMs + kFrameLineNs + 2 * clock.step_ns);
  t_ns += 5000 * kMs;
  r = run(slow, clock, 5, pause, t_ns);
  // The second before the change was close: one last pause may still be due at once.
  for (const std::int64_t at_ns : r.pauses_ns) EXPECT_LT(at_ns - t_ns, 1000 * kMs);
  EXPECT_LE(r.pauses_ns.size(), 1u);
}

TEST(LinePause, FramesAllAtOneTimeOrOnAClockSetBackAreNotASecond) {
  LinePause pause;
  // Many frames at one reading, then one a second later: the second between was quiet.
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(pause.due(5000));
  EXPECT_FALSE(pause.due(6000));
  // A clock set back starts afresh: a second of close frames is due from there.
  const Host fast = {"back_to_back", 0, kFrameLineNs, true};
  const Pauses r = run(fast, Clock{kMs, 0}, 3, pause, 100 * kMs);
  ASSERT_FALSE(r.pauses_ns.empty());
  EXPECT_GE(r.pauses_ns.front(), 1100 * kMs);
}

}  // namespace
}  // namespace morquill
