// morquill-flash: writes the display's firmware into an Uno or Nano through
// its bootloader, from Windows, with nothing else installed. Windows only.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "exit_status.h"
#include "flasher.h"
#include "intel_hex.h"
#include "module_path.h"
#include "options.h"
#include "wide_text.h"
#include "win_serial_line.h"

namespace {

using namespace morquill;
using namespace morquill::flash;

// A console gets UTF-16, so that non-ASCII file names show as typed; a pipe or a file gets UTF-8.
void write_text(FILE* stream, const std::string& utf8) {
  const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // WriteConsoleW bypasses the C stream's buffer, so whatever that still holds has to go out first
  // to keep the order.
  std::fflush(stream);
  // This call succeeds only on a console handle, which makes it the test for a pipe or file; the
  // mode itself is not used.
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = widen(utf8);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  // Without this, a program reading the pipe would see the progress lines only once the buffer
  // fills or the run ends.
  std::fflush(stream);
}

// Hands the status back so that wmain can report and return in one statement.
int fail(int status, const std::string& message) {
  write_text(stderr, "morquill-flash: " + message + "\n");
  return status;
}

// A bar redrawn in place on a console; plain lines, a quarter apart, otherwise.
class ConsoleProgress final : public Progress {
 public:
  ConsoleProgress() {
    DWORD mode = 0;
    console_ = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  }

  void progress(Step step, std::size_t done, std::size_t total) override {
    const char* what = step == Step::kWriting ? "writing  " : "verifying";
    // An empty step counts as finished, which also avoids dividing by zero.
    const int percent = total ? static_cast<int>(done * 100 / total) : 100;
    if (console_) {
      constexpr int kWidth = 40;
      // 50 percent fills 20 of the 40 cells; the division rounds down, so the bar is full only at
      // 100.
      const int filled = percent * kWidth / 100;
      // The carriage return goes back to the start of the line. Both step names are nine
      // characters wide, so each redraw covers the one before it.
      std::string bar = std::string("\r") + what + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                        std::string(static_cast<std::size_t>(kWidth - filled), ' ') + "] " +
                        std::to_string(percent) + " %";
      if (done == total) bar += "\n";
      write_text(stdout, bar);
      return;
    }
    const int quarter = percent / 25;
    // 24 percent is quarter 0 and 25 is quarter 1, so a step prints at most five lines, 0 to 4. A
    // change of step prints at once, though its quarter falls back to 0.
    if (step != last_step_ || quarter > last_quarter_) {
      write_text(stdout, std::string(what) + " " + std::to_string(percent) + " % (" + std::to_string(done) + " of " +
                             std::to_string(total) + " bytes)\n");
      last_quarter_ = quarter;
      last_step_ = step;
    }
  }

  void note(const std::string& line) override { write_text(stdout, line + "\n"); }

 private:
  bool console_ = false;
  Step last_step_ = Step::kVerifying;
  // Below every real quarter, so the first call prints whichever step it reports.
  int last_quarter_ = -1;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  // Converted once here, so that parsing and messages work in UTF-8 throughout.
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  const ParsedCommandLine parsed = parse_command_line(args);
  if (!parsed.error.empty()) return fail(exit_status::kUnusable, parsed.error);
  const Options& options = parsed.options;
  if (options.help) {
    write_text(stdout, help_text());
    return exit_status::kSuccess;
  }
  if (options.version) {
    write_text(stdout, version_text());
    return exit_status::kSuccess;
  }

  const std::wstring hex_path = options.hex_path.empty() ? beside_this_module(widen(default_hex_file()).c_str())
                                                         : widen(options.hex_path);
  const std::string hex_name = narrow(hex_path);
  // Opened by the wide path, so names outside the ANSI code page work. Binary mode leaves carriage
  // returns in the text, and the HEX reader strips them.
  std::ifstream file(std::filesystem::path(hex_path), std::ios::binary);
  if (!file) return fail(exit_status::kUnusable, "cannot read " + hex_name + ": no such file, or not readable");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string error;
  // The larger of the two limits, as the board's bootloader is not known yet; flash() applies the
  // smaller one if it finds the bootloader at 57600.
  const FlashImage image = read_intel_hex(text, kBelowOptiboot, error);
  // An empty image is the reader's sign of failure, and the port has not been opened at this
  // point.
  if (image.bytes.empty()) return fail(exit_status::kUnusable, hex_name + ": " + error + "; nothing was sent");

  write_text(stdout, "flashing " + std::to_string(image.end()) + " bytes of " + hex_name + " to " + options.port + "\n");
  WinSerialOpener opener(options.port);
  ConsoleProgress progress;
  const FlashResult result = morquill::flash::flash(image, options.port, options.bauds, opener, progress);
  // Failures go to stderr with the program's name in front, the success line to stdout without it.
  if (result.exit_status != exit_status::kSuccess) return fail(result.exit_status, result.message);
  write_text(stdout, result.message + "\n");
  return exit_status::kSuccess;
}
