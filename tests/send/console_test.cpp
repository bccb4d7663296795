// morquill-send in a console of its own, as a double-click in Explorer starts
// it: with no arguments it says how to start it and waits for a key before
// its window closes; with arguments it runs as from a Command Prompt.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "module_path.h"

namespace {

struct ConsoleRun {
  DWORD exit_code = STILL_ACTIVE;
  bool waited = false;  // still running a second and a half after it started
  std::wstring screen;  // what its console window showed
};

// Reads the text of the console this program is attached to.
std::wstring console_text() {
  const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return L"";
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::wstring text;
  if (GetConsoleScreenBufferInfo(out, &info)) {
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwCursorPosition.Y + 1);
    text.resize(cells);
    DWORD read = 0;
    ReadConsoleOutputCharacterW(out, text.data(), cells, COORD{0, 0}, &read);
    text.resize(read);
  }
  CloseHandle(out);
  return text;
}

void press_a_key() {
  const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  INPUT_RECORD key{};
  key.EventType = KEY_EVENT;
  key.Event.KeyEvent.bKeyDown = TRUE;
  key.Event.KeyEvent.wRepeatCount = 1;
  key.Event.KeyEvent.wVirtualKeyCode = VK_SPACE;
  key.Event.KeyEvent.uChar.UnicodeChar = L' ';
  DWORD written = 0;
  EXPECT_TRUE(WriteConsoleInputW(in, &key, 1, &written));
  CloseHandle(in);
}

// Starts morquill-send with ARGS in a new console, as Explorer does, and
// presses a key in that console once it has waited (or found it ended).
ConsoleRun run_in_new_console(const std::wstring& args) {
  ConsoleRun run;
  std::wstring command = L"morquill-send.exe" + std::wstring(args.empty() ? L"" : L" ") + args;
  const std::wstring exe = morquill::beside_this_module(L"morquill-send.exe");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start " << std::string(exe.begin(), exe.end()) << ": error " << GetLastError();
    return run;
  }
  CloseHandle(process.hThread);
  run.waited = WaitForSingleObject(process.hProcess, 1500) == WAIT_TIMEOUT;
  if (run.waited) {
    FreeConsole();
    if (AttachConsole(process.dwProcessId)) {
      run.screen = console_text();
      press_a_key();
      FreeConsole();
    }
    AttachConsole(ATTACH_PARENT_PROCESS);
  }
  if (WaitForSingleObject(process.hProcess, 10000) == WAIT_TIMEOUT) {
    ADD_FAILURE() << "morquill-send did not end after a key was pressed";
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 5000);
  }
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  CloseHandle(process.hProcess);
  return run;
}

TEST(SendConsole, DoubleClickExplainsAndWaitsForAKey) {
  const ConsoleRun run = run_in_new_console(L"");
  EXPECT_TRUE(run.waited) << "the window would close before it could be read";
  EXPECT_NE(run.screen.find(L"morquill-send is a command-line program"), std::wstring::npos)
      << std::string(run.screen.begin(), run.screen.end());
  EXPECT_NE(run.screen.find(L"morquill-send --port COM3 --pattern border"), std::wstring::npos);
  EXPECT_NE(run.screen.find(L"Press a key"), std::wstring::npos);
  EXPECT_EQ(run.exit_code, 2u);
}

TEST(SendConsole, WithArgumentsItRunsAtOnce) {
  const ConsoleRun run = run_in_new_console(L"--version");
  EXPECT_FALSE(run.waited);
  EXPECT_EQ(run.exit_code, 0u);
}

}  // namespace
