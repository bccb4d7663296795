// The driver and the host's threads: a lost port is opened again off the
// host's thread, however long its open blocks; two host threads sending at
// once each get every frame out whole; a reload during a try starts afresh;
// an open behind one under way waits for it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame_cases.h"
#include "peer_port.h"
#include "spied_driver.h"

namespace morquill::test {
namespace {

constexpr std::size_t kFrameBytes = kOracleFrameBytes;
using Block = std::vector<std::uint8_t>;

// A call that waits for an open that blocks takes seconds; one that does not
// takes well under a millisecond. The bound sits between, generous for a busy machine.
constexpr double kPromptCallMs = 500.0;
// How long the driver's unload waits for a try under way.
constexpr double kTryBoundMs = 5000.0;

class ThreadsTest : public SpiedDriverTest {
 protected:
  bool line_configured() {
    if (test_port().empty() || test_peer().empty()) return false;
    return peer_.open(test_peer());
  }

  // Opens the line and loses it: writes fail, as on an unplugged device,
  // until the port is opened again. Returns the real time of the first failure.
  ULONGLONG open_and_lose() {
    driver_->open(test_port().c_str());
    EXPECT_EQ(spy().create_file.size(), 1u);
    EXPECT_TRUE(is_real_handle(spy().create_file.at(0))) << "cannot open " << test_port();
    spy().writes_fail_until_opens = 2;
    driver_->send(random_block(1).data());
    EXPECT_TRUE(notices_are({kWriteFailed}));
    return spy().writes.back().at_ms;
  }

  PeerPort peer_;
};

#define REQUIRE_LINE()                                                                   \
  if (!line_configured())                                                                \
  GTEST_SKIP() << "no virtual serial line: set MORQUILL_TEST_PORT and MORQUILL_TEST_PEER " \
                  "to the two COM names of a null-modem pair"

bool whole(const WriteCall& w) { return w.result && w.written == kFrameBytes; }

// A port whose CreateFileA blocks for seconds and then fails (a Bluetooth
// port out of range), then fails at once, then opens: a host sending ten
// frames a second gets every call back at once, the tries keep a second
// apart from the end of the one before, and frames flow once the port is back.
TEST_F(ThreadsTest, AReopenThatBlocksNeverHoldsUpTheHost) {
  REQUIRE_LINE();
  constexpr DWORD kBlockedOpenMs = 3000;
  constexpr DWORD kHostPeriodMs = 100;
  constexpr ULONGLONG kGiveUpMs = 15000;
  constexpr int kFramesAfterBack = 5;

  const ULONGLONG failed_at = open_and_lose();
  spy().create_file_script = {{kBlockedOpenMs, true}, {0, true}, {0, false}};
  peer_.drain(50);

  // The host's pace until one of its frames goes through again.
  const std::size_t writes_before = spy().writes.size();
  std::vector<double> call_ms;
  Block last;
  std::uint32_t seed = 2;
  const ULONGLONG start = GetTickCount64();
  bool back = false;
  while (!back && GetTickCount64() - start < kGiveUpMs) {
    last = random_block(seed++);
    const double t0 = now_ms();
    driver_->send(last.data());
    call_ms.push_back(now_ms() - t0);
    back = spy().writes.size() > writes_before && whole(spy().writes.back());
    if (!back) Sleep(kHostPeriodMs);
  }
  ASSERT_TRUE(back) << "no frame went through within " << kGiveUpMs << " ms";
  EXPECT_EQ(spy().writes.size(), writes_before + 1) << "frames were written while the port was lost";
  const ULONGLONG back_at_ms = spy().writes.back().at_ms;
  EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(last)))
      << "the first frame at the far end is the first one after the port was back";
  for (int i = 0; i < kFramesAfterBack; ++i) {
    const Block pixels = random_block(seed++);
    driver_->send(pixels.data());
    EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(pixels))) << "frame " << i;
  }
  EXPECT_TRUE(notices_are({kWriteFailed})) << "the tries raise no notice";

  const double max_ms = *std::max_element(call_ms.begin(), call_ms.end());
  double sum_ms = 0.0;
  for (double ms : call_ms) sum_ms += ms;
  for (std::size_t i = 0; i < call_ms.size(); ++i) {
    EXPECT_LT(call_ms[i], kPromptCallMs) << "call " << i << " waited for a try";
  }
  ASSERT_TRUE(wait_for([](const SpyState& s) { return s.create_file.size() == 4; }, 1000))
      << "the open and three tries";
  EXPECT_EQ(tries_ended(), 3) << "tries run on the thread pool";
  const CreateFileCall* tries = &spy().create_file[1];
  ULONGLONG since_ms[3] = {};
  ULONGLONG from = failed_at;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("try " + std::to_string(i + 1));
    EXPECT_NE(tries[i].thread, GetCurrentThreadId()) << "on the host's thread";
    EXPECT_EQ(tries[i].name, spy().create_file[0].name) << "the same port";
    // From the failed write, then from the end of the try before.
    EXPECT_GE(tries[i].at_ms, from + kReopenIntervalMs) << "too soon";
    since_ms[i] = tries[i].at_ms - from;
    from = tries[i].done_ms;
  }
  EXPECT_GE(tries[0].done_ms - tries[0].at_ms + 20, ULONGLONG{kBlockedOpenMs}) << "did not block";
  const ULONGLONG back_after_ms = back_at_ms - tries[2].done_ms;

  std::printf("figure: blocking reopen: tries %llu, %llu and %llu ms after the failure or the end of the "
              "try before (the first blocked %llu ms, then failed; the second failed; the third "
              "got the port); %zu calls at %lu a second meanwhile: mean %.3f ms, max %.3f ms; "
              "frames again %llu ms after the third try's CreateFileA, %d more intact; 1 notice\n",
              static_cast<unsigned long long>(since_ms[0]),
              static_cast<unsigned long long>(since_ms[1]),
              static_cast<unsigned long long>(since_ms[2]),
              static_cast<unsigned long long>(tries[0].done_ms - tries[0].at_ms), call_ms.size(),
              1000ul / kHostPeriodMs, sum_ms / static_cast<double>(call_ms.size()), max_ms,
              static_cast<unsigned long long>(back_after_ms), kFramesAfterBack);
}

