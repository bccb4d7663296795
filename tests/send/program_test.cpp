// morquill-send itself under Wine, through the real driver and the shared
// virtual line: each row runs the Windows program with one command line in a
// fresh folder of test files and checks how it ended, what it printed and
// what reached the far end of the line.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "programs.h"
#include "serial_line.h"
#include "test_images.h"

namespace morquill::e2e {
namespace {

namespace fs = std::filesystem;

// The ports of this tree's prefix the rows use (cmake/wine/ports.cmake).
const std::string kPort = "COM" + std::to_string(MORQUILL_SEND_PORT);  // the shared line; its far end is the pty link
const fs::path kPeerTty = wine_dir() / ("tty" + std::to_string(MORQUILL_SEND_PEER));
// Declared, with no line behind it: Wine opens it, then every configuration call and the write fail.
const std::string kNoDevicePort = "COM" + std::to_string(MORQUILL_NO_DEVICE_PORT);

// What a row sets up besides the command line.
struct With {
  int line_bytes = -1;             // >= 0: the far end is read during the run and must get this many bytes
  bool line_unread = false;        // nobody reads the far end during the run, so the line fills; drained after
  const char* stdin_file = "";     // a test file as standard input ("" for /dev/null)
  bool stdin_pipe = false;         // ... given through a pipe, which has no size to ask for
  double stop_after_s = 0;         // a signal to the program this long after the start
  int stop_signal = 0;             // SIGINT (Ctrl+C under Wine) or SIGTERM
  int notices = 0;                 // stderr must be this many driver notices, one matching the row's regex
  bool ready_never = false;        // ready.txt must not appear at any time during the run
  int flat_memory_kb = -1;         // --resources' pagefile may grow by this much from frame 1000 to the last
};

struct Row {
  const char* name;
  int status;
  // POSIX extended regex. Status 0 (or a stop signal): a line of stdout, or its lines joined by
  // '|' (for order), must match and stderr be empty. Otherwise one line on stderr must match it
  // and nothing be sent; with notices, one of the notices must.
  std::string want;
  std::vector<std::string> args;  // "{source}" is the source tree
  With with = {};
};

// The test files, made anew for each row: a good picture, one of the wrong
// size, broken ones, folders, animated GIFs and a grey ramp.
void make_files(const fs::path& dir) {
  const auto write = [&](const fs::path& name, const test::Bytes& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
  };
  const test::Bytes good = test::pbm_raw(test::filled(84, 48, test::kWhite));
  write("good.pbm", good);
  write("big.pbm", test::pbm_raw(test::filled(100, 60, test::kWhite)));
  const test::Bytes corrupt = test::bytes_of("\x89PNG\r\n\x1a\nthis is not what a PNG holds after its signature");
  write("corrupt.png", corrupt);
  std::ifstream sample(fs::path(source_dir()) / "tools/send/samples/morquill.png", std::ios::binary);
  std::string head(60, '\0');
  sample.read(head.data(), 60);
  write("truncated.png", test::bytes_of(head));
  write("empty.png", {});
  write("notes.txt", test::bytes_of("hello, display\n"));
  write("bild-ø.pbm", good);
  fs::create_directories(dir / "empty-folder");
  // Made out of name order; a name in capitals sorts among the others.
  fs::create_directories(dir / "pictures");
  for (const char* name : {"pictures/b.pbm", "pictures/C.pbm", "pictures/a.pbm"}) write(name, good);
  write("pictures/readme.txt", test::bytes_of("not a picture\n"));
  fs::create_directories(dir / "broken");
  write("broken/corrupt.png", corrupt);

  // Two frames, a dark dot at (0, 0) then one more at (1, 0), 300 ms each.
  const std::array<test::Rgba, 4> palette = {test::kBlack, test::kWhite, test::kBlack, test::kWhite};
  const test::GifFrame dot0{.left_px = 0, .top_px = 0, .width_px = 1, .height_px = 1, .indices = {0}, .delay_cs = 30,
                            .disposal = 1};
  test::GifFrame dot1 = dot0;
  dot1.left_px = 1;
  write("anim.gif", test::animated_gif(84, 48, palette, {dot0, dot1}));
  // A row of 200 pixels at (60000, 47), far beyond the screen, cleared to the
  // background once shown (disposal 2), between the two dots.
  const test::GifFrame beyond{.left_px = 60000, .top_px = 47, .width_px = 200, .height_px = 1,
                              .indices = std::vector<std::uint8_t>(200, 0), .delay_cs = 10, .disposal = 2};
  write("beyond.gif", test::animated_gif(84, 48, palette, {dot0, beyond, dot1}));

  // Larger than any picture may be (sparse: it takes no disk space).
  { std::ofstream(dir / "huge.png", std::ios::binary); }
  fs::resize_file(dir / "huge.png", 300u << 20);
  // A left-to-right grey ramp: dithered, about half of it is set.
  test::RgbaImage ramp = test::filled(84, 48, test::kWhite);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 84; ++x) {
      const auto grey = static_cast<std::uint8_t>(x * 255 / 83);
      ramp.at(x, y) = {grey, grey, grey, 255};
    }
  }
  write("ramp.pgm", test::pgm_plain(ramp));
}

