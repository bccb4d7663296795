// A try at opening a lost port whose CreateFileA blocks past the bound that
// the unload waits for: FreeLibrary returns after that bound all the same,
// the blocked thread comes back into the driver's code safely later (the
// module stays mapped for it) and closes what it got, and the host's next
// load starts from no port, not open. One case to a process: the module then
// stays in it for good, its import table still spied.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "driver.h"
#include "frame_cases.h"
#include "iat_spy.h"
#include "peer_port.h"
#include "spied_driver.h"
#include "support.h"

namespace morquill::test {
namespace {

constexpr double kTryBoundMs = 5000.0;  // how long the driver's unload waits for a try
constexpr DWORD kBlockedOpenMs = 8000;  // past it
constexpr double kSlackMs = 1500.0;

TEST(AbandonedTry, FreeLibraryReturnsAfterItsBoundAndTheNextLoadStartsAfresh) {
  if (test_port().empty() || test_peer().empty()) {
    GTEST_SKIP() << "no virtual serial line: set MORQUILL_TEST_PORT and MORQUILL_TEST_PEER";
  }
  PeerPort peer;
  ASSERT_TRUE(peer.open(test_peer()));
  Driver driver;
  ASSERT_TRUE(driver.load()) << "cannot load morquill.dll";
  ASSERT_TRUE(install_spies(driver.module).empty());
  const ULONGLONG failed_at = 9'000'000;
  spy().clock_ms = failed_at;
  driver.open(test_port().c_str());
  ASSERT_TRUE(is_real_handle(spy().create_file.at(0)));
  spy().fail = {"WriteFile"};
  driver.send(random_block(1).data());
  spy().fail.clear();
  spy().create_file_script = {{kBlockedOpenMs, false}};
  spy().clock_ms = failed_at + kReopenIntervalMs;
  driver.send(random_block(2).data());
  ASSERT_EQ(tries_started(), 1);
  ASSERT_TRUE(wait_for([](const SpyState& s) { return s.count("CreateFileA") == 2; }, 5000))
      << "the try never reached CreateFileA";

  const double t0 = now_ms();
  driver.unload();
  const double unload_ms = now_ms() - t0;
  EXPECT_GE(unload_ms, kTryBoundMs - kSlackMs) << "FreeLibrary did not wait for the try";
  EXPECT_LE(unload_ms, kTryBoundMs + kSlackMs) << "FreeLibrary waited past the try's bound";
  EXPECT_TRUE(was_closed(spy().create_file[0].result));

  // The blocked try comes back, in a module still mapped, and keeps nothing.
  ASSERT_TRUE(wait_for([](const SpyState& s) { return s.create_file.size() == 2; }, kBlockedOpenMs + 5000));
  const CreateFileCall got = spy().create_file[1];
  ASSERT_TRUE(is_real_handle(got)) << "the try opened " << got.name << ": " << got.result
                                   << (got.reached_windows ? "" : ", not reaching Windows");
  EXPECT_TRUE(wait_for([&](const SpyState& s) {
    for (HANDLE h : s.closed) {
      if (h == got.result) return true;
    }
    return false;
  }, 2000)) << "the abandoned try kept the handle it got";

  // The module is still the one whose imports the spies hold.
  spy().clock_ms.reset();
  const std::size_t opens = spy().create_file.size();
  ASSERT_TRUE(driver.load());
  driver.open(test_port().c_str());
  ASSERT_EQ(spy().create_file.size(), opens + 1) << "the new load did not open the port";
  const Bytes picture = random_block(3);
  driver.send(picture.data());
  EXPECT_TRUE(same_bytes(peer.read(kOracleFrameBytes), reference_frame(picture)));
  std::printf("figure: abandoned try: FreeLibrary %.0f ms (bound %.0f ms) under a CreateFileA blocked "
              "%lu ms; its handle closed when it came back; the next load opened the port afresh\n",
              unload_ms, kTryBoundMs, static_cast<unsigned long>(kBlockedOpenMs));
}

}  // namespace
}  // namespace morquill::test
