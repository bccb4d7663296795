// Runs the built morquill-screen against a socat pty pair and against paths that are not serial devices.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "child_process.h"
#include "picture_checksum.h"
#include "picture_files.h"
#include "recording.h"
#include "reference_frames.h"
#include "serial_line.h"
#include "settings_frame.h"
#include "temp_files.h"

#ifndef MORQUILL_SCREEN_BIN
#error "MORQUILL_SCREEN_BIN must name the morquill-screen binary"
#endif

namespace morquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::ChildProcess;
using test::Command;
using test::exit_code;
using test::find_program;
using test::read_file;
using test::Stream;
using test::TempDir;
using test::wait_for_file;

// A program with its stdout (unless `stdout_fd` names a descriptor for it) and stderr in files.
Command program(std::vector<std::string> argv, const fs::path& out, const fs::path& err, int stdout_fd = -1) {
  Command command{.argv = std::move(argv)};
  command.out = stdout_fd >= 0 ? Stream::descriptor(stdout_fd) : Stream::to_file(out);
  command.err = Stream::to_file(err);
  return command;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    lines.push_back(text.substr(from, at - from));
  }
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

// Bytes the process has read so far, from /proc/PID/io; nothing where that is missing.
std::optional<std::uint64_t> bytes_read_by(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return std::nullopt;
}

// CPU time the process has used so far (user and system), from /proc/PID/stat.
std::optional<std::chrono::milliseconds> cpu_time_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces; fields 14 and 15 follow it.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  if (!fields) return std::nullopt;
  return std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
}