// clang-format off
const std::vector<Row> kBadInput = {
  // One line on stderr naming the problem, status 2: nothing ran.
  {"missing_file", 2, R"(^morquill-send: cannot open nosuch.png: No such file)", {"--port", kPort, "nosuch.png"}},
  {"corrupt_file", 2, R"(^morquill-send: corrupt.png is corrupt or cut short \(the decoder reports 0x[0-9a-f]+\)$)",
   {"--port", kPort, "--pattern", "border", "corrupt.png"}},
  {"truncated_file", 2, R"(^morquill-send: truncated.png is corrupt or cut short)", {"--port", kPort, "truncated.png"}},
  {"empty_file", 2, R"(^morquill-send: empty.png is empty$)", {"--port", kPort, "empty.png"}},
  {"text_file", 2, R"(^morquill-send: notes.txt is not a PNG, JPEG, GIF, BMP, TIFF, ICO, PBM, PGM or PPM picture$)",
   {"--port", kPort, "notes.txt"}},
  // A file of a folder is named with one separator, the one the folder was given with ('/' by default).
  {"folder_corrupt_file", 2, R"(^morquill-send: broken/corrupt.png is corrupt or cut short)", {"--port", kPort, "broken"}},
  {"empty_folder", 2, R"(^morquill-send: folder empty-folder holds no pictures )", {"--port", kPort, "empty-folder"}},
  {"empty_stdin", 2, R"(^morquill-send: standard input is empty$)", {"--port", kPort, "-"}},
  // Refused by their size before they are read (a file) or once one byte past the limit has come (a pipe).
  {"file_too_large", 2, R"(^morquill-send: huge.png is larger than 256 MiB, too large for a picture$)",
   {"--port", kPort, "huge.png"}},
  {"stdin_too_large", 2, R"(^morquill-send: standard input is larger than 256 MiB, too large for a picture$)",
   {"--port", kPort, "-"}, {.stdin_file = "huge.png", .stdin_pipe = true}},
  // More frames than the count can hold: refused, not wrapped.
  {"too_many_frames", 2, R"(^morquill-send: too many frames: 1000000000 passes of 2000000000 frames is more than 1000000000000000000. --repeat 0 sends until interrupted$)",
   {"--dry-run", "--repeat", "1000000000", "--frames", "1000000000", "--pattern", "bar", "--pattern", "clock"}},
  {"fps_too_low", 2, R"(^morquill-send: bad --fps '1e-300': slower than one frame a day)",
   {"--port", kPort, "--fps", "1e-300", "good.pbm"}},
  {"text_too_wide", 2, R"(^morquill-send: text is [0-9]+ pixels too wide \([0-9]+ of 84 in .* 10 px\)$)",
   {"--port", kPort, "--font-px", "10", "--text", "The quick brown fox jumps over the lazy dog"}},
  {"wrong_size", 2, R"(^morquill-send: big.pbm is 100 x 60 pixels, not 84 x 48. use --fit to scale it$)",
   {"--port", kPort, "good.pbm", "big.pbm"}},
  {"bad_option", 2, R"(^morquill-send: unknown option --frobnicate \(see --help\)$)",
   {"--port", kPort, "--frobnicate", "good.pbm"}},
  {"bad_value", 2, R"(^morquill-send: bad --fps 'fast')", {"--port", kPort, "--fps", "fast", "good.pbm"}},
  {"unknown_pattern", 2, R"(^morquill-send: unknown pattern 'spiral' \(see --list-patterns\)$)",
   {"--port", kPort, "--pattern", "spiral"}},
  {"no_port", 2, R"(^morquill-send: --port is required)", {"good.pbm"}},
  {"missing_dll", 2, R"(^morquill-send: cannot load nosuch.morquill.dll: )",
   {"--dll", "nosuch/morquill.dll", "--dry-run", "good.pbm"}},
  {"dll_is_a_folder", 2, R"(^morquill-send: cannot load pictures: it is a folder, not a DLL$)",
   {"--dll", "pictures", "--dry-run", "good.pbm"}},
  {"dll_is_no_dll", 2, R"(^morquill-send: cannot load notes.txt: it is not a 32-bit Windows DLL \(error 193\)$)",
   {"--dll", "notes.txt", "--dry-run", "good.pbm"}},
  {"dll_without_export", 2, R"(^morquill-send: C:.windows.system32.version.dll has no export LCD_IsReadyToReceive$)",
   {"--dll", R"(C:\windows\system32\version.dll)", "--dry-run", "good.pbm"}},
  {"ready_file_refused", 2, R"(^morquill-send: cannot create ready file nosuch.ready.txt: )",
   {"--port", kPort, "--ready-file", "nosuch/ready.txt", "--pattern", "border"}},
};

