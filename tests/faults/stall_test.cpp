// The display stops reading, so the line fills and every write runs into its
// time-out: the host must still get each call back within that bound, see one
// notice per stall, and have frames flow again once the display reads.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"

namespace morquill::test {
namespace {

// The driver's write time-outs for one frame: 10 ms per byte plus 10 ms.
constexpr double kStalledWriteMs = 10.0 * kOracleFrameBytes + 10.0;
constexpr double kSlackMs = 3000.0;
// Giving up well before that means time-outs other than the driver's, which a real
// 115200 baud line needs so that it is not cut short while still sending.
constexpr double kEarliestGiveUpMs = kStalledWriteMs - 1000.0;
constexpr double kQuickWriteMs = 1000.0;
constexpr DWORD kHangMs = 20000;  // a host call not back by then hangs
// Each costs a full time-out; two show that the second of a run stays silent.
constexpr int kStalledWritesPerStall = 2;
constexpr int kStalls = 2;
// A call that waits for no write takes well under a millisecond.
constexpr double kPromptCallMs = 500.0;
// Linux ptys and socat hold some 40 KB; a line that has not pushed back after
// half a megabyte drops what nobody reads.
constexpr int kMaxFillFrames = 1000;

struct Sent {
  Bytes frame;
  double ms;
  BOOL ok;
  DWORD written;
};

// The driver loaded and the peer's end of the line open; skipped with no line.
class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test_port().empty() || test_peer().empty()) {
      GTEST_SKIP() << "no virtual serial line: set MORQUILL_TEST_PORT and MORQUILL_TEST_PEER to the "
                      "two COM names of a null-modem pair (fault_line.sh does so under Wine)";
    }
    const std::string why = driver_.load();
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_TRUE(peer_.open(test_peer())) << "cannot open the peer " << test_peer();
  }

  SpiedDriver driver_;
  PeerPort peer_;
};

class StallTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    driver_->open(test_port().c_str());
    ASSERT_FALSE(spy().create_file.empty());
    ASSERT_NE(spy().create_file[0].result, INVALID_HANDLE_VALUE) << "cannot open " << test_port();
    ASSERT_TRUE(spy().notices.empty()) << describe(notice_texts());
  }

  const Sent& send() {
    const Bytes pixels = random_block(next_seed_++);
    const std::size_t writes = spy().writes.size();
    const TimedSend timed = send_within(driver_.get(), pixels, kHangMs);
    Sent sent{reference_frame(pixels), timed.ms, FALSE, 0};
    if (spy().writes.size() == writes + 1) {
      sent.ok = spy().writes.back().result;
      sent.written = spy().writes.back().written;
    } else {
      ADD_FAILURE() << "one picture made " << spy().writes.size() - writes << " writes";
    }
    unread_.push_back(std::move(sent));
    return unread_.back();
  }

  static bool whole(const Sent& s) { return s.ok && s.written == kOracleFrameBytes; }

  // Sends new pictures, nobody reading, until a write comes back short.
  // Returns how many went through whole before it, or -1 if none did.
  int fill_until_stalled() {
    for (int i = 0; i < kMaxFillFrames; ++i) {
      const Sent& s = send();
      if (!whole(s)) return i;
      EXPECT_LT(s.ms, kQuickWriteMs) << "a write that went through whole, frame " << i;
    }
    return -1;
  }

  // Reads the line dry: it must hold exactly the bytes each write reported
  // written, in order, since the last read. Nothing lost, nothing doubled.
  void expect_line_holds_what_was_written() {
    Bytes expected;
    for (const Sent& s : unread_) {
      const std::size_t n = s.ok ? std::min<std::size_t>(s.written, s.frame.size()) : 0;
      expected.insert(expected.end(), s.frame.begin(), s.frame.begin() + static_cast<long>(n));
    }
    EXPECT_TRUE(same_bytes(peer_.drain(200), expected))
        << "what the line held against what the writes reported written";
    unread_.clear();
  }

  std::vector<Sent> unread_;  // every frame sent since the peer last read
  std::uint32_t next_seed_ = 1;
};

