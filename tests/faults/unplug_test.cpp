// The display unplugged mid-stream and plugged back in: the far end of the
// line vanishes while the host keeps sending, and later comes back on the same
// port. The driver must notify once, let go of the dead handle, stay out of
// the host's way, try the port again at most once a second (off the host's
// thread), and carry frames again once it is back.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "fault_support.h"

namespace morquill::test {
namespace {

constexpr int kFramesBeforeUnplug = 37;
constexpr int kFramesAfterUnplug = 40;
constexpr int kFramesAfterReplug = 40;
// A write to a vanished device fails at once; a second is already far too long for a host's timer.
constexpr double kPromptCallMs = 1000.0;
constexpr DWORD kHangMs = 10000;
constexpr DWORD kRequestWaitMs = 10000;
// A host sending at 50 frames a second while the display stays away this long.
constexpr DWORD kHostPeriodMs = 20;
constexpr ULONGLONG kAwayMs = 2600;
// The driver and the spies read GetTickCount64 a few instructions apart.
constexpr ULONGLONG kTickSlackMs = 20;
// Frames must flow again within about a second of the display's return; past
// this the test gives up rather than wait for ever.
constexpr ULONGLONG kBackGiveUpMs = 5000;

// Asks the orchestrating script to carry out `request` (end or start the
// line's relay) and waits until it reports it done by deleting the file.
bool ask(const std::string& request) {
  const HANDLE f = CreateFileA(request.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  CloseHandle(f);
  const ULONGLONG deadline = GetTickCount64() + kRequestWaitMs;
  while (GetFileAttributesA(request.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() > deadline) return false;
    Sleep(10);
  }
  return true;
}

bool whole(const WriteCall& w) { return w.result && w.written == kOracleFrameBytes; }

class Unplugged : public ::testing::Test {
 protected:
  void SetUp() override {
    unplug_request_ = env_or_empty("MORQUILL_UNPLUG_REQUEST");
    replug_request_ = env_or_empty("MORQUILL_REPLUG_REQUEST");
    if (unplug_request_.empty() || replug_request_.empty()) {
      GTEST_SKIP() << "nothing can unplug the display: run this program through "
                      "tests/faults/fault_line.sh --unplug, which ends and restarts the line's "
                      "relay on request";
    }
    if (test_port().empty() || test_peer().empty()) {
      GTEST_SKIP() << "no virtual serial line: MORQUILL_TEST_PORT and MORQUILL_TEST_PEER are unset";
    }
    const std::string why = driver_.load();
    ASSERT_TRUE(why.empty()) << why;
    peer_.emplace();
    ASSERT_TRUE(peer_->open(test_peer())) << "cannot open the peer " << test_peer();
  }

  // Sends one new picture, timed, and notes the slowest call.
  TimedSend send() {
    const Bytes pixels = random_block(next_seed_++);
    const TimedSend sent = send_within(driver_.get(), pixels, kHangMs);
    max_ms_ = std::max(max_ms_, sent.ms);
    EXPECT_LT(sent.ms, kPromptCallMs) << "frame " << next_seed_ - 1;
    last_pixels_ = pixels;
    return sent;
  }

  SpiedDriver driver_;
  std::optional<PeerPort> peer_;
  std::string unplug_request_;
  std::string replug_request_;
  std::uint32_t next_seed_ = 1;
  double max_ms_ = 0.0;
  Bytes last_pixels_;
};

TEST_F(Unplugged, OneNoticeTriesOnceASecondAndFramesFlowOnceBack) {
  driver_->open(test_port().c_str());
  ASSERT_EQ(spy().create_file.size(), 1u);
  const HANDLE port = spy().create_file[0].result;
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << "cannot open " << test_port();
  ASSERT_TRUE(notices_are({}));

  for (int i = 0; i < kFramesBeforeUnplug; ++i) {
    send();
    ASSERT_TRUE(same_bytes(peer_->read(kOracleFrameBytes), reference_frame(last_pixels_)))
        << "frame " << i << " of the stream";
  }
  ASSERT_TRUE(notices_are({})) << "while the display was there";

  // Unplugged: one notice, and every call returns at once.
  ASSERT_TRUE(ask(unplug_request_)) << "the line's relay was not ended within " << kRequestWaitMs
                                    << " ms of asking (" << unplug_request_ << ")";
  const std::size_t writes_before = spy().writes.size();
  // The notice runs between the failed write and the driver's return; what
  // it sees of GetLastError is printed, though the title lookup resets it.
  DWORD error_in_notice = 0xdeadbeef;
  spy().on_notice = [&](const NoticeCall&) { error_in_notice = GetLastError(); };
  for (int i = 0; i < kFramesAfterUnplug; ++i) send();
  spy().on_notice = nullptr;
  EXPECT_TRUE(notices_are({kWriteFailed})) << "one notice for the whole run of failures";
  // The first failure lets go of the handle at once; later frames are
  // dropped until a try has the port back.
  ASSERT_EQ(spy().writes.size() - writes_before, 1u) << "frames written after the port was lost";
  const WriteCall& first_failure = spy().writes[writes_before];
  ASSERT_FALSE(first_failure.result) << "the first write after the unplug went through";
  EXPECT_TRUE(was_closed(port)) << "the dead handle was kept";
  const ULONGLONG failed_at = first_failure.at_ms;
  const DWORD write_error = first_failure.error;
  EXPECT_NE(write_error, static_cast<DWORD>(ERROR_SUCCESS)) << "the failed WriteFile set no error";
  if (under_wine()) {
    EXPECT_EQ(write_error, static_cast<DWORD>(ERROR_NOT_READY)) << "Wine reports a vanished pty so";
  }

  // Away: the host keeps its pace; the port is tried at most once a second.
  while (GetTickCount64() < failed_at + kAwayMs) {
    send();
    Sleep(kHostPeriodMs);
  }
  // The tries run off the host's thread: what they did is read once none is under way.
  ASSERT_TRUE(wait_for(
      [](const SpyState& s) {
        return s.count("SetEventWhenCallbackReturns") == s.count("TrySubmitThreadpoolCallback");
      },
      kRequestWaitMs))
      << "a try did not end";
  EXPECT_TRUE(notices_are({kWriteFailed})) << "a try while the display was away notified";
  // Wine may still open the vanished pty's link: a try that gets a handle
  // lets the next frame fail on it, which closes it again (the last try's
  // may not have had its frame yet).
  std::vector<ULONGLONG> tries;
  std::size_t tries_with_a_handle = 0;
  for (std::size_t i = 1; i < spy().create_file.size(); ++i) {
    const CreateFileCall& c = spy().create_file[i];
    tries.push_back(c.at_ms);
    EXPECT_EQ(c.name, spy().create_file[0].name) << "the same port";
    if (!is_real_handle(c)) continue;
    ++tries_with_a_handle;
    if (i + 1 < spy().create_file.size()) {
      EXPECT_TRUE(was_closed(c.result)) << "try " << i << " kept its dead handle";
    }
  }
  EXPECT_LE(spy().writes.size() - writes_before, 1 + tries_with_a_handle)
      << "frames written while the port was lost";
  for (std::size_t i = writes_before; i < spy().writes.size(); ++i) {
    EXPECT_FALSE(whole(spy().writes[i])) << "write " << i << " went through to a vanished display";
  }
  ASSERT_FALSE(tries.empty()) << "the port was never tried again in " << kAwayMs << " ms";
  EXPECT_GE(tries[0] + kTickSlackMs, failed_at + kReopenIntervalMs)
      << "tried within the first second";
  // A second from the end of the try before.
  for (std::size_t i = 1; i < tries.size(); ++i) {
    EXPECT_GE(tries[i] + kTickSlackMs, spy().create_file[i].done_ms + kReopenIntervalMs)
        << "try " << i;
  }
  const std::size_t away_tries = tries.size();
  const ULONGLONG away_ms = GetTickCount64() - failed_at;

  // Plugged back in on the same port: frames flow again, none lost from the first on.
  ASSERT_TRUE(ask(replug_request_)) << "the line's relay was not started again within "
                                    << kRequestWaitMs << " ms of asking";
  const ULONGLONG back_at = GetTickCount64();
  peer_.emplace();
  ASSERT_TRUE(peer_->open(test_peer())) << "cannot open the peer again after the replug";
  bool flowing = false;
  while (!flowing && GetTickCount64() < back_at + kBackGiveUpMs) {
    send();
    flowing = whole(spy().writes.back());
    if (!flowing) Sleep(kHostPeriodMs);
  }
  const ULONGLONG back_after_ms = GetTickCount64() - back_at;
  ASSERT_TRUE(flowing) << "no frame went through within " << kBackGiveUpMs << " ms of the replug";
  EXPECT_TRUE(same_bytes(peer_->read(kOracleFrameBytes), reference_frame(last_pixels_)))
      << "the first frame after the replug";
  for (int i = 0; i < kFramesAfterReplug; ++i) {
    send();
    ASSERT_TRUE(same_bytes(peer_->read(kOracleFrameBytes), reference_frame(last_pixels_)))
        << "frame " << i << " after the replug";
  }
  EXPECT_TRUE(notices_are({kWriteFailed})) << "no second notice for the same episode";
  EXPECT_TRUE(driver_->is_ready_to_receive());

  std::printf("figure: unplugged: %d frames before, %u notice, write error %lu (%s), GetLastError inside "
              "the notice %lu (%s); away %.1f s: %zu open tries; back: frames again after %llu ms, "
              "%d more intact; calls %.2f ms max\n",
              kFramesBeforeUnplug, static_cast<unsigned>(spy().notices.size()),
              static_cast<unsigned long>(write_error), error_name(write_error).c_str(),
              static_cast<unsigned long>(error_in_notice), error_name(error_in_notice).c_str(),
              static_cast<double>(away_ms) / 1000.0, away_tries,
              static_cast<unsigned long long>(back_after_ms), kFramesAfterReplug, max_ms_);
}

}  // namespace
}  // namespace morquill::test