// The driver's notices, through the real driver: each printed as it is raised
// and dismissed, the run goes on, the summary lists them, exit status 1. A port
// nobody declared, a disk file, a port declared with no device behind it, and
// a device that opens but is no serial port (NUL: every configuration call fails).
const std::vector<Row> kNotices = {
  {"notice_missing_port", 1, R"(^morquill-send: driver notice: error: CreateFile \(could not open the port COM99\)$)",
   {"--port", "COM99", "good.pbm"}, {.notices = 2}},
  {"notice_port_is_a_file", 1, R"(^morquill-send: driver notice: error: CreateFile \(could not open the port good.pbm\)$)",
   {"--port", "good.pbm", "good.pbm"}, {.notices = 2}},
  {"notice_declared_port_absent", 1,
   R"(^morquill-send: driver notice: error: GetCommState \(could not read the settings of )" + kNoDevicePort + R"(\)$)",
   {"--port", kNoDevicePort, "good.pbm"}, {.notices = 5}},
  {"notice_get_comm_state", 1, R"(^morquill-send: driver notice: error: GetCommState \(could not read the settings of NUL\)$)",
   {"--port", "NUL", "good.pbm"}, {.notices = 4}},
  {"notice_set_comm_state", 1, R"(^morquill-send: driver notice: error: SetCommState \(NUL did not take 115200 8N1\)$)",
   {"--port", "NUL", "good.pbm"}, {.notices = 4}},
  {"notice_get_timeouts", 1, R"(^morquill-send: driver notice: error: GetCommTimeouts \(could not read the time-outs of NUL\)$)",
   {"--port", "NUL", "good.pbm"}, {.notices = 4}},
  {"notice_set_timeouts", 1, R"(^morquill-send: driver notice: error: SetCommTimeouts \(could not set the time-outs of NUL\)$)",
   {"--port", "NUL", "good.pbm"}, {.notices = 4}},
  {"notice_write", 1, R"(^morquill-send: driver notice: Не удалось произвести запись в порт \(could not write to the port COM99\)$)",
   {"--port", "COM99", "--repeat", "3", "--fps", "0", "good.pbm"}, {.notices = 2}},
  // Ctrl+C ends the run also while a box is left up for a person, and cuts a long wait short.
  {"notice_box_interrupted", 1, R"(^morquill-send: driver notice: error: CreateFile \(could not open the port COM99\)$)",
   {"--port", "COM99", "--notice-boxes", "good.pbm"}, {.stop_after_s = 3, .stop_signal = SIGINT, .notices = 1}},
  // Wine ends a process on SIGTERM unseen; morquill-send catches it itself and still sums up.
  {"notice_box_terminated", 1, R"(^morquill-send: driver notice: error: CreateFile \(could not open the port COM99\)$)",
   {"--port", "COM99", "--notice-boxes", "good.pbm"}, {.stop_after_s = 3, .stop_signal = SIGTERM, .notices = 1}},
  // Thousands of failing writes a second until stopped: the call times are kept
  // in fixed memory, so the process does not grow. Stopped by SIGTERM, not
  // Ctrl+C: Wine runs the Ctrl+C handler on a thread of its own, whose stack
  // would count as growth.
  {"call_times_bounded", 1, R"(^morquill-send: driver notice: error: CreateFile \(could not open the port COM99\)$)",
   {"--port", "COM99", "--repeat", "0", "--fps", "0", "--resources", "good.pbm"},
   {.stop_after_s = 5, .stop_signal = SIGTERM, .notices = 2, .flat_memory_kb = 64}},
  // A port that did not open cleanly is not ready: no ready file at any time, nothing sent.
  {"ready_file_port_missing", 1, R"(^morquill-send: driver notice: error: CreateFile \(could not open the port COM99\)$)",
   {"--port", "COM99", "--ready-file", "ready.txt", "--repeat", "5", "--fps", "2", "good.pbm"},
   {.notices = 1, .ready_never = true}},
  {"ready_file_port_no_serial", 1, R"(^morquill-send: driver notice: error: GetCommState \(could not read the settings of NUL\)$)",
   {"--port", "NUL", "--ready-file", "ready.txt", "--repeat", "5", "--fps", "2", "good.pbm"},
   {.notices = 4, .ready_never = true}},
};