TEST_F(StallTest, OneNoticePerStallBoundedWritesAndRecovery) {
  std::string figure = "figure: stalled:";
  for (int stall = 1; stall <= kStalls; ++stall) {
    SCOPED_TRACE("stall " + std::to_string(stall));
    const int whole_frames = fill_until_stalled();
    if (whole_frames < 0) {
      if (under_wine()) FAIL() << "the line never filled after " << kMaxFillFrames << " frames";
      GTEST_SKIP() << "the far end never pushed back after " << kMaxFillFrames
                   << " frames: a line without flow control drops what nobody reads";
    }
    for (int k = 1; k < kStalledWritesPerStall; ++k) send();

    char part[160];
    std::snprintf(part, sizeof part, " stall %d after %d whole frames:", stall, whole_frames);
    figure += part;
    for (std::size_t i = unread_.size() - kStalledWritesPerStall; i < unread_.size(); ++i) {
      const Sent& s = unread_[i];
      EXPECT_FALSE(whole(s)) << "a write into a full line went through";
      EXPECT_GE(s.ms, kEarliestGiveUpMs) << "the write gave up early: time-outs shorter than "
                                         << kStalledWriteMs << " ms for a frame";
      EXPECT_LE(s.ms, kStalledWriteMs + kSlackMs) << "the write outlasted its time-out";
      std::snprintf(part, sizeof part, " %.0f ms (%s, %lu of %u bytes)", s.ms,
                    s.ok ? "TRUE" : "FALSE", static_cast<unsigned long>(s.written),
                    static_cast<unsigned>(kOracleFrameBytes));
      figure += part;
    }
    EXPECT_EQ(spy().notices.size(), static_cast<std::size_t>(stall))
        << "one notice per stall, got " << describe(notice_texts());

    // The display reads again: what was written is there, and frames flow.
    expect_line_holds_what_was_written();
    const std::size_t notices_before = spy().notices.size();
    const Sent& fresh = send();
    EXPECT_TRUE(whole(fresh)) << "the first write after reading again, " << fresh.written << " bytes";
    EXPECT_LT(fresh.ms, kQuickWriteMs);
    const bool intact = same_bytes(peer_.read(kOracleFrameBytes), fresh.frame);
    EXPECT_TRUE(intact) << "the first frame after reading again did not arrive whole";
    unread_.clear();
    EXPECT_EQ(spy().notices.size(), notices_before) << "a write that went through raised a notice";
    figure += intact ? ", then a frame intact;" : ", then no frame;";
  }
  EXPECT_TRUE(notices_are(std::vector<std::wstring>(kStalls, kWriteFailed)));
  std::printf("%s %u notices (bound %.0f ms + %.0f ms slack)\n", figure.c_str(),
              static_cast<unsigned>(spy().notices.size()), kStalledWriteMs, kSlackMs);
}


// Host threads on a line whose display stopped reading. A call waits for
// another thread's write at most as long as that write may take with the
// time-outs in force; a write stuck past it (the port refused its time-outs)
// holds up nobody, and calls that change nothing wait for nobody at all.
class StalledThreadsTest : public LineTest {
 protected:
  // Whether `done` came true within `timeout_ms`.
  static bool within(const std::atomic<bool>& done, DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (!done) {
      if (GetTickCount64() > deadline) return false;
      Sleep(5);
    }
    return true;
  }
};

// The port refused its time-outs and nobody reads: sender A's write blocks
// for good. Meanwhile thread B's open of the open port and its other calls
// return at once, and thread C's frames are dropped: the first once A's write
// is past its bound, the later ones at once. The run has its one notice.
TEST_F(StalledThreadsTest, AStuckWriteHoldsUpNobody) {
  constexpr DWORD kStuckAfterMs = 1000;  // a call not back for this long is stuck
  constexpr DWORD kGiveUpMs = 30000;
  constexpr DWORD kWaitedForItMs = 12000;  // past every bound here: the call waited for the stuck write
  constexpr int kNoOpOpens = 20;
  constexpr int kLaterFrames = 3;
  spy().fail = {"SetCommTimeouts"};
  driver_->open(test_port().c_str());
  spy().fail.clear();
  ASSERT_TRUE(notices_are({kSetTimeoutsFailed}));
  ASSERT_TRUE(is_real_handle(spy().create_file.at(0))) << "cannot open " << test_port();
  // No time-outs at all, as a port may have: a write blocks while nobody reads.
  COMMTIMEOUTS none{};
  ASSERT_TRUE(SetCommTimeouts(spy().create_file[0].result, &none));

  std::atomic<int> a_started{0};
  std::atomic<int> a_returned{0};
  std::atomic<bool> a_stop{false};
  std::thread a([&] {
    const Bytes pixels = random_block(30);
    for (int i = 0; i < kMaxFillFrames && !a_stop; ++i) {
      ++a_started;
      driver_->send(pixels.data());
      ++a_returned;
    }
  });
  // A is stuck once one of its calls has not come back for a while.
  bool stuck = false;
  const ULONGLONG give_up = GetTickCount64() + kGiveUpMs;
  int seen = -1;
  ULONGLONG seen_since = GetTickCount64();
  while (!stuck && GetTickCount64() < give_up) {
    Sleep(20);
    const int returned = a_returned;
    if (returned != seen) {
      seen = returned;
      seen_since = GetTickCount64();
    }
    stuck = a_started > a_returned && GetTickCount64() - seen_since >= kStuckAfterMs;
  }
  const double stuck_ms = now_ms();
  if (!stuck) {
    a_stop = true;
    peer_.drain(200);
    a.join();
    if (under_wine()) FAIL() << "no write blocked after " << a_returned << " frames";
    GTEST_SKIP() << "the far end never pushed back: a line without flow control drops what nobody reads";
  }

  std::vector<double> open_ms;
  std::atomic<bool> b_done{false};
  std::thread b([&] {
    for (int i = 0; i < kNoOpOpens; ++i) {
      const double t0 = now_ms();
      driver_->open(test_port().c_str());
      driver_->is_ready_to_receive();
      open_ms.push_back(now_ms() - t0);
    }
    b_done = true;
  });
  std::vector<double> c_ms;
  std::atomic<bool> c_done{false};
  std::thread c([&] {
    const Bytes pixels = random_block(31);
    for (int i = 0; i < 1 + kLaterFrames; ++i) {
      const double t0 = now_ms();
      driver_->send(pixels.data());
      c_ms.push_back(now_ms() - t0);
    }
    c_done = true;
  });
  const bool b_back = within(b_done, kWaitedForItMs);
  const bool c_back = within(c_done, kWaitedForItMs);
  const double released_after_ms = now_ms() - stuck_ms;
  // The display reads again: A's write comes back, and every thread ends.
  a_stop = true;
  for (int i = 0; i < 100 && a_started > a_returned; ++i) peer_.drain(50);
  a.join();
  b.join();
  c.join();
  peer_.drain(100);
  ASSERT_TRUE(b_back) << "B's open of the open port waited " << released_after_ms << " ms for A's write";
  ASSERT_TRUE(c_back) << "C's frames waited " << released_after_ms << " ms for A's write";

  std::sort(open_ms.begin(), open_ms.end());
  EXPECT_LT(open_ms[open_ms.size() / 2], 10.0) << "B's open of the open port, the median of " << kNoOpOpens;
  EXPECT_LT(open_ms.back(), kPromptCallMs) << "B's slowest open of the open port";
  EXPECT_LE(c_ms[0], kStalledWriteMs + kSlackMs) << "C's first frame waited past A's bound";
  for (int i = 1; i <= kLaterFrames; ++i) {
    EXPECT_LT(c_ms[static_cast<std::size_t>(i)], kPromptCallMs) << "C's frame " << i << " queued behind A's";
  }
  EXPECT_TRUE(notices_are({kSetTimeoutsFailed, kWriteFailed}));
  std::printf("figure: a write stuck with no time-outs after %d frames: the open of the open port "
              "median %.3f ms, max %.3f ms; the second sender's first frame dropped after %.0f ms "
              "(bound %.0f ms), the next %d after at most %.3f ms\n",
              static_cast<int>(a_returned), open_ms[open_ms.size() / 2], open_ms.back(), c_ms[0],
              kStalledWriteMs, kLaterFrames, *std::max_element(c_ms.begin() + 1, c_ms.end()));
}

