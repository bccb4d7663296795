// The one fixture of the tests that watch the driver's calls into Windows: a
// freshly loaded DLL with the import-table spies installed.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "driver.h"
#include "iat_spy.h"
#include "support.h"

namespace morquill::test {

inline std::vector<std::wstring> notice_texts() {
  std::vector<std::wstring> texts;
  for (const NoticeCall& n : spy().notices) texts.push_back(n.text);
  return texts;
}

// Compares the notices so far with `expected` exactly; the message shows both readably.
inline ::testing::AssertionResult notices_are(const std::vector<std::wstring>& expected) {
  const std::vector<std::wstring> got = notice_texts();
  if (got == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "notices " << describe(got) << ", expected " << describe(expected);
}

inline bool was_closed(HANDLE handle) {
  for (HANDLE h : spy().closed) {
    if (h == handle) return true;
  }
  return false;
}

// A handle that the real CreateFileA gave (not one a spy made up).
inline bool is_real_handle(const CreateFileCall& call) {
  return call.reached_windows && call.result != INVALID_HANDLE_VALUE && call.result != nullptr;
}

// One load of the driver with the spies in its import table. Every call
// passes through to Windows unless a test says otherwise; message boxes
// return IDOK at once. The driver lets go of its port when it is unloaded;
// unload() checks that, closes what the driver kept, and says so.
class SpiedDriver {
 public:
  // Longer than any try the tests make block.
  static constexpr DWORD kTryGoneMs = 15000;

  SpiedDriver() = default;
  SpiedDriver(const SpiedDriver&) = delete;
  SpiedDriver& operator=(const SpiedDriver&) = delete;
  ~SpiedDriver() { unload(); }

  // Empty on success, else why not.
  std::string load() {
    spy() = SpyState{};
    if (!driver_.load()) {
      return driver_.module == nullptr
                 ? "cannot load morquill.dll, error " + std::to_string(GetLastError())
                 : std::string("morquill.dll lacks the export ") + driver_.missing;
    }
    const std::vector<std::string> missing = install_spies(driver_.module);
    if (!missing.empty()) return "not imported by the driver: " + missing.front();
    return "";
  }

  // Unloads the driver (its DllMain runs through the spies still in place) and
  // returns how many handles it had opened and not closed by then. A try at
  // opening a lost port keeps the driver loaded until it is done: this waits
  // for the module to go before reading what the spies saw.
  int unload() {
    if (driver_.module == nullptr) return 0;
    driver_.unload();
    if (!unloaded_within(kTryGoneMs)) {
      ADD_FAILURE() << "morquill.dll was still loaded " << kTryGoneMs << " ms after FreeLibrary";
    }
    int kept = 0;
    for (const CreateFileCall& call : spy().create_file) {
      if (!is_real_handle(call) || was_closed(call.result)) continue;
      ++kept;
      CloseHandle(call.result);
    }
    spy() = SpyState{};
    return kept;
  }

  // Whether morquill.dll is gone from the process within `timeout_ms`.
  static bool unloaded_within(DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (GetModuleHandleW(L"morquill.dll") != nullptr) {
      if (GetTickCount64() > deadline) return false;
      Sleep(5);
    }
    return true;
  }

  Driver* operator->() { return &driver_; }
  Driver& get() { return driver_; }

 private:
  Driver driver_;
};

// For TEST_F and TEST_P: each test gets its own load; a handle the driver
// still held after its unload fails the test.
class SpiedDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = driver_.load();
    ASSERT_TRUE(why.empty()) << why;
  }
  void TearDown() override {
    EXPECT_EQ(driver_.unload(), 0) << "handles the driver still held after FreeLibrary";
  }

  SpiedDriver driver_;
};

}  // namespace morquill::test
