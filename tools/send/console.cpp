// Console text, the progress line and the system's error texts.
#include "console.h"

#include <fcntl.h>
#include <io.h>

#include "summary.h"
#include "wide_text.h"

namespace morquill {
namespace {

// All output here passes through write_text(), which picks UTF-16 or plain bytes for each stream.
// fail() and the progress functions build on it, and the latter stay silent unless this start-up
// test found stderr on a terminal. system_message() prints nothing and leaves its text to the
// caller.
const bool g_progress_on_terminal = _isatty(_fileno(stderr)) != 0;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a subject that itself contains "%1" cannot loop
  // forever.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

void write_text(FILE* stream, std::string_view utf8) {
  // WriteConsoleW bypasses the stream's buffer, so earlier text must leave first to keep the
  // order.
  std::fflush(stream);
  if (_isatty(_fileno(stream))) {
    const HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    const std::wstring wide = widen(utf8);
    DWORD written = 0;
    // _isatty also accepts character devices that are no console, such as NUL; the call fails
    // there and the bytes are written instead.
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
  // The trailing spaces cover up to three characters left by a longer previous line.
  if (g_progress_on_terminal) write_text(stderr, "\r" + progress_line(frames, total_frames, seconds) + "   ");
}

void clear_progress() {
  if (g_progress_on_terminal) write_text(stderr, "\r" + std::string(79, ' ') + "\r");
}

std::string system_message(DWORD code, std::string_view subject) {
  wchar_t* text = nullptr;
  // With inserts ignored, "%1" stays in the text for replace_all() to fill.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n != 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(code);
  return replace_all(narrow(message), "%1", subject) + " (error " + std::to_string(code) + ")";
}

}  // namespace morquill
