// The display unplugged mid-stream: the far end of the line vanishes while
// the host keeps sending, and the driver must notify once and stay out of the way.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fault_support.h"

namespace morquill::test {
namespace {

constexpr int kFramesBeforeUnplug = 37;
constexpr int kFramesAfterUnplug = 40;
// A write to a vanished device fails at once; a second is already far too long for a host's timer.
constexpr double kPromptCallMs = 1000.0;
constexpr DWORD kHangMs = 10000;
constexpr DWORD kUnplugWaitMs = 10000;

// Asks the orchestrating script to end the line's relay and waits until it
// reports the relay gone by deleting the request file.
bool unplug(const std::string& request) {
  const HANDLE f = CreateFileA(request.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  CloseHandle(f);
  const ULONGLONG deadline = GetTickCount64() + kUnplugWaitMs;
  while (GetFileAttributesA(request.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() > deadline) return false;
    Sleep(10);
  }
  return true;
}

TEST(Unplugged, OneNoticeThenEveryCallReturnsAtOnce) {
  const std::string request = env_or_empty("MORQUILL_UNPLUG_REQUEST");
  if (request.empty()) {
    GTEST_SKIP() << "nothing can unplug the display: run this program through "
                    "tests/faults/fault_line.sh --unplug, which ends the line's relay on request";
  }
  if (test_port().empty() || test_peer().empty()) {
    GTEST_SKIP() << "no virtual serial line: MORQUILL_TEST_PORT and MORQUILL_TEST_PEER are unset";
  }
  SpiedDriver driver;
  const std::string why = driver.load();
  ASSERT_TRUE(why.empty()) << why;
  PeerPort peer;
  ASSERT_TRUE(peer.open(test_peer())) << "cannot open the peer " << test_peer();
  driver->open(test_port().c_str());
  ASSERT_EQ(spy().create_file.size(), 1u);
  const HANDLE port = spy().create_file[0].result;
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << "cannot open " << test_port();
  ASSERT_TRUE(spy().notices.empty()) << describe(notice_texts());

  for (int i = 0; i < kFramesBeforeUnplug; ++i) {
    const Bytes pixels = random_block(static_cast<std::uint32_t>(i + 1));
    send_within(driver.get(), pixels, kHangMs);
    ASSERT_TRUE(same_bytes(peer.read(kOracleFrameBytes), reference_frame(pixels)))
        << "frame " << i << " of the stream";
  }
  ASSERT_TRUE(spy().notices.empty()) << "while the display was there: " << describe(notice_texts());

  ASSERT_TRUE(unplug(request)) << "the line's relay was not ended within " << kUnplugWaitMs
                               << " ms of asking (" << request << ")";
  const std::size_t writes_before = spy().writes.size();
  const std::size_t opens_before = spy().create_file.size();

  // The notice runs between the failed write and the driver's return; what
  // it sees of GetLastError is printed, though the title lookup resets it.
  DWORD error_in_notice = 0xdeadbeef;
  spy().on_notice = [&](const NoticeCall&) { error_in_notice = GetLastError(); };
  double max_ms = 0.0;
  int slow_calls = 0;
  for (int i = 0; i < kFramesAfterUnplug; ++i) {
    const TimedSend sent = send_within(driver.get(), random_block(static_cast<std::uint32_t>(1000 + i)), kHangMs);
    max_ms = std::max(max_ms, sent.ms);
    if (sent.ms >= kPromptCallMs) ++slow_calls;
    EXPECT_LT(sent.ms, kPromptCallMs) << "call " << i << " after the unplug";
  }
  spy().on_notice = nullptr;

  EXPECT_TRUE(notices_are({kWriteFailed})) << "one notice for the whole run of failures";
  ASSERT_EQ(spy().writes.size() - writes_before, static_cast<std::size_t>(kFramesAfterUnplug))
      << "every frame is tried once: no retries, no giving up on the port";
  for (std::size_t i = writes_before; i < spy().writes.size(); ++i) {
    const WriteCall& w = spy().writes[i];
    EXPECT_EQ(w.handle, port) << "write " << i;
    EXPECT_FALSE(w.result && w.written == kOracleFrameBytes)
        << "write " << i << " went through to a vanished display";
  }
  EXPECT_EQ(spy().create_file.size(), opens_before) << "the driver reopened the port";
  EXPECT_EQ(spy().count("CloseHandle"), 0) << "the driver closed the port under the host";
  // What WriteFile itself reported, first and later (the notice's title lookup
  // resets the thread's last error before the driver returns).
  const DWORD write_error = spy().writes[writes_before].error;
  for (std::size_t i = writes_before; i < spy().writes.size(); ++i) {
    EXPECT_EQ(spy().writes[i].error, write_error) << "write " << i << " after the unplug";
  }
  EXPECT_NE(write_error, static_cast<DWORD>(ERROR_SUCCESS)) << "the failed WriteFile set no error";
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    EXPECT_EQ(write_error, static_cast<DWORD>(ERROR_NOT_READY)) << "Wine reports a vanished pty so";
  }
  EXPECT_TRUE(driver->is_ready_to_receive());

  std::printf("unplugged: %d frames before, %u notice, later calls %.2f ms max (%d >= %.0f ms), "
              "write error %lu (%s); GetLastError inside the notice %lu (%s)\n",
              kFramesBeforeUnplug, static_cast<unsigned>(spy().notices.size()), max_ms, slow_calls, kPromptCallMs,
              static_cast<unsigned long>(write_error), error_name(write_error).c_str(),
              static_cast<unsigned long>(error_in_notice), error_name(error_in_notice).c_str());
}

}  // namespace
}  // namespace morquill::test