// Good input that sends nothing: what the program tells about it.
const std::vector<Row> kGoodInput = {
  {"help", 0, R"(^Usage: morquill-send --port NAME)", {"--help"}},
  {"version", 0, R"(^morquill-send [0-9]+\.[0-9]+\.[0-9]+(-dev\+g[0-9a-f]{10})?$)", {"--version"}},
  {"list_patterns", 0, R"(^  checkerboard +)", {"--list-patterns"}},
  {"dry_run_driver", 0, R"(^driver: [^ ])", {"--dry-run", "--pattern", "border"}},
  {"dry_run_plan", 0, R"(^morquill-send: dry run: 86 frames a pass, 2 passes. nothing sent$)",
   {"--dry-run", "--repeat", "2", "--pattern", "border", "--pattern", "bar", "good.pbm"}},
  {"dry_run_one", 0, R"(^morquill-send: dry run: 1 frame a pass, 1 pass. nothing sent$)", {"--dry-run", "good.pbm"}},
  {"dry_run_stdin", 0, R"(^standard input: 100 x 60 picture, fitted to 84 x 48, 0 of 4032 pixels set$)",
   {"--dry-run", "--fit", "-"}, {.stdin_file = "big.pbm"}},
  {"dry_run_gif", 0, R"(^anim.gif: 84 x 48 picture, 2 frames$)", {"--dry-run", "anim.gif"}},
  // A frame far beyond the screen, cleared after it is shown, clears nothing (it overran the canvas).
  {"dry_run_gif_beyond_screen", 0, R"(^beyond.gif: 84 x 48 picture, 3 frames$)", {"--dry-run", "beyond.gif"}},
  // In name order, whatever the order the folder lists them in; readme.txt is no picture.
  {"dry_run_folder", 0,
   R"(\|pictures.a.pbm: 84 x 48 picture[^|]*\|pictures.b.pbm: [^|]*\|pictures.C.pbm: [^|]*\|morquill-send: dry run: 3 frames a pass)",
   {"--dry-run", "pictures"}},
  {"dry_run_text", 0, R"(^text: [0-9]+ x [0-9]+ px in [^ ].* 8 px, [1-9][0-9]* of 4032 pixels set$)",
   {"--dry-run", "--text", "Hi there", "--align", "center"}},
  {"dry_run_dither", 0, R"(^ramp.pgm: 84 x 48 picture, 2[0-9][0-9][0-9] of 4032 pixels set$)",
   {"--dry-run", "--dither", "ordered", "ramp.pgm"}},
  {"dry_run_fit", 0, R"(^big.pbm: 100 x 60 picture, fitted to 84 x 48, 0 of 4032 pixels set$)",
   {"--dry-run", "--fit", "big.pbm"}},
  {"dry_run_sample", 0, R"(/morquill.png: 84 x 48 picture, [0-9]+ of 4032 pixels set$)",
   {"--dry-run", "{source}/tools/send/samples/morquill.png"}},
  {"non_ascii_name", 0, R"(^bild-ø.pbm: 84 x 48 picture)", {"--dry-run", "bild-ø.pbm"}},
};