// Four senders on a stalled line with the time-outs in force, each starting
// a little after the one before: every call is done within the bounds of the
// writes queued ahead of it when it came, plus its own.
TEST_F(StalledThreadsTest, FourSendersWaitOnlyForTheWritesAheadOfThem) {
  constexpr int kSenders = 4;
  constexpr int kFramesEach = 2;
  constexpr DWORD kStaggerMs = 200;
  driver_->open(test_port().c_str());
  ASSERT_TRUE(notices_are({}));
  bool stalled = false;
  for (int i = 0; i < kMaxFillFrames && !stalled; ++i) {
    const Bytes pixels = random_block(static_cast<std::uint32_t>(100 + i));
    send_within(driver_.get(), pixels, kHangMs);
    stalled = !spy().writes.back().result || spy().writes.back().written != kOracleFrameBytes;
  }
  if (!stalled) {
    if (under_wine()) FAIL() << "the line never filled after " << kMaxFillFrames << " frames";
    GTEST_SKIP() << "the far end never pushed back: a line without flow control drops what nobody reads";
  }

  struct Call {
    double start_ms;
    double end_ms;
    int sender;
  };
  std::mutex calls_lock;
  std::vector<Call> calls;
  std::vector<std::thread> senders;
  const double t0 = now_ms();
  for (int k = 0; k < kSenders; ++k) {
    senders.emplace_back([&, k] {
      Sleep(static_cast<DWORD>(k) * kStaggerMs);
      const Bytes pixels = random_block(static_cast<std::uint32_t>(200 + k));
      for (int i = 0; i < kFramesEach; ++i) {
        const double start = now_ms();
        driver_->send(pixels.data());
        const double end = now_ms();
        const std::lock_guard<std::mutex> guard(calls_lock);
        calls.push_back({start - t0, end - t0, k});
      }
    });
  }
  for (std::thread& t : senders) t.join();
  peer_.drain(200);

  double longest_ms = 0.0;
  for (const Call& call : calls) {
    int ahead = 0;
    for (const Call& other : calls) {
      if (&other != &call && other.start_ms < call.start_ms && other.end_ms > call.start_ms) ++ahead;
    }
    const double bound_ms = (ahead + 1) * kStalledWriteMs + kSlackMs;
    EXPECT_LE(call.end_ms - call.start_ms, bound_ms)
        << "sender " << call.sender << "'s call at " << call.start_ms << " ms, " << ahead << " calls ahead";
    longest_ms = std::max(longest_ms, call.end_ms - call.start_ms);
  }
  std::printf("figure: four senders on a stalled line: %zu calls, the longest %.0f ms (a write's bound "
              "%.0f ms)\n",
              calls.size(), longest_ms, kStalledWriteMs);
}

}  // namespace
}  // namespace morquill::test
