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
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "picture_checksum.h"
#include "picture_files.h"
#include "recording.h"
#include "reference_frames.h"
#include "serial_line.h"
#include "temp_files.h"

#ifndef MORQUILL_SCREEN_BIN
#error "MORQUILL_SCREEN_BIN must name the morquill-screen binary"
#endif

namespace morquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::read_file;
using test::TempDir;

// A child process that is killed and reaped by pid whatever the test's outcome.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err, int stdout_fd = -1) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null_in = ::open("/dev/null", O_RDONLY);
      ::dup2(null_in, STDIN_FILENO);
      const int out_fd = stdout_fd >= 0 ? stdout_fd : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out_fd, STDOUT_FILENO);
      ::dup2(err_fd, STDERR_FILENO);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int signal_number) const { ::kill(pid_, signal_number); }

  // After SIGSTOP: returns once the child has really stopped.
  bool wait_stopped() const {
    int status = 0;
    return ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }

  // The wait status, or nothing if the child is still running after `limit`;
  // `each_turn` runs while waiting (to drain a pty the child writes to).
  std::optional<int> wait(std::chrono::milliseconds limit, const std::function<void()>& each_turn = {}) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() > until) break;
      if (each_turn) each_turn();
      std::this_thread::sleep_for(2ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t from = 0; from <= dirs.size();) {
    const std::size_t to = std::min(dirs.find(':', from), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(from, to - from)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    from = to + 1;
  }
  return std::nullopt;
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

int exit_code(const std::optional<int>& status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// A socat pty pair in a temp dir: the screen reads end A, the test writes end B.
class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto socat_path = find_program("socat");
    if (!socat_path) GTEST_SKIP() << "socat is not installed; it provides the pty pair";
    socat_.emplace(std::vector<std::string>{*socat_path, "pty,raw,echo=0,link=" + (dir_ / "A").string(),
                                            "pty,raw,echo=0,link=" + (dir_ / "B").string()},
                   dir_ / "socat.out", dir_ / "socat.err");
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
    screen_.emplace(args, dir_ / "screen.out", dir_ / "screen.err", stdout_fd);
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
  void expect_clean_exit(const std::optional<int>& status) {
    EXPECT_EQ(exit_code(status), 0) << stderr_text();
    EXPECT_EQ(stderr_text(), "") << "stderr of a clean run";
  }

  TempDir dir_;
  std::optional<Child> socat_;
  std::optional<Child> screen_;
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
  const auto status = screen_->wait(10s);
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

// A second display on a taken line would split the frames with the first.
TEST_F(LineTest, ASecondScreenOnTheLineIsRefusedWithTheHoldersPid) {
  start_screen({"--frames", "1", "--timeout", "10"});
  Child second({MORQUILL_SCREEN_BIN, (dir_ / "A").string()}, dir_ / "second.out", dir_ / "second.err");
  const auto status = second.wait(5s);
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
  ASSERT_TRUE(screen_->wait(5s));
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
  ASSERT_TRUE(screen_->wait(10s)) << stderr_text();
  ASSERT_TRUE(fs::exists(dir_ / "rec" / "timing.txt"));

  Fnv1a64 expected;
  for (const Picture& picture : pictures) expected.add_picture(picture.pixels.data());
  char want[48];
  std::snprintf(want, sizeof want, ", picture fnv1a64 %016llx", static_cast<unsigned long long>(expected.value()));
  const auto started = std::chrono::steady_clock::now();
  Child replay({MORQUILL_SCREEN_BIN, "--replay", (dir_ / "rec").string(), "--pbm", (dir_ / "last.pbm").string(),
                "--record", (dir_ / "again").string(), "--picture-checksum"},
               dir_ / "replay.out", dir_ / "replay.err");
  const auto status = replay.wait(10s);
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
  const auto status = screen_->wait(10s);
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

  const auto status = screen_->wait(10s);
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
    const auto status = screen_->wait(10s);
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

TEST_F(LineTest, StopSignalsEndTheRunCleanly) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
    start_screen({});
    screen_->signal(signal_number);
    const auto status = screen_->wait(5s);
    ASSERT_TRUE(status) << "a stop signal did not end the run";
    expect_clean_exit(status);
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
  const auto status = screen_->wait(5s);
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
  const auto status = screen_->wait(10s);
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
  const auto status = screen_->wait(10s, drain);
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
    Child screen({MORQUILL_SCREEN_BIN, path, "--ready-file", (dir / "ready").string()}, dir / "out", dir / "err");
    const auto status = screen.wait(5s);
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
  Child screen({MORQUILL_SCREEN_BIN, "--frames", "zero"}, dir / "out", dir / "err");
  const auto status = screen.wait(5s);
  EXPECT_EQ(exit_code(status), 2);
  EXPECT_EQ(lines_of(read_file(dir / "err")).size(), 1U) << read_file(dir / "err");
}

TEST(CommandLineTest, OutputInAMissingDirectoryIsRefusedAtStart) {
  TempDir dir;
  for (const char* option : {"--png", "--pbm", "--summary-json"}) {
    const std::string path = (dir / "no-such-dir" / "out").string();
    Child screen({MORQUILL_SCREEN_BIN, "/dev/null", option, path}, dir / "out", dir / "err");
    EXPECT_EQ(exit_code(screen.wait(5s)), 1) << option;
    const std::vector<std::string> lines = lines_of(read_file(dir / "err"));
    ASSERT_EQ(lines.size(), 1U) << option << ": " << read_file(dir / "err");
    EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
  }
}

TEST(CommandLineTest, OutputNamingAFolderIsRefusedAtStart) {
  TempDir dir;
  fs::create_directory(dir / "pictures");
  for (const char* option : {"--png", "--pbm", "--summary-json"}) {
    Child screen({MORQUILL_SCREEN_BIN, "/dev/null", option, (dir / "pictures").string()}, dir / "out", dir / "err");
    EXPECT_EQ(exit_code(screen.wait(5s)), 1) << option;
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
    Child screen({MORQUILL_SCREEN_BIN, "--replay", (dir / "rec").string(), "--record", record.string()}, dir / "out",
                 dir / "err");
    EXPECT_EQ(exit_code(screen.wait(5s)), 1);
    const std::vector<std::string> lines = lines_of(read_file(dir / "err"));
    ASSERT_EQ(lines.size(), 1U) << read_file(dir / "err");
    EXPECT_NE(lines[0].find("it is the folder --replay plays"), std::string::npos) << lines[0];
    EXPECT_EQ(read_file(dir / "rec" / "timing.txt"), timing);
  }
}

TEST(CommandLineTest, VersionGoesToStdoutWithExitZero) {
  TempDir dir;
  Child screen({MORQUILL_SCREEN_BIN, "--version"}, dir / "out", dir / "err");
  EXPECT_EQ(exit_code(screen.wait(5s)), 0);
  EXPECT_TRUE(read_file(dir / "out").starts_with("morquill-screen 1.")) << read_file(dir / "out");
}

TEST(CommandLineTest, HelpGoesToStdoutWithExitZero) {
  TempDir dir;
  Child screen({MORQUILL_SCREEN_BIN, "--help"}, dir / "out", dir / "err");
  EXPECT_EQ(exit_code(screen.wait(5s)), 0);
  EXPECT_TRUE(read_file(dir / "out").starts_with("Usage: morquill-screen")) << read_file(dir / "out");
  EXPECT_EQ(read_file(dir / "err"), "");
}

}  // namespace
}  // namespace morquill
