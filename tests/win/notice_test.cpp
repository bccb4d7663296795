// The user notice as the user meets it: a real message box, found from a
// thread timer while it runs its modal loop, read, and dismissed with OK.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "dismiss.h"
#include "driver.h"
#include "module_path.h"
#include "support.h"

namespace morquill::test {
namespace {

// What the timer saw of the box.
struct SeenBox {
  bool found = false;
  std::wstring title;
  std::wstring text;
  HWND owner = nullptr;
  std::vector<std::wstring> buttons;
  // The ID of the last visible button read. It is unambiguous only because the test also expects
  // exactly one button.
  int ok_id = 0;
  bool icon_shown = false;
  // Starts as true so that a box that was never read cannot pass the task-modal check.
  bool host_window_enabled = true;
};

// Global because neither a timer procedure nor this enumeration is handed a pointer to the test.
// The timer runs on the test's own thread, so no lock is needed.
SeenBox g_seen;
HWND g_host_window = nullptr;

std::wstring class_name(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

// Called once per child window of the box. It returns TRUE even for children it skips, because
// FALSE would end the enumeration early.
BOOL CALLBACK read_child(HWND child, LPARAM) {
  if (!IsWindowVisible(child)) return TRUE;
  const std::wstring cls = class_name(child);
  const LONG style = GetWindowLongW(child, GWL_STYLE);
  if (_wcsicmp(cls.c_str(), L"Button") == 0) {
    g_seen.buttons.push_back(window_text(child));
    g_seen.ok_id = GetDlgCtrlID(child);
  } else if (_wcsicmp(cls.c_str(), L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
    // An icon-style control counts only if it holds an icon.
    if (SendMessageW(child, STM_GETICON, 0, 0) != 0) g_seen.icon_shown = true;
  }
  return TRUE;
}

// Dispatched by the box's own modal loop while the driver call that raised the box is still
// blocked. A tick that finds no box leaves the timer running for another look.
void CALLBACK look_for_box(HWND, UINT, UINT_PTR timer, DWORD) {
  const std::vector<HWND> boxes = message_boxes_of_this_thread();
  if (boxes.empty()) return;  // not up yet
  const HWND box = boxes.front();
  // Stopped at the first sighting, so that a later tick cannot read or press again.
  KillTimer(nullptr, timer);
  g_seen.found = true;
  g_seen.title = window_text(box);
  g_seen.text = window_text(GetDlgItem(box, kMessageBoxTextId));
  g_seen.owner = GetWindow(box, GW_OWNER);
  // Has to be read while the box is up, since the window is enabled again once the box closes.
  g_seen.host_window_enabled = IsWindowEnabled(g_host_window) != FALSE;
  EnumChildWindows(box, read_child, 0);
  // Comes last: pressing OK closes the box and lets the blocked driver call return, so everything
  // must have been read by then.
  press_ok(box);
}

class NoticeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record is global and would otherwise still hold the previous test's box.
    g_seen = SeenBox{};
    ASSERT_TRUE(driver_.load());
    // A top-level window of "the host" on this thread: a task-modal box disables it.
    g_host_window = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                    200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(g_host_window, nullptr);
    // Without a window the system picks the timer's ID and ignores the 0; the callback receives
    // the real one and uses it to stop the timer.
    SetTimer(nullptr, 0, 20, look_for_box);
  }

  void TearDown() override {
    DestroyWindow(g_host_window);
    driver_.unload();
  }

  // Checks the box that the last driver call raised.
  void expect_notice(const std::wstring& text, const std::wstring& title) {
    ASSERT_TRUE(g_seen.found) << "no message box appeared";
    EXPECT_EQ(g_seen.text, text);
    EXPECT_EQ(g_seen.title, title) << describe({g_seen.title});
    EXPECT_EQ(g_seen.owner, nullptr) << "the notice must have no owner window";
    EXPECT_EQ(g_seen.buttons, std::vector<std::wstring>{L"OK"});
    EXPECT_EQ(g_seen.ok_id, IDOK);
    EXPECT_FALSE(g_seen.icon_shown);
    EXPECT_FALSE(g_seen.host_window_enabled) << "task-modal: the host's window is disabled";
    EXPECT_TRUE(IsWindowEnabled(g_host_window)) << "and enabled again once OK was pressed";
  }

  Driver driver_;
};

TEST_F(NoticeWindow, FailedOpenShowsItsBox) {
  driver_.open("COM250");
  // The expected title is this program's own file name without its extension, so renaming the test
  // program breaks this check.
  expect_notice(kCreateFileFailed, L"win_notice_test");
}

TEST_F(NoticeWindow, FailedWriteTextReadsAsWritten) {
  const std::vector<std::uint8_t> picture(host::kPixelBlockBytes, 0);
  driver_.send(picture.data());  // no port yet
  expect_notice(kWriteFailed, L"win_notice_test");
}

// The title the copy below must see, from its parent.
std::wstring expected_title() {
  wchar_t title[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"MORQUILL_EXPECTED_TITLE", title, MAX_PATH);
  // A missing variable gives 0 and one that does not fit gives at least MAX_PATH. Both become an
  // empty string, which the callers take to mean "not the copy".
  return n > 0 && n < MAX_PATH ? std::wstring(title, n) : std::wstring();
}

// Run by the test below in a copy of this program with another name.
TEST_F(NoticeWindow, TitleFromCopiedHost) {
  const std::wstring expected = expected_title();
  if (expected.empty()) GTEST_SKIP() << "runs only as the renamed copy";
  driver_.open("COM250");
  expect_notice(kCreateFileFailed, expected);
}

// Host file names and the titles their notices get: the first letter as
// stored, the rest lowered, the extension gone, also beyond ASCII.
struct TitleCase {
  const char* label;  // the test's name
  const wchar_t* host;
  const wchar_t* title;
};

// In the first row "T" stays, "ickerHOST.Main" is lowered and only the last extension goes, giving
// "Tickerhost.main". The last row shows that a small first letter is not raised.
const TitleCase kTitleCases[] = {
    {"MixedCaseTwoDots", L"TickerHOST.Main.EXE", L"Tickerhost.main"},
    {"Cyrillic", L"ДИСПЛЕЙ.exe", L"Дисплей"},
    {"CyrillicMixed", L"ЭкранХОСТ.exe", L"Экранхост"},
    {"AccentedCapital", L"ÉCRAN.Exe", L"Écran"},
    {"AccentedSmallFirst", L"éCRANÀ.exe", L"écranà"},
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing row.
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.label; }

class NoticeTitle : public ::testing::TestWithParam<TitleCase> {};

// A running process cannot change its file name, so each row starts a renamed copy of this program
// and judges it by its exit code.
TEST_P(NoticeTitle, IsTheHostFileNameFirstLetterAsStoredRestLower) {
  if (!expected_title().empty()) GTEST_SKIP() << "already the copy";
  const TitleCase& c = GetParam();
  const std::wstring self = this_module_path();
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring dir =
      std::wstring(temp) + L"morquill-notice-" + std::to_wstring(GetCurrentProcessId());
  // The result is not checked here: without the folder, the copies below fail.
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring host = dir + L"\\" + c.host;
  const std::wstring dll = dir + L"\\morquill.dll";
  ASSERT_TRUE(CopyFileW(self.c_str(), host.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(driver_path().c_str(), dll.c_str(), FALSE));

  // Set in this process because the copy inherits its environment.
  SetEnvironmentVariableW(L"MORQUILL_EXPECTED_TITLE", c.title);
  // Quoted because the temporary path may contain spaces. The string is not const, since
  // CreateProcessW may write to its command line.
  std::wstring command = L"\"" + host + L"\" --gtest_filter=NoticeWindow.TitleFromCopiedHost";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(host.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                      nullptr, nullptr, &startup, &process);
  // Cleared again, or the next row would take itself for the copy and skip.
  SetEnvironmentVariableW(L"MORQUILL_EXPECTED_TITLE", nullptr);
  ASSERT_TRUE(started) << "error " << GetLastError();
  const DWORD waited = WaitForSingleObject(process.hProcess, 30000);
  // Starts as a failure, in case the exit code cannot be read.
  DWORD exit_code = 1;
  GetExitCodeProcess(process.hProcess, &exit_code);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  DeleteFileW(host.c_str());
  DeleteFileW(dll.c_str());
  RemoveDirectoryW(dir.c_str());
  // Checked only after the cleanup, so a failing row still attempts to remove its files.
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the copy did not finish";
  EXPECT_EQ(exit_code, 0u) << "the copy saw a different title (its output is above)";
}

// Rows are named by label because GoogleTest accepts only ASCII letters, digits and underscores
// there, which rules out the host names.
INSTANTIATE_TEST_SUITE_P(HostNames, NoticeTitle, ::testing::ValuesIn(kTitleCases),
                         [](const ::testing::TestParamInfo<TitleCase>& row) {
                           return std::string(row.param.label);
                         });

}  // namespace
}  // namespace morquill::test