// Two host threads send at once, one an all-set picture and one an all-clear
// one: every frame at the far end is one of the two, whole, and all arrive.
TEST_F(ThreadsTest, TwoHostThreadsWriteEveryFrameWhole) {
  REQUIRE_LINE();
  constexpr int kFramesPerThread = 5000;
  driver_->open(test_port().c_str());
  ASSERT_TRUE(notices_are({}));
  const Block set(kOraclePixelBlockBytes, 0xFF);
  const Block clear(kOraclePixelBlockBytes, 0x00);
  const Block set_frame = reference_frame(set);
  const Block clear_frame = reference_frame(clear);

  constexpr std::size_t kAllBytes = 2 * kFramesPerThread * kFrameBytes;
  Block far_end;
  std::thread reader([&] { far_end = peer_.read(kAllBytes, 60000); });
  std::atomic<bool> go{false};
  auto host = [&](const Block& pixels) {
    while (!go) Sleep(0);
    for (int i = 0; i < kFramesPerThread; ++i) driver_->send(pixels.data());
  };
  std::thread one(host, std::cref(set));
  std::thread two(host, std::cref(clear));
  go = true;
  one.join();
  two.join();
  reader.join();

  int set_frames = 0;
  int clear_frames = 0;
  int torn = 0;
  for (std::size_t at = 0; at + kFrameBytes <= far_end.size(); at += kFrameBytes) {
    const Block frame(far_end.begin() + static_cast<std::ptrdiff_t>(at),
                      far_end.begin() + static_cast<std::ptrdiff_t>(at + kFrameBytes));
    if (frame == set_frame) {
      ++set_frames;
    } else if (frame == clear_frame) {
      ++clear_frames;
    } else {
      ++torn;
    }
  }
  std::printf("figure: two threads: %d all-set and %d all-clear frames sent at once; at the far end "
              "%d all set, %d all clear, %d torn, %zu of %zu bytes\n",
              kFramesPerThread, kFramesPerThread, set_frames, clear_frames, torn, far_end.size(),
              kAllBytes);
  EXPECT_EQ(torn, 0) << "frames mixed from both pictures";
  EXPECT_EQ(set_frames, kFramesPerThread);
  EXPECT_EQ(clear_frames, kFramesPerThread);
  EXPECT_EQ(far_end.size(), kAllBytes);
  EXPECT_TRUE(notices_are({}));
  ASSERT_EQ(spy().writes.size(), static_cast<std::size_t>(2 * kFramesPerThread));
  for (const WriteCall& w : spy().writes) {
    EXPECT_EQ(w.handle, spy().create_file[0].result);
    EXPECT_TRUE(whole(w));
  }
}