// A socat pty pair in a temp dir: the screen reads end A, the test writes end B.
class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto socat_path = find_program("socat");
    if (!socat_path) GTEST_SKIP() << "socat is not installed; it provides the pty pair";
    socat_.emplace(program({socat_path->string(), "pty,raw,echo=0,link=" + (dir_ / "A").string(),
                            "pty,raw,echo=0,link=" + (dir_ / "B").string()},
                           dir_ / "socat.out", dir_ / "socat.err"));
    ASSERT_TRUE(socat_->started());
    ASSERT_TRUE(wait_for_file(dir_ / "A", 5s) && wait_for_file(dir_ / "B", 5s))
        << "socat made no pty pair: " << read_file(dir_ / "socat.err");
  }
  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
    screen_.reset();
    socat_.reset();
  }

  void start_screen(std::vector<std::string> args, int stdout_fd = -1) {
    args.insert(args.begin(), {MORQUILL_SCREEN_BIN, (dir_ / "A").string(), "--ready-file", (dir_ / "ready").string()});
    screen_.emplace(program(args, dir_ / "screen.out", dir_ / "screen.err", stdout_fd));
    ASSERT_TRUE(screen_->started());
    ASSERT_TRUE(wait_for_file(dir_ / "ready", 5s)) << "no ready file; stderr: " << read_file(dir_ / "screen.err");
    peer_ = ::open((dir_ / "B").c_str(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(peer_, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(peer_, &tio), 0);
    ASSERT_TRUE(set_line_format(tio));
    ASSERT_EQ(::tcsetattr(peer_, TCSANOW, &tio), 0);
  }

  void send(const std::uint8_t* data, std::size_t n) {
    ASSERT_EQ(::write(peer_, data, n), static_cast<ssize_t>(n));
    ::tcdrain(peer_);
  }
  void send(const Frame& frame) { send(frame.data(), frame.size()); }

  std::string stdout_text() { return read_file(dir_ / "screen.out"); }
  std::string stderr_text() { return read_file(dir_ / "screen.err"); }

  // Errors and warnings go to stderr, the summary to stdout: a clean run leaves stderr empty.
  void expect_clean_exit(const std::optional<test::ExitStatus>& status) {
    EXPECT_EQ(exit_code(status), 0) << stderr_text();
    EXPECT_EQ(stderr_text(), "") << "stderr of a clean run";
  }

  TempDir dir_;
  std::optional<ChildProcess> socat_;
  std::optional<ChildProcess> screen_;
  int peer_ = -1;
};

TEST_F(LineTest, TwoFramesEndTheRunWithFilesAndSummary) {
  const Picture first = test::random_picture(11);
  Picture second;
  test::set_dark(second, 0, 0);
  test::set_dark(second, 83, 47);
  test::set_dark(second, 5, 9);
  const Frame first_frame = test::reference_encode(first);
  const Frame second_frame = test::reference_encode(second);
  Fnv1a64 checksum;
  checksum.add(first_frame.data(), first_frame.size());
  checksum.add(second_frame.data(), second_frame.size());

  start_screen({"--frames", "2", "--pbm", (dir_ / "latest.pbm").string(), "--png", (dir_ / "latest.png").string(),
                "--record", (dir_ / "rec").string(), "--checksum", "--summary-json", (dir_ / "summary.json").string()});
  send(first_frame);
  send(second_frame);
  const auto status = screen_->wait_for(10s);
  ASSERT_TRUE(status) << "still running after two frames; stderr: " << stderr_text();
  expect_clean_exit(status);

  EXPECT_EQ(read_file(dir_ / "latest.pbm"), encode_pbm(second));
  EXPECT_FALSE(fs::exists(dir_ / "latest.pbm.tmp"));
  EXPECT_EQ(read_file(dir_ / "rec" / "frame-000001.pbm"), encode_pbm(first));
  EXPECT_EQ(read_file(dir_ / "rec" / "frame-000002.pbm"), encode_pbm(second));
  EXPECT_FALSE(fs::exists(dir_ / "rec" / "frame-000003.pbm"));
  EXPECT_EQ(read_file(dir_ / "latest.png"), encode_png(second, 4));

  char expected_checksum[32];
  std::snprintf(expected_checksum, sizeof expected_checksum, "fnv1a64 %016llx",
                static_cast<unsigned long long>(checksum.value()));
  // Nothing per frame when stdout is no terminal: the summary is all there is.
  const std::vector<std::string> lines = lines_of(stdout_text());
  ASSERT_EQ(lines.size(), 1U) << stdout_text();
  EXPECT_TRUE(stdout_text().ends_with("\n"));
  EXPECT_TRUE(lines[0].starts_with("morquill-screen: 2 frames, 0 bad, 0 partial, 1010 bytes, ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(expected_checksum)) << lines[0] << " / " << expected_checksum;
  EXPECT_NE(read_file(dir_ / "summary.json").find("\"frames\": 2, \"bad\": 0, \"partial\": 0, \"bytes\": 1010,"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "ready")) << "the ready file is removed at exit";
}

// A settings frame is for a board: named on stdout, never shown nor taken for the latest picture.
TEST_F(LineTest, ASettingsFrameIsNamedNotShown) {
  const Picture picture = test::random_picture(12);
  Frame settings{};
  settings_frame::write({settings_frame::Action::kSave, {0x45, 0xff, 0xff, 1, 0xff, 0xff}}, settings.data() + 1);
  start_screen({"--frames", "2", "--pbm", (dir_ / "latest.pbm").string()});
  send(test::reference_encode(picture));
  send(settings);
  const auto status = screen_->wait_for(10s);
  ASSERT_TRUE(status) << "still running after two frames; stderr: " << stderr_text();
  expect_clean_exit(status);
  EXPECT_EQ(read_file(dir_ / "latest.pbm"), encode_pbm(picture)) << "the picture before the settings frame stays";
  const std::vector<std::string> lines = lines_of(stdout_text());
  ASSERT_EQ(lines.size(), 2U) << stdout_text();
  EXPECT_EQ(lines[0], "morquill-screen: settings: save, operating voltage 0x45, inverse on");
}

// A second display on a taken line would split the frames with the first.
TEST_F(LineTest, ASecondScreenOnTheLineIsRefusedWithTheHoldersPid) {
  start_screen({"--frames", "1", "--timeout", "10"});
  ChildProcess second(program({MORQUILL_SCREEN_BIN, (dir_ / "A").string()}, dir_ / "second.out", dir_ / "second.err"));
  const auto status = second.wait_for(5s);
  ASSERT_TRUE(status) << "the second screen did not end";
  EXPECT_EQ(exit_code(status), 1);
  const std::vector<std::string> lines = lines_of(read_file(dir_ / "second.err"));
  ASSERT_EQ(lines.size(), 1U) << read_file(dir_ / "second.err");
  EXPECT_NE(lines[0].find("held by process " + std::to_string(screen_->pid()) + " (morquill-screen)"),
            std::string::npos)
      << lines[0];
  // The first one still has the line to itself.
  Picture picture;
  test::set_dark(picture, 3, 4);
  send(test::reference_encode(picture));
  ASSERT_TRUE(screen_->wait_for(5s));
  EXPECT_TRUE(stdout_text().starts_with("morquill-screen: 1 frame, 0 bad, ")) << stdout_text();
  EXPECT_EQ(stderr_text(), "");
}

// A session recorded with pauses plays back with the same pictures, in order,
// at its recorded pace, into the same outputs as the line.
TEST_F(LineTest, ReplayPlaysARecordingAtItsPace) {
  const Picture pictures[] = {test::random_picture(31), test::random_picture(32), test::random_picture(33)};
  start_screen({"--frames", "3", "--record", (dir_ / "rec").string()});
  for (const Picture& picture : pictures) {
    send(test::reference_encode(picture));
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(screen_->wait_for(10s)) << stderr_text();
  ASSERT_TRUE(fs::exists(dir_ / "rec" / "timing.txt"));

  Fnv1a64 expected;
  for (const Picture& picture : pictures) expected.add_picture(picture.pixels.data());
  char want[48];
  std::snprintf(want, sizeof want, ", picture fnv1a64 %016llx", static_cast<unsigned long long>(expected.value()));
  const auto started = std::chrono::steady_clock::now();
  ChildProcess replay(
      program({MORQUILL_SCREEN_BIN, "--replay", (dir_ / "rec").string(), "--pbm", (dir_ / "last.pbm").string(),
               "--record", (dir_ / "again").string(), "--picture-checksum"},
              dir_ / "replay.out", dir_ / "replay.err"));
  const auto status = replay.wait_for(10s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(status);
  EXPECT_EQ(exit_code(status), 0) << read_file(dir_ / "replay.err");
  EXPECT_EQ(read_file(dir_ / "replay.err"), "");
  // Two gaps of about 300 ms: the pace is kept, not squeezed nor stretched much.
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 3s);
  const std::vector<std::string> lines = lines_of(read_file(dir_ / "replay.out"));
  ASSERT_EQ(lines.size(), 1U) << read_file(dir_ / "replay.out");
  EXPECT_TRUE(lines[0].starts_with("morquill-screen: 3 frames, 0 bad, 0 partial, 1515 bytes, ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(want)) << lines[0] << " / " << want;
  EXPECT_EQ(read_file(dir_ / "last.pbm"), encode_pbm(pictures[2]));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_file(dir_ / "again" / record_file_name(static_cast<std::uint64_t>(i + 1))), encode_pbm(pictures[i]));
  }
}

// The far end's relay goes away (a cable pulled, socat ended): the run ends
// at once with one line and status 1, rather than waiting on a dead line.
TEST_F(LineTest, ARelayThatGoesAwayEndsTheRunWithStatusOne) {
  start_screen({"--timeout", "30"});
  ::close(peer_);
  peer_ = -1;
  socat_.reset();  // killed and reaped
  const auto status = screen_->wait_for(5s);
  ASSERT_TRUE(status) << "still running 5 s after the line hung up";
  EXPECT_EQ(exit_code(status), 1);
  const std::vector<std::string> lines = lines_of(stderr_text());
  ASSERT_EQ(lines.size(), 1U) << stderr_text();
  EXPECT_EQ(lines[0], "morquill-screen: " + (dir_ / "A").string() + ": the line hung up");
  EXPECT_TRUE(stdout_text().starts_with("morquill-screen: 0 frames, ")) << stdout_text();
}

// A recording is kept frame by frame: killed mid-run, every frame it had
// received replays, whatever the run had no time to finish.
TEST_F(LineTest, ARecordingKilledMidRunStillReplays) {
  const Picture pictures[] = {test::random_picture(51), test::random_picture(52), test::random_picture(53)};
  start_screen({"--record", (dir_ / "rec").string()});
  for (const Picture& picture : pictures) {
    send(test::reference_encode(picture));
    std::this_thread::sleep_for(50ms);
  }
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (lines_of(read_file(dir_ / "rec" / "timing.txt")).size() < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  screen_->signal(SIGKILL);
  ASSERT_TRUE(screen_->wait_for(5s));
  ASSERT_EQ(lines_of(read_file(dir_ / "rec" / "timing.txt")).size(), 3U) << "a timing line per frame, as it arrives";

  ChildProcess replay(
      program({MORQUILL_SCREEN_BIN, "--replay", (dir_ / "rec").string(), "--pbm", (dir_ / "last.pbm").string()},
              dir_ / "replay.out", dir_ / "replay.err"));
  const auto status = replay.wait_for(10s);
  EXPECT_EQ(exit_code(status), 0) << read_file(dir_ / "replay.err");
  EXPECT_TRUE(read_file(dir_ / "replay.out").starts_with("morquill-screen: 3 frames, 0 bad, ")) << read_file(dir_ / "replay.out");
  EXPECT_EQ(read_file(dir_ / "last.pbm"), encode_pbm(pictures[2]));
}

// --overwrite: the old recording's files go, the folder's other files stay.
TEST_F(LineTest, OverwriteStartsTheRecordingAfresh) {
  fs::create_directory(dir_ / "rec");
  { std::ofstream(dir_ / "rec" / record_file_name(7), std::ios::binary) << encode_pbm(test::random_picture(62)); }
  { std::ofstream(dir_ / "rec" / "timing.txt") << timing_line(7, 0.5); }
  { std::ofstream(dir_ / "rec" / "notes.txt") << "mine\n"; }
  start_screen({"--record", (dir_ / "rec").string(), "--overwrite", "--frames", "1"});
  const Picture picture = test::random_picture(63);
  send(test::reference_encode(picture));
  ASSERT_TRUE(screen_->wait_for(10s)) << stderr_text();
  EXPECT_FALSE(fs::exists(dir_ / "rec" / record_file_name(7)));
  EXPECT_EQ(read_file(dir_ / "rec" / record_file_name(1)), encode_pbm(picture));
  EXPECT_EQ(lines_of(read_file(dir_ / "rec" / "timing.txt")).size(), 1U);
  EXPECT_TRUE(fs::exists(dir_ / "rec" / "notes.txt"));
}

// --png and --pbm show a blank glass from the start: a file an earlier run
// left is never taken for this one's picture.
TEST_F(LineTest, PictureFilesAreABlankGlassUntilTheFirstFrame) {
  Picture old;
  test::set_dark(old, 10, 10);
  { std::ofstream(dir_ / "latest.png", std::ios::binary) << encode_png(old, 4); }
  { std::ofstream(dir_ / "latest.pbm", std::ios::binary) << encode_pbm(old); }
  start_screen({"--png", (dir_ / "latest.png").string(), "--pbm", (dir_ / "latest.pbm").string(), "--timeout", "10"});
  EXPECT_EQ(read_file(dir_ / "latest.png"), encode_png(Picture{}, 4));
  EXPECT_EQ(read_file(dir_ / "latest.pbm"), encode_pbm(Picture{}));
}

TEST_F(LineTest, PictureChecksumIsOverTheDecodedPicturesInOrder) {
  const Picture first = test::random_picture(21);
  const Picture second = test::random_picture(22);
  Fnv1a64 expected;
  expected.add_picture(first.pixels.data());
  expected.add_picture(second.pixels.data());
  char want[48];
  std::snprintf(want, sizeof want, ", picture fnv1a64 %016llx", static_cast<unsigned long long>(expected.value()));

  start_screen({"--frames", "2", "--picture-checksum"});
  send(test::reference_encode(first));
  send(test::reference_encode(second));
  const auto status = screen_->wait_for(10s);
  ASSERT_TRUE(status) << "still running after two frames; stderr: " << stderr_text();
  expect_clean_exit(status);
  const std::vector<std::string> lines = lines_of(stdout_text());
  ASSERT_EQ(lines.size(), 1U) << stdout_text();
  EXPECT_TRUE(lines[0].ends_with(want)) << lines[0] << " / " << want;
  EXPECT_EQ(lines[0].find(", fnv1a64 "), std::string::npos) << "the frame checksum only with --checksum";
}

// The silences here are real time on the line, so this covers the poll-driven
// timing that the framing unit tests can only script.
TEST_F(LineTest, RecoversFromGarbageAndAPartialFrameOnTheLine) {
  start_screen({"--frames", "1", "--pbm", (dir_ / "latest.pbm").string()});
  const std::uint8_t garbage[10] = {0x55, 0xaa, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  send(garbage, sizeof garbage);
  std::this_thread::sleep_for(80ms);
  const Frame cut_short = test::reference_encode(test::random_picture(5));
  send(cut_short.data(), 100);
  std::this_thread::sleep_for(80ms);
  Picture picture;
  test::set_dark(picture, 42, 24);
  send(test::reference_encode(picture));

  const auto status = screen_->wait_for(10s);
  ASSERT_TRUE(status) << "still running; stderr: " << stderr_text();
  expect_clean_exit(status);
  EXPECT_TRUE(stdout_text().starts_with("morquill-screen: 1 frame, 1 bad, 1 partial, 615 bytes, ")) << stdout_text();
  EXPECT_EQ(read_file(dir_ / "latest.pbm"), encode_pbm(picture));
}

// A display held up by a busy machine finds the rest of the frame waiting in
// the tty buffer when it runs again. The line was never quiet, so the hold-up
// must not count as silence; it once cut the frame in two, and at full speed
// every frame after it was dropped as well.
TEST_F(LineTest, AHoldUpMidFrameIsNoSilence) {
  Picture picture;
  for (auto& pixel : picture.pixels) pixel = 1;  // every band byte 0xff, so a cut shows as a bad lead byte
  const Frame frame = test::reference_encode(picture);
  constexpr std::size_t kFirstBytes = 200;
  // The hold-up must start well inside the display's wait for silence, or it
  // would rightly have seen a quiet line; a busy machine may miss that, so
  // such an attempt proves nothing and is made again.
  constexpr auto kStopWithin = 10ms;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
    fs::remove(dir_ / "ready");
    start_screen({"--frames", "1", "--timeout", "5"});
    const pid_t pid = screen_->pid();
    const std::optional<std::uint64_t> read_before = bytes_read_by(pid);
    if (!read_before) GTEST_SKIP() << "no /proc/PID/io here; it shows when the display has read the first bytes";

    const auto sent_at = std::chrono::steady_clock::now();
    send(frame.data(), kFirstBytes);
    bool first_read = false;
    while (!first_read && std::chrono::steady_clock::now() - sent_at < kStopWithin) {
      first_read = bytes_read_by(pid).value_or(0) >= *read_before + kFirstBytes;
      if (!first_read) std::this_thread::sleep_for(100us);
    }
    screen_->signal(SIGSTOP);
    ASSERT_TRUE(screen_->wait_stopped());
    const bool in_time = first_read && std::chrono::steady_clock::now() - sent_at < kStopWithin;
    send(frame.data() + kFirstBytes, kFrameBytes - kFirstBytes);
    std::this_thread::sleep_for(std::chrono::nanoseconds(5 * kLineSilenceNs));
    screen_->signal(SIGCONT);
    const auto status = screen_->wait_for(10s);
    if (!in_time) continue;

    ASSERT_TRUE(status) << "still running; stderr: " << stderr_text();
    expect_clean_exit(status);
    EXPECT_TRUE(stdout_text().starts_with("morquill-screen: 1 frame, 0 bad, 0 partial, 505 bytes, ")) << stdout_text();
    return;
  }
  GTEST_SKIP() << "the machine is too busy: in 5 attempts the display was never both past the first "
               << kFirstBytes << " bytes and stopped within " << kStopWithin.count() << " ms of them";
}

// Waiting for the line must not spin: on a machine with two CPUs a display
// that burns one starves the sender and the relay, which then stall mid-frame.
TEST_F(LineTest, WaitingForTheLineTakesNoCpu) {
  start_screen({"--timeout", "10"});
  send(test::reference_encode(Picture{}));  // the run's first frame once set off a busy loop
  std::this_thread::sleep_for(100ms);
  const std::optional<std::chrono::milliseconds> before = cpu_time_of(screen_->pid());
  if (!before) GTEST_SKIP() << "no /proc/PID/stat here to measure CPU time";
  constexpr auto kQuiet = 1000ms;
  std::this_thread::sleep_for(kQuiet);
  const std::optional<std::chrono::milliseconds> after = cpu_time_of(screen_->pid());
  ASSERT_TRUE(after);
  EXPECT_LT((*after - *before).count(), 50) << "ms of CPU in " << kQuiet.count() << " ms of a quiet line";
}

// Stopped as a shell reports it (128 + the signal), with the summary all the same.
TEST_F(LineTest, StopSignalsEndTheRunWithTheirStatusAndASummary) {
  for (const auto& [signal_number, exit_status] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
    SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
    start_screen({});
    screen_->signal(signal_number);
    const auto status = screen_->wait_for(5s);
    ASSERT_TRUE(status) << "a stop signal did not end the run";
    EXPECT_EQ(exit_code(status), exit_status) << stderr_text();
    EXPECT_EQ(stderr_text(), "");
    EXPECT_TRUE(stdout_text().starts_with("morquill-screen: 0 frames, 0 bad, 0 partial, 0 bytes, ")) << stdout_text();
    ::close(peer_);
    peer_ = -1;
    fs::remove(dir_ / "ready");
  }
}

TEST_F(LineTest, TimeoutIsTheTotalRunTime) {
  const auto started = std::chrono::steady_clock::now();
  start_screen({"--timeout", "0.3"});
  const Frame frame = test::reference_encode(Picture{});
  send(frame);  // a frame does not restart the clock
  const auto status = screen_->wait_for(5s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(status) << "--timeout did not end the run";
  expect_clean_exit(status);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(stdout_text().starts_with("morquill-screen: 1 frame, ")) << stdout_text();
}

TEST_F(LineTest, PrintLastDrawsTheFinalFrameAsHalfBlocks) {
  Picture picture;
  test::set_dark(picture, 0, 0);
  test::set_dark(picture, 1, 1);
  start_screen({"--frames", "1", "--print-last"});
  send(test::reference_encode(picture));
  const auto status = screen_->wait_for(10s);
  ASSERT_TRUE(status);
  expect_clean_exit(status);
  // The picture's 24 lines, then the summary below it.
  const std::vector<std::string> lines = lines_of(stdout_text());
  ASSERT_EQ(lines.size(), 25U) << stdout_text();
  EXPECT_EQ(lines[0], "\u2580\u2584" + std::string(82, ' '));
  EXPECT_TRUE(lines[24].starts_with("morquill-screen: 1 frame, 0 bad, ")) << lines[24];
}

TEST_F(LineTest, LiveViewOnATerminalRedrawsInPlace) {
  int master = -1, slave = -1;
  winsize window{};
  window.ws_col = 100;
  window.ws_row = 30;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &window), 0);
  std::string shown;
  const auto drain = [&] {
    char buffer[4096];
    pollfd fd{master, POLLIN, 0};
    while (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
  };
  start_screen({"--frames", "3"}, slave);
  ::close(slave);
  Picture picture;
  test::set_dark(picture, 0, 0);
  for (int i = 0; i < 3; ++i) {
    send(test::reference_encode(picture));
    std::this_thread::sleep_for(60ms);  // let each frame be drawn
  }
  const auto status = screen_->wait_for(10s, drain);
  drain();
  ::close(master);
  ASSERT_TRUE(status);
  expect_clean_exit(status);
  EXPECT_NE(shown.find("\x1b[H"), std::string::npos);
  EXPECT_NE(shown.find("\u2580"), std::string::npos);
  EXPECT_NE(shown.find("frames 3  bad 0  partial 0"), std::string::npos) << shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 200));
  const std::size_t cursor_back = shown.rfind("\x1b[?25h");
  ASSERT_NE(cursor_back, std::string::npos) << "the cursor is given back";
  EXPECT_NE(shown.find("morquill-screen: 3 frames, 0 bad, 0 partial, ", cursor_back), std::string::npos)
      << "the summary below the last screen: " << shown.substr(cursor_back);
}

TEST(RefusedDeviceTest, NonTerminalsAndMissingPathsAreOneLineErrors) {
  TempDir dir;
  { std::ofstream(dir / "regular-file") << "not a tty\n"; }
  const std::string cases[] = {"/dev/null", (dir / "regular-file").string(), (dir / "missing").string()};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    ChildProcess screen(
        program({MORQUILL_SCREEN_BIN, path, "--ready-file", (dir / "ready").string()}, dir / "out", dir / "err"));
    const auto status = screen.wait_for(5s);
    ASSERT_TRUE(status);
    EXPECT_NE(exit_code(status), 0);
    const std::vector<std::string> lines = lines_of(read_file(dir / "err"));
    ASSERT_EQ(lines.size(), 1U) << read_file(dir / "err");
    EXPECT_TRUE(lines[0].starts_with("morquill-screen: ")) << lines[0];
    EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(dir / "ready")) << "ready although the device was refused";
  }
}

TEST(CommandLineTest, BadOptionIsOneLineAndExitTwo) {
  TempDir dir;
  ChildProcess screen(program({MORQUILL_SCREEN_BIN, "--frames", "zero"}, dir / "out", dir / "err"));
  const auto status = screen.wait_for(5s);
  EXPECT_EQ(exit_code(status), 2);
  EXPECT_EQ(lines_of(read_file(dir / "err")).size(), 1U) << read_file(dir / "err");
}

TEST(CommandLineTest, OutputInAMissingDirectoryIsRefusedAtStart) {
  TempDir dir;
  for (const char* option : {"--png", "--pbm", "--summary-json"}) {
    const std::string path = (dir / "no-such-dir" / "out").string();
    ChildProcess screen(program({MORQUILL_SCREEN_BIN, "/dev/null", option, path}, dir / "out", dir / "err"));
    EXPECT_EQ(exit_code(screen.wait_for(5s)), 2) << option;
    const std::vector<std::string> lines = lines_of(read_file(dir / "err"));
    ASSERT_EQ(lines.size(), 1U) << option << ": " << read_file(dir / "err");
    EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
  }
}

TEST(CommandLineTest, OutputNamingAFolderIsRefusedAtStart) {
  TempDir dir;
  fs::create_directory(dir / "pictures");
  for (const char* option : {"--png", "--pbm", "--summary-json"}) {
    ChildProcess screen(
        program({MORQUILL_SCREEN_BIN, "/dev/null", option, (dir / "pictures").string()}, dir / "out", dir / "err"));
    EXPECT_EQ(exit_code(screen.wait_for(5s)), 2) << option;
    const std::vector<std::string> lines = lines_of(read_file(dir / "err"));
    ASSERT_EQ(lines.size(), 1U) << option << ": " << read_file(dir / "err");
    EXPECT_NE(lines[0].find("it is a folder"), std::string::npos) << lines[0];
  }
}

TEST(CommandLineTest, ReplayingIntoTheSameFolderIsRefusedAndLeavesItAlone) {
  TempDir dir;
  fs::create_directory(dir / "rec");
  const Picture picture = test::random_picture(41);
  { std::ofstream(dir / "rec" / record_file_name(1), std::ios::binary) << encode_pbm(picture); }
  const std::string timing = timing_line(1, 0.25);
  { std::ofstream(dir / "rec" / "timing.txt") << timing; }
  // Named alike and by another path to the same folder.
  for (const fs::path& record : {dir / "rec", dir / "rec" / "."}) {
    SCOPED_TRACE(record.string());
    ChildProcess screen(program({MORQUILL_SCREEN_BIN, "--replay", (dir / "rec").string(), "--record", record.string()},
                                dir / "out", dir / "err"));
    EXPECT_EQ(exit_code(screen.wait_for(5s)), 2);
    const std::vector<std::string> lines = lines_of(read_file(dir / "err"));
    ASSERT_EQ(lines.size(), 1U) << read_file(dir / "err");
    EXPECT_NE(lines[0].find("it is the folder --replay plays"), std::string::npos) << lines[0];
    EXPECT_EQ(read_file(dir / "rec" / "timing.txt"), timing);
  }
}

// Two runs' frames in one folder would replay as neither: a folder that holds
// a recording is refused, unless --overwrite asks to start afresh.
TEST(CommandLineTest, RecordingOverARecordingIsRefusedUnlessAskedToStartAfresh) {
  TempDir dir;
  fs::create_directory(dir / "rec");
  const std::string old_frame = encode_pbm(test::random_picture(61));
  { std::ofstream(dir / "rec" / record_file_name(7), std::ios::binary) << old_frame; }
  { std::ofstream(dir / "rec" / "notes.txt") << "mine\n"; }
  ChildProcess refused(
      program({MORQUILL_SCREEN_BIN, "/dev/null", "--record", (dir / "rec").string()}, dir / "out", dir / "err"));
  EXPECT_EQ(exit_code(refused.wait_for(5s)), 2);
  const std::vector<std::string> lines = lines_of(read_file(dir / "err"));
  ASSERT_EQ(lines.size(), 1U) << read_file(dir / "err");
  EXPECT_NE(lines[0].find("it holds a recording already (--overwrite replaces it"), std::string::npos) << lines[0];
  EXPECT_EQ(read_file(dir / "rec" / record_file_name(7)), old_frame);

  // Asked to start afresh, a run that cannot start loses nothing.
  ChildProcess afresh(program({MORQUILL_SCREEN_BIN, "/dev/null", "--record", (dir / "rec").string(), "--overwrite"},
                              dir / "out", dir / "err"));
  EXPECT_EQ(exit_code(afresh.wait_for(5s)), 1) << "/dev/null is no terminal";
  EXPECT_EQ(read_file(dir / "rec" / record_file_name(7)), old_frame);
}

TEST(CommandLineTest, VersionGoesToStdoutWithExitZero) {
  TempDir dir;
  ChildProcess screen(program({MORQUILL_SCREEN_BIN, "--version"}, dir / "out", dir / "err"));
  EXPECT_EQ(exit_code(screen.wait_for(5s)), 0);
  EXPECT_TRUE(read_file(dir / "out").starts_with("morquill-screen 1.")) << read_file(dir / "out");
}

TEST(CommandLineTest, HelpGoesToStdoutWithExitZero) {
  TempDir dir;
  ChildProcess screen(program({MORQUILL_SCREEN_BIN, "--help"}, dir / "out", dir / "err"));
  EXPECT_EQ(exit_code(screen.wait_for(5s)), 0);
  EXPECT_TRUE(read_file(dir / "out").starts_with("Usage: morquill-screen")) << read_file(dir / "out");
  EXPECT_EQ(read_file(dir / "err"), "");
}

}  // namespace
}  // namespace morquill
