// Console text, the progress line and the system's error texts.
#include "console.h"

#include <fcntl.h>
#include <io.h>

#include "exit_status.h"
#include "summary.h"
#include "wide_text.h"

namespace morquill {
namespace {

// Asked once, so show_progress and clear_progress agree for the whole run.
const bool g_progress_on_terminal = _isatty(_fileno(stderr)) != 0;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains `from` is
  // not expanded again. `from` must not be empty, since it would match at every position and the
  // loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

void write_text(FILE* stream, std::string_view utf8) {
  // WriteConsoleW bypasses the stream's buffer; without this flush, text buffered earlier would
  // appear after the new text.
  std::fflush(stream);
  if (_isatty(_fileno(stream))) {
    const HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    const std::wstring wide = widen(utf8);
    DWORD written = 0;
    // _isatty also accepts character devices such as NUL, where this call fails and the plain
    // bytes below are written instead.
    if (WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return;
  }
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

int fail(int exit_code, std::string_view message) {
  write_text(stderr, "morquill-send: " + std::string(message) + "\n");
  return exit_code;
}

void show_progress(std::int64_t frames, std::int64_t total_frames, double seconds) {
  // The three blanks cover the tail of a previous line up to three characters longer.
  if (g_progress_on_terminal) write_text(stderr, "\r" + progress_line(frames, total_frames, seconds) + "   ");
}

void clear_progress() {
  if (g_progress_on_terminal) write_text(stderr, "\r" + std::string(79, ' ') + "\r");
}

bool in_a_console_of_its_own() {
  DWORD processes[2];
  DWORD mode = 0;
  // Room for two ids is enough: a shell sharing the console makes the count at least 2, and a
  // failure gives 0. GetConsoleMode fails on redirected input, where no key could be read.
  return GetConsoleProcessList(processes, 2) == 1 && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

int explain_command_line_program() {
  write_text(stdout,
             "morquill-send is a command-line program: a double-click only opens this window.\n"
             "To start it, open a Command Prompt in its folder (type cmd into the address bar\n"
             "of the folder's window and press Enter), then type for example\n"
             "\n"
             "  morquill-send --port COM3 --pattern border\n"
             "\n"
             "with the display board's port. morquill-send --help lists all it can do, and\n"
             "README.txt tells more.\n"
             "\n"
             "Press a key to close this window.\n");
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Keys pressed before the message appeared must not dismiss it.
  FlushConsoleInputBuffer(input);
  for (;;) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) break;
    // Key releases, mouse and focus events are passed over.
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  return exit_status::kUnusable;
}

std::string system_message(DWORD code, std::string_view subject) {
  wchar_t* text = nullptr;
  // No arguments are passed, so inserts are ignored and "%1" stays in the text for replace_all.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n != 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // "Access is denied.\r\n" for code 5 becomes "Access is denied (error 5)".
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(code);
  return replace_all(narrow(message), "%1", subject) + " (error " + std::to_string(code) + ")";
}

}  // namespace morquill