// Through the virtual line: each frame is 505 bytes, and a bad file sends none.
const std::vector<Row> kLine = {
  {"line_border", 0, R"(^morquill-send: 1 frame handed to the driver in [0-9.]+ s. LCD_SendToGfxMemory ms: mean)",
   {"--port", kPort, "--pattern", "border"}, {.line_bytes = 505}},
  {"line_bar", 0, R"(^morquill-send: 5 frames handed to the driver in )",
   {"--port", kPort, "--pattern", "bar", "--frames", "5", "--fps", "0"}, {.line_bytes = 2525}},
  {"line_stdin", 0, R"(^morquill-send: 1 frame handed to the driver in )", {"--port", kPort, "--dither", "atkinson", "-"},
   {.line_bytes = 505, .stdin_file = "ramp.pgm"}},
  // Each GIF frame for its own 300 ms (the last one too); --fps overrides the delays.
  {"line_gif_delays", 0, R"(^morquill-send: 2 frames handed to the driver in 0\.[5-9][0-9] s)",
   {"--port", kPort, "anim.gif"}, {.line_bytes = 1010}},
  {"line_gif_fps", 0, R"(^morquill-send: 2 frames handed to the driver in 0\.[0-2][0-9] s)",
   {"--port", kPort, "--fps", "20", "anim.gif"}, {.line_bytes = 1010}},
  // After the port opens it waits out a board's reset on open, says so, then sends.
  {"line_reset_wait", 0,
   R"(\|morquill-send: waiting 0\.5 s for the board to start: an Arduino resets when its port opens \(--no-reset-wait skips this\)\|morquill-send: 1 frame)",
   {"--port", kPort, "--reset-wait", "500", "--pattern", "border"}, {.line_bytes = 505}},
  // The border's picture checksum, worked out apart from the program; morquill-screen pins the same value.
  {"line_checksum", 0, R"(; picture fnv1a64 f4da22a47d64be59$)", {"--port", kPort, "--pattern", "border", "--checksum"},
   {.line_bytes = 505}},
  {"line_ready_file", 0, R"(^morquill-send: 1 frame handed to the driver in )",
   {"--port", kPort, "--ready-file", "ready.txt", "--pattern", "border"}, {.line_bytes = 505}},
  {"line_resources", 0,
   R"(^morquill-send: resources after the last frame, 2: pagefile [1-9][0-9]* bytes, working set [1-9][0-9]* bytes, handles [0-9]+, fresh handle 0x[0-9a-f]+$)",
   {"--port", kPort, "--pattern", "border", "--pattern", "noise", "--frames", "1", "--resources"}, {.line_bytes = 1010}},
  {"line_nothing_sent", 2, R"(^morquill-send: corrupt.png is corrupt or cut short)",
   {"--port", kPort, "--pattern", "border", "corrupt.png"}, {.line_bytes = 0}},
  {"line_wait_terminated", 143, R"(^morquill-send: 1 frame handed to the driver in [0-4]\.)",
   {"--port", kPort, "--fps", "0.1", "--repeat", "2", "--pattern", "border"},
   {.line_bytes = 505, .stop_after_s = 3, .stop_signal = SIGTERM}},
  {"line_wait_interrupted", 130, R"(^morquill-send: 1 frame handed to the driver in [0-4]\.)",
   {"--port", kPort, "--fps", "0.1", "--repeat", "2", "--pattern", "border"},
   {.line_bytes = 505, .stop_after_s = 3, .stop_signal = SIGINT}},
  // A line nobody reads: it fills, a write runs into the driver's time-out (some
  // 5 s) and raises the write notice; the run goes on until Ctrl+C, and says so.
  {"notice_line_not_read", 1, R"(^morquill-send: driver notice: Не удалось произвести запись в порт \(could not write to the port )" + kPort + R"(\)$)",
   {"--port", kPort, "--no-reset-wait", "--repeat", "0", "--fps", "0", "--pattern", "border"},
   {.line_unread = true, .stop_after_s = 8, .stop_signal = SIGINT, .notices = 1}},
};
// clang-format on

std::vector<std::string> lines_of(std::string text) {
  std::erase(text, '\r');  // the program writes text-mode CRLF line ends
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern, std::regex::extended));
}