// Two host threads keep sending while the port is lost, opened again and
// lost once more: each handle is closed once, by one thread, and the user
// sees one notice for the whole run.
TEST_F(ThreadsTest, TwoHostThreadsThroughALostPortCloseEachHandleOnce) {
  REQUIRE_LINE();
  constexpr DWORD kHostPeriodMs = 2;
  constexpr ULONGLONG kLostFromMs = 200;
  constexpr ULONGLONG kLostUntilMs = 1700;  // past the first try, which gets a handle
  constexpr ULONGLONG kGiveUpMs = 10000;
  driver_->open(test_port().c_str());
  ASSERT_TRUE(notices_are({}));

  std::atomic<bool> stop{false};
  auto host = [&](std::uint32_t seed) {
    const Block pixels = random_block(seed);
    while (!stop) {
      driver_->send(pixels.data());
      Sleep(kHostPeriodMs);
    }
  };
  // The far end reads all along, so that no write runs into its time-out.
  std::thread reader([&] {
    while (!stop) peer_.drain(20);
  });
  const ULONGLONG start = GetTickCount64();
  std::thread one(host, 70);
  std::thread two(host, 71);
  auto set_failing = [](std::set<std::string> failing) {
    const std::lock_guard<std::mutex> guard(spy_lock());
    spy().fail = std::move(failing);
  };
  Sleep(static_cast<DWORD>(kLostFromMs));
  set_failing({"WriteFile"});
  Sleep(static_cast<DWORD>(kLostUntilMs - kLostFromMs));
  set_failing({});
  // Back once two frames in a row have gone through after the line came back.
  const ULONGLONG line_back_at = GetTickCount64();
  const bool back = wait_for(
      [&](const SpyState& s) {
        const std::size_t n = s.writes.size();
        return n >= 2 && whole(s.writes[n - 1]) && whole(s.writes[n - 2]) &&
               s.writes[n - 2].at_ms >= line_back_at;
      },
      static_cast<DWORD>(kGiveUpMs));
  stop = true;
  one.join();
  two.join();
  reader.join();
  ASSERT_TRUE(back) << "frames did not flow again within " << kGiveUpMs << " ms";
  ASSERT_TRUE(wait_for(
      [](const SpyState& s) {
        return s.count("SetEventWhenCallbackReturns") == s.count("TrySubmitThreadpoolCallback");
      },
      5000));

  // Windows hands a closed handle's value out again: per value, no more
  // closes than opens, and every open but the last (the port now) closed.
  std::map<HANDLE, int> opens;
  std::map<HANDLE, int> closes;
  int real_opens = 0;
  for (const CreateFileCall& c : spy().create_file) {
    if (!is_real_handle(c)) continue;
    ++opens[c.result];
    ++real_opens;
  }
  for (HANDLE h : spy().closed) ++closes[h];
  for (const auto& [handle, times] : closes) {
    EXPECT_LE(times, opens[handle]) << "handle " << handle << " closed more often than opened";
  }
  EXPECT_EQ(static_cast<int>(spy().closed.size()), real_opens - 1) << "handles kept or closed twice";
  EXPECT_TRUE(notices_are({kWriteFailed})) << "one notice for the whole run";
  std::printf("figure: lost port, two threads: %zu frames written, %zu opens, %zu handles "
              "closed, none twice, in %.1f s; 1 notice\n",
              spy().writes.size(), spy().create_file.size(), spy().closed.size(),
              static_cast<double>(GetTickCount64() - start) / 1000.0);
}

