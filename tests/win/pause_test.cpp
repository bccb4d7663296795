// The pause the driver leaves on a line that frames keep busy, timed on the
// spies' own clock and line: hosts at several rates, lines whose writes take
// a frame's time or return at once into a queue, queues that cannot be read
// or never empty. Every frame must still go out whole and in order, and each
// call return when its write does.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "frame_cases.h"
#include "spied_driver.h"

namespace morquill::test {
namespace {

// Written out independently of the driver: a frame is 505 bytes of 10 bits
// at 115200 baud, 43.84 ms, 22.81 frames a second.
constexpr double kLineFramesPerS = 115200.0 / 10 / 505;
// A CP2102 still holds up to 640 bytes once the port's queue is empty; the
// line is silent only after those, and the display needs 0.5 ms of it.
constexpr ULONGLONG kAdapterBufferUs = 640ull * 10 * 1'000'000 / 115200;
constexpr ULONGLONG kLeastSilenceUs = 500;

constexpr ULONGLONG kRunUs = 10'000'000;

struct PauseCase {
  const char* name;
  double host_per_s;  // 0: the next frame as soon as the call returns
  SpiedLine line;
  std::set<std::string> failing;
  bool pauses;           // some calls wait before their write
  bool silent;           // and the line is then quiet long enough for the display
  ULONGLONG most_added_ms;  // the longest a call may wait before its write
};

// A line whose writes return at once while `bytes` or fewer are queued.
SpiedLine with_queue(DWORD bytes) {
  SpiedLine line;
  line.queue_bytes = bytes;
  return line;
}

// A line whose queue count stays at `bytes`.
SpiedLine count_stuck_at(DWORD bytes) {
  SpiedLine line;
  line.reported_queue_bytes = bytes;
  return line;
}

const PauseCase kCases[] = {
    // The target: at most 100 ms beyond the line's time.
    {"back_to_back_writes_take_a_frame", 0, SpiedLine{}, {}, true, true, 100},
    // The wait for a full queue (1024 bytes, 89 ms), then the adapter's.
    {"back_to_back_into_a_queue", 0, with_queue(1024), {}, true, true, 170},
    // Not told what is queued: the adapter's wait alone.
    {"back_to_back_queue_unreadable", 0, SpiedLine{}, {"ClearCommError"}, true, true, 100},
    // A queue that never empties (flow control held): the wait gives up
    // after a full queue's time.
    {"back_to_back_queue_never_empties", 0, count_stuck_at(1024), {}, true, false, 120},
    {"host_at_15_per_s", 15, SpiedLine{}, {}, false, false, 0},
    {"host_at_21_8_per_s", 21.8, SpiedLine{}, {}, false, false, 0},
    {"host_at_15_per_s_into_a_queue", 15, with_queue(1024), {}, false, false, 0},
};

// Failure messages name the row rather than dump its bytes.
void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class PauseTest : public SpiedDriverTest, public ::testing::WithParamInterface<PauseCase> {};

void set_clock_us(ULONGLONG us) {
  const std::lock_guard<std::mutex> guard(spy_lock());
  spy().clock_ms = us / 1000;
  spy().clock_part_us = us % 1000;
}

TEST_P(PauseTest, OnceASecondWhenFramesComeBackToBackAndNeverForASlowerHost) {
  const PauseCase& c = GetParam();
  const ULONGLONG start_us = 5'000'000'000ull;
  set_clock_us(start_us);
  // A handle that is no port (an event, the driver's to close): its
  // configuration fails (the notices return at once), and its writes go to
  // the spied line.
  spy().create_file_gives = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  driver_->open("COM3");
  spy().line = c.line;
  spy().fail = c.failing;
  const std::size_t notices_at_open = spy().notices.size();

  struct Call {
    ULONGLONG began_us, ended_us;
  };
  std::vector<Call> calls;
  std::vector<std::uint8_t> frames_sent;
  for (ULONGLONG t_us = start_us; t_us < start_us + kRunUs;) {
    const std::vector<std::uint8_t> picture = random_block(static_cast<std::uint32_t>(calls.size()));
    const std::vector<std::uint8_t> frame = reference_frame(picture);
    frames_sent.insert(frames_sent.end(), frame.begin(), frame.end());
    const ULONGLONG began_us = spied_clock_us();
    driver_->send(picture.data());
    calls.push_back({began_us, spied_clock_us()});
    t_us = calls.back().ended_us;
    // A host on a timer: the next frame when it is due, if the call was quicker.
    if (c.host_per_s > 0) {
      const ULONGLONG due_us = began_us + static_cast<ULONGLONG>(1e6 / c.host_per_s);
      if (due_us > t_us) set_clock_us(t_us = due_us);
    }
  }

  // Every frame whole, in order, none dropped; each call returns with its write.
  const std::vector<WriteCall>& writes = spy().writes;
  ASSERT_EQ(writes.size(), calls.size());
  std::vector<std::uint8_t> frames_written;
  for (const WriteCall& w : writes) {
    EXPECT_TRUE(w.result);
    frames_written.insert(frames_written.end(), w.bytes.begin(), w.bytes.end());
  }
  EXPECT_TRUE(same_bytes(frames_written, frames_sent));
  EXPECT_EQ(spy().notices.size(), notices_at_open) << "no write notice";

  std::vector<ULONGLONG> paused_at_us;
  ULONGLONG most_added_us = 0;
  ULONGLONG least_quiet_us = ~0ull;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].ended_us, writes[i].ended_us) << "call " << i << " went on after its write";
    const ULONGLONG added_us = writes[i].began_us - calls[i].began_us;
    if (added_us == 0) continue;
    paused_at_us.push_back(calls[i].began_us);
    if (added_us > most_added_us) most_added_us = added_us;
    if (writes[i].quiet_us < least_quiet_us) least_quiet_us = writes[i].quiet_us;
  }
  const double seconds = static_cast<double>(calls.back().ended_us - calls.front().began_us) / 1e6;
  const double rate = static_cast<double>(calls.size()) / seconds;
  if (paused_at_us.empty()) {
    std::printf("figure: pause, %s: %.2f frames/s (%.1f %% of the line's %.2f), no pause in %.1f s\n",
                c.name, rate, 100 * rate / kLineFramesPerS, kLineFramesPerS, seconds);
  } else {
    char quiet[64] = "";
    if (c.silent) {
      std::snprintf(quiet, sizeof quiet, ", line then quiet at least %.1f ms",
                    static_cast<double>(least_quiet_us) / 1000);
    }
    std::printf("figure: pause, %s: %.2f frames/s (%.1f %% of the line's %.2f), %zu pauses in %.1f s, "
                "longest %.1f ms beyond the write%s\n",
                c.name, rate, 100 * rate / kLineFramesPerS, kLineFramesPerS, paused_at_us.size(), seconds,
                static_cast<double>(most_added_us) / 1000, quiet);
  }

  if (!c.pauses) {
    EXPECT_TRUE(paused_at_us.empty()) << "first at " << (paused_at_us.front() - start_us) / 1000 << " ms";
    EXPECT_EQ(spy().count("Sleep"), 0);
    EXPECT_EQ(spy().count("ClearCommError"), 0);
    return;
  }
  // About once a second: never closer, and never more than two frames later.
  ASSERT_GE(paused_at_us.size(), 8u);
  const ULONGLONG frame_us = static_cast<ULONGLONG>(1e6 / kLineFramesPerS);
  EXPECT_LE(paused_at_us.front() - start_us, 1'000'000 + 2 * frame_us);
  for (std::size_t i = 1; i < paused_at_us.size(); ++i) {
    const ULONGLONG apart_us = paused_at_us[i] - paused_at_us[i - 1];
    EXPECT_GE(apart_us, 1'000'000u) << "pause " << i;
    EXPECT_LE(apart_us, 1'000'000 + most_added_us + 2 * frame_us) << "pause " << i;
  }
  EXPECT_LE(most_added_us, c.most_added_ms * 1000);
  EXPECT_GE(rate, 0.9 * kLineFramesPerS);
  if (c.silent) {
    EXPECT_GE(least_quiet_us, kAdapterBufferUs + kLeastSilenceUs);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, PauseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PauseCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace morquill::test