bool any_line_matches(const std::vector<std::string>& lines, const std::string& pattern) {
  for (const std::string& line : lines) {
    if (matches(line, pattern)) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& lines, char separator) {
  std::string text;
  for (const std::string& line : lines) text += line + separator;
  return text;
}

// The bytes at the far end of the shared line, opened as the display opens
// it and read without blocking.
class FarEndBytes {
 public:
  FarEndBytes() : fd_(open_serial_line(kPeerTty.string(), error_)) {}
  ~FarEndBytes() {
    stop();
    if (fd_ >= 0) close_serial_line(fd_);
  }
  FarEndBytes(const FarEndBytes&) = delete;
  FarEndBytes& operator=(const FarEndBytes&) = delete;
  bool is_open() const { return fd_ >= 0; }
  // Why it is not open.
  const std::string& error() const { return error_; }

  // Whatever arrives within `seconds`.
  std::string read_for(double seconds) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) read_some(got, 20);
    return got;
  }
  // Reads on a thread of its own until stop().
  void start() {
    thread_ = std::thread([this] {
      while (!stop_) read_some(received_, 20);
    });
  }
  std::string stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void read_some(std::string& into, int wait_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
  }

  std::string error_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string received_;
};

// The pagefile figure of --resources after frame 1000 and after the last frame.
struct MemoryFigures {
  long long early = -1, late = -1, frames = -1;
};
MemoryFigures memory_figures(const std::vector<std::string>& out) {
  static const std::regex kAfter(R"(^morquill-send: resources after (frame [0-9]+|the last frame, ([0-9]+)): pagefile ([0-9]+) bytes)",
                                 std::regex::extended);
  MemoryFigures figures;
  for (const std::string& line : out) {
    std::smatch m;
    if (!std::regex_search(line, m, kAfter)) continue;
    if (m[2].matched) {
      figures.late = std::stoll(m[3]);
      figures.frames = std::stoll(m[2]);
    } else if (figures.early < 0) {
      figures.early = std::stoll(m[3]);
    }
  }
  return figures;
}

// One run of a row: how morquill-send ended, its output in lines, and what
// the far end of the line received.
struct Outcome {
  Exit exit;
  std::vector<std::string> out, err;
  std::string received;
  bool ready_seen = false;

  // Both streams, for failure messages.
  std::string shown() const { return "\n--- stdout:\n" + joined(out, '\n') + "--- stderr:\n" + joined(err, '\n'); }
};

// Runs the row's command line in `work` with what the row sets up around it.
Outcome run_row(const Row& row, const fs::path& work) {
  const With& with = row.with;
  std::vector<std::string> args;
  for (std::string arg : row.args) {
    if (arg.starts_with("{source}")) arg.replace(0, 8, source_dir().string());
    args.push_back(arg);
  }
  Outcome outcome;
  std::optional<FarEndBytes> far_end;
  if (with.line_bytes >= 0 || with.line_unread) {
    far_end.emplace();
    if (!far_end->is_open()) {
      outcome.exit.killed = "not run: " + far_end->error() + " (is the line of the e2e_wine fixture up?)";
      return outcome;
    }
    far_end->read_for(0.3);  // whatever earlier rows left in the line
    if (with.line_bytes >= 0) far_end->start();
  }
  std::atomic<bool> running{true};
  std::atomic<bool> ready_seen{false};
  std::thread ready_watch;
  if (with.ready_never) {
    ready_watch = std::thread([&] {
      for (; running; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        if (fs::exists(work / "ready.txt")) ready_seen = true;
      }
    });
  }

  RunLimits limits;
  limits.limit_s = 60;
  StopWhenReady stop;
  stop.signal = with.stop_signal;
  stop.after_s = with.stop_after_s;
  const Input input{.file = *with.stdin_file ? work / with.stdin_file : fs::path(), .through_pipe = with.stdin_pipe};
  outcome.exit = run_under_wine("morquill-send.exe", args, work, {}, limits, stop, input);
  running = false;
  if (ready_watch.joinable()) ready_watch.join();
  outcome.ready_seen = ready_seen;

  if (far_end && with.line_bytes >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last frame's line time and then some
    outcome.received = far_end->stop();
  } else if (far_end) {
    far_end->read_for(1);  // what filled the line, so that the next row starts empty
  }
  outcome.out = lines_of(outcome.exit.out);
  outcome.err = lines_of(outcome.exit.err);
  return outcome;
}