// A try under way (its CreateFileA slow) when the host names the port again
// and then reloads the driver and names another port: the open of the old
// load returns at once, FreeLibrary waits for the try (within its bound) and
// lets go of what the try got, and the new load starts from no port, not
// open, so the name it is given is the one opened and frames go there.
TEST_F(ThreadsTest, AReloadDuringATryStartsAfresh) {
  REQUIRE_LINE();
  constexpr DWORD kSlowOpenMs = 1500;
  const ULONGLONG failed_at = 8'000'000;
  spy().clock_ms = failed_at;
  // The old load's port is the peer's end; the new load is given the test port.
  driver_->open(test_peer().c_str());
  ASSERT_TRUE(is_real_handle(spy().create_file.at(0))) << "cannot open " << test_peer();
  spy().writes_fail_until_opens = 2;
  driver_->send(random_block(1).data());
  ASSERT_TRUE(notices_are({kWriteFailed}));
  spy().create_file_script = {{kSlowOpenMs, false}};
  spy().clock_ms = failed_at + kReopenIntervalMs;
  driver_->send(random_block(2).data());
  ASSERT_EQ(tries_started(), 1);
  // Under way: a try whose thread has not started yet cannot start while the unload holds the loader's lock.
  ASSERT_TRUE(wait_for([](const SpyState& s) { return s.count("CreateFileA") == 2; }, 5000))
      << "the try never reached CreateFileA";

  double t0 = now_ms();
  driver_->open(test_peer().c_str());
  const double open_ms = now_ms() - t0;
  EXPECT_LT(open_ms, kPromptCallMs) << "the host's open waited for the try";
  t0 = now_ms();
  driver_.get().unload();
  const double unload_ms = now_ms() - t0;
  EXPECT_EQ(GetModuleHandleW(L"morquill.dll"), nullptr) << "FreeLibrary left the driver loaded";
  EXPECT_LT(unload_ms, kTryBoundMs + kPromptCallMs) << "FreeLibrary waited past the try's bound";
  ASSERT_TRUE(SpiedDriver::unloaded_within(SpiedDriver::kTryGoneMs)) << "never unloaded";
  ASSERT_EQ(tries_ended(), 1);
  ASSERT_EQ(spy().create_file.size(), 2u) << "the try reached Windows";
  const CreateFileCall got = spy().create_file[1];
  ASSERT_TRUE(is_real_handle(got));
  EXPECT_TRUE(was_closed(got.result)) << "the unload kept the handle the try got";
  EXPECT_TRUE(notices_are({kWriteFailed}));
  EXPECT_EQ(driver_.unload(), 0) << "handles the old load still held";

  const std::string why = driver_.load();
  ASSERT_TRUE(why.empty()) << why;
  driver_->open(test_port().c_str());
  ASSERT_EQ(spy().create_file.size(), 1u) << "the new load did not open the port it was given";
  EXPECT_EQ(spy().create_file[0].name, "\\\\.\\" + test_port());
  const Block picture = random_block(3);
  driver_->send(picture.data());
  EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)))
      << "the frame did not reach the new port";
  EXPECT_TRUE(notices_are({}));
  std::printf("figure: reload during a try: the host's open %.3f ms, FreeLibrary %.3f ms (the try "
              "blocked %lu ms, bound %lu ms), its handle closed; the new load opened %s\n",
              open_ms, unload_ms, static_cast<unsigned long>(kSlowOpenMs),
              static_cast<unsigned long>(kTryBoundMs), test_port().c_str());
}

// An open from a second thread while one is under way (its CreateFileA slow,
// then failing) waits for it and then opens the name it was given, as the
// one given last; once the port is open, a further open returns at once.
TEST_F(ThreadsTest, AnOpenFromAnotherThreadWaitsForTheOneUnderWay) {
  REQUIRE_LINE();
  constexpr DWORD kSlowOpenMs = 1000;
  spy().create_file_script = {{kSlowOpenMs, true}};
  std::thread first([&] { driver_->open(test_peer().c_str()); });
  ASSERT_TRUE(wait_for([](const SpyState& s) { return s.count("CreateFileA") == 1; }, 5000));
  const double t0 = now_ms();
  driver_->open(test_port().c_str());
  const double second_ms = now_ms() - t0;
  first.join();
  ASSERT_EQ(spy().create_file.size(), 2u) << "the second open was dropped";
  EXPECT_EQ(spy().create_file[1].name, "\\\\.\\" + test_port());
  EXPECT_GE(spy().create_file[1].at_ms, spy().create_file[0].done_ms) << "two opens at once";
  EXPECT_TRUE(notices_are({kCreateFileFailed}));
  const Block picture = random_block(4);
  driver_->send(picture.data());
  EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
  std::printf("figure: an open behind one under way: returned after %.0f ms (the first blocked %lu ms)\n",
              second_ms, static_cast<unsigned long>(kSlowOpenMs));
}

}  // namespace
}  // namespace morquill::test