// How the row's messages must read: driver notices, a success's stdout, or a refusal's one line.
void expect_messages(const Row& row, const Outcome& o) {
  const With& with = row.with;
  if (with.notices > 0) {
    // No box may hold the run: each is dismissed at once.
    EXPECT_LE(o.exit.seconds, 20.0) << o.shown();
    EXPECT_EQ(o.err.size(), static_cast<std::size_t>(with.notices)) << "expected that many notices" << o.shown();
    for (const std::string& line : o.err) EXPECT_TRUE(line.starts_with("morquill-send: driver notice: ")) << line;
    EXPECT_TRUE(any_line_matches(o.err, row.want)) << "no notice matches " << row.want << o.shown();
    EXPECT_TRUE(any_line_matches(o.out, "; " + std::to_string(with.notices) + " driver notices?: "))
        << "the summary does not list " << with.notices << " notices" << o.shown();
  } else if (row.status == 0 || with.stop_signal != 0) {
    EXPECT_TRUE(o.err.empty()) << o.shown();
    EXPECT_TRUE(any_line_matches(o.out, row.want) || matches(joined(o.out, '|'), row.want))
        << "no line of stdout matches " << row.want << o.shown();
  } else {
    EXPECT_EQ(o.err.size(), 1U) << o.shown();
    EXPECT_TRUE(any_line_matches(o.err, row.want)) << "stderr does not match " << row.want << o.shown();
    EXPECT_FALSE(any_line_matches(o.out, "frames? in")) << "frames were sent" << o.shown();
  }
}

// --resources' pagefile after frame 1000 and after the last frame, at most `kb` apart.
void expect_flat_memory(const Outcome& o, int kb) {
  const MemoryFigures m = memory_figures(o.out);
  ASSERT_GE(m.early, 0) << "no resource figures after frame 1000" << o.shown();
  ASSERT_GE(m.late, 0) << "no resource figures after the last frame" << o.shown();
  const long long grew = m.late - m.early;
  std::printf("figure: call times: %lld calls kept; pagefile after frame 1000 %lld bytes, after the last %lld bytes: "
              "grew %lld bytes\n",
              m.frames, m.early, m.late, grew);
  EXPECT_LE(grew, kb * 1024LL) << "the pagefile grew more than " << kb << " KB";
}

class Send : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (win_bin().empty() || !fs::exists(win_bin() / "morquill-send.exe")) {
      GTEST_SKIP() << "no morquill-send.exe: configure this tree with -DMORQUILL_WIN_BIN and build the Windows tree";
    }
    work_.emplace();
    make_files(work_->path());
  }

  std::optional<WorkFolder> work_;
};

TEST_P(Send, Runs) {
  const Row& row = GetParam();
  std::string command_line = "morquill-send";
  for (const std::string& arg : row.args) command_line += " " + arg;
  SCOPED_TRACE(command_line);

  const Outcome o = run_row(row, work_->path());
  ASSERT_TRUE(o.exit.killed.empty()) << describe("morquill-send", o.exit) << o.shown();
  EXPECT_EQ(o.exit.status, row.status) << o.shown();
  EXPECT_FALSE(fs::exists(work_->path() / "ready.txt")) << "the ready file was left behind";
  EXPECT_FALSE(o.ready_seen) << "the ready file appeared during the run";
  expect_messages(row, o);
  if (row.with.flat_memory_kb >= 0) expect_flat_memory(o, row.with.flat_memory_kb);
  if (row.with.line_bytes >= 0) {
    EXPECT_EQ(o.received.size(), static_cast<std::size_t>(row.with.line_bytes)) << "bytes at the far end";
    if (!o.received.empty()) {
      EXPECT_EQ(o.received[0], '\0') << "the first frame's lead byte";
    }
  }
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

// The row's name, not its bytes, in the test's listing.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(BadInput, Send, ::testing::ValuesIn(kBadInput), row_name);
INSTANTIATE_TEST_SUITE_P(Notices, Send, ::testing::ValuesIn(kNotices), row_name);
INSTANTIATE_TEST_SUITE_P(GoodInput, Send, ::testing::ValuesIn(kGoodInput), row_name);
INSTANTIATE_TEST_SUITE_P(Line, Send, ::testing::ValuesIn(kLine), row_name);

}  // namespace
}  // namespace morquill::e2e
