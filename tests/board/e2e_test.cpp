// End to end: morquill-send under Wine hands a picture to morquill.dll, which
// writes it to COM18; the far end of the virtual line feeds the simulated
// board, and the model's glass must equal the picture, pixel for pixel. Runs
// in a Wine prefix and on lines of its own (MORQUILL_WINE_DIR), so it never
// meets the Windows tree's runs.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board_fixture.h"
#include "live_line.h"
#include "picture_files.h"
#include "serial_line.h"

extern char** environ;

namespace morquill::board {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = MORQUILL_SOURCE_DIR;
const fs::path kWork = MORQUILL_E2E_DIR;
const fs::path kWinBin = MORQUILL_WIN_BIN;

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool on_path(const char* program) {
  return run({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}) == 0;
}

void expect_glass_of(const Board& board, const Picture& picture) {
  const Picture glass = board.display().glass();
  EXPECT_TRUE(glass == picture) << "the glass shows\n" << ascii(glass) << "instead of\n" << ascii(picture);
}

class BoardEndToEnd : public BoardTest {
 protected:
  void SetUp() override {
    for (const char* file : {"morquill-send.exe", "morquill.dll"}) {
      if (!fs::exists(kWinBin / file)) GTEST_SKIP() << (kWinBin / file) << " is missing: make build makes it";
    }
    for (const char* program : {"wine", "socat"}) {
      if (!on_path(program)) GTEST_SKIP() << program << " is not installed";
    }
    BoardTest::SetUp();
    fs::create_directories(kWork);
    ::setenv("MORQUILL_WINE_DIR", (kWork / "wine").c_str(), 1);
    ASSERT_EQ(run({"sh", (kSource / "cmake/wine/session.sh").string(), "start", kWork.string()}), 0);
    session_ = true;
    ASSERT_EQ(run({"sh", (kSource / "cmake/wine/line.sh").string(), "start", "18", "19"}), 0);
    line_ = true;
  }

  void TearDown() override {
    if (line_) run({"sh", (kSource / "cmake/wine/line.sh").string(), "stop", "18", "19"});
    if (session_) run({"sh", (kSource / "cmake/wine/session.sh").string(), "stop", kWork.string()});
  }

  bool session_ = false;
  bool line_ = false;
};

TEST_F(BoardEndToEnd, PictureSentThroughTheDriverShowsOnTheGlass) {
  power_up();
  // A picture with a mark at the top left, so a mirrored or flipped glass fails.
  Picture picture = random_picture(2026);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) picture.pixels[static_cast<std::size_t>(y * kWidthPx + x)] = (x < y) ? 1 : 0;
  }
  const fs::path file = kWork / "picture.pbm";
  std::string error;
  ASSERT_TRUE(write_file_atomically(file.string(), encode_pbm(picture), error)) << error;

  const int fd = open_serial_line((kWork / "wine/tty19").string(), error);
  ASSERT_GE(fd, 0) << error;
  LiveLine live(*board_, fd);

  std::string windows_path = "Z:" + file.string();
  for (char& c : windows_path) c = c == '/' ? '\\' : c;
  const std::vector<std::string> args = {"sh", (kSource / "cmake/wine/run.sh").string(),
                                         (kWinBin / "morquill-send.exe").string(), "--port", "COM18", windows_path};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t sender = 0;
  ASSERT_EQ(posix_spawnp(&sender, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  // The board runs while the sender does, then until the frame is shown.
  int status = 0;
  bool sender_done = false;
  const std::int64_t give_up_ns = live.real_ns() + 120'000'000'000;
  while (live.real_ns() < give_up_ns) {
    ASSERT_TRUE(live.step(2, error)) << error;
    if (!sender_done && waitpid(sender, &status, WNOHANG) == sender) sender_done = true;
    // Some time after the frame is shown, so that anything after it would be seen too.
    if (sender_done && board_->queued_bytes() == 0 && !board_->shown().empty() &&
        board_->now_ns() > board_->shown().back().shown_ns + 50'000'000) {
      break;
    }
  }
  if (!sender_done) {
    ::kill(sender, SIGKILL);
    waitpid(sender, &status, 0);
    close_serial_line(fd);
    FAIL() << "morquill-send did not finish";
  }
  close_serial_line(fd);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "morquill-send failed";
  EXPECT_EQ(board_->line_counts().whole, 1u);
  ASSERT_EQ(board_->shown().size(), 1u);
  expect_glass(picture, "the picture sent");
  expect_no_breach();
  std::printf("figure: board: e2e morquill-send -> morquill.dll -> line -> simulated board: 1 sent, %zu shown, glass equal "
              "pixel for pixel, latency %.3f ms\n",
              board_->shown().size(), double(board_->shown()[0].latency_ns()) / 1e6);
}

// A stock Uno or Nano resets when its port opens and misses what comes in
// its bootloader's second. The board's own pty stands for the port (the
// board sees each open, as DTR), with the reset modelled: morquill-send waits
// out the start-up by default, and the first picture shows; without the wait
// it falls into the bootloader's second and never shows.
class BoardResetOnOpen : public BoardEndToEnd {
 protected:
  void SetUp() override {
    for (const char* file : {"morquill-send.exe", "morquill.dll"}) {
      if (!fs::exists(kWinBin / file)) GTEST_SKIP() << (kWinBin / file) << " is missing: make build makes it";
    }
    if (!on_path("wine")) GTEST_SKIP() << "wine is not installed";
    fs::create_directories(kWork / "wine");
    ::setenv("MORQUILL_WINE_DIR", (kWork / "wine").c_str(), 1);
    ASSERT_EQ(run({"sh", (kSource / "cmake/wine/session.sh").string(), "start", kWork.string()}), 0);
    session_ = true;
  }
};

TEST_F(BoardResetOnOpen, TheFirstPictureSurvivesTheReset) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool shown;
  } cases[] = {
      {"waiting out the board's start-up (the default)", {}, true},
      {"--no-reset-wait", {"--no-reset-wait"}, false},
  };
  Picture picture = random_picture(2027);
  const fs::path file = kWork / "first.pbm";
  std::string error;
  ASSERT_TRUE(write_file_atomically(file.string(), encode_pbm(picture), error)) << error;
  std::string windows_path = "Z:" + file.string();
  for (char& c : windows_path) c = c == '/' ? '\\' : c;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardWiring wiring;
    wiring.reset_on_open = true;
    wiring.pull_resistors = true;
    auto board = Board::load(MORQUILL_FIRMWARE, error, wiring);
    ASSERT_TRUE(board) << error;
    board->run_until(kStartUpDeadlineNs + 10'000'000);  // powered from USB long before the port opens
    const std::string link = (kWork / "wine/tty18").string();
    const int fd = open_pty_line(link, error);
    ASSERT_GE(fd, 0) << error;
    LiveLine live(*board, fd, true);

    std::vector<std::string> args = {"sh", (kSource / "cmake/wine/run.sh").string(),
                                     (kWinBin / "morquill-send.exe").string(), "--port", "COM18"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(windows_path);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t sender = 0;
    ASSERT_EQ(posix_spawnp(&sender, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    bool sender_done = false;
    std::int64_t done_ns = 0;
    const std::int64_t give_up_ns = live.real_ns() + 120'000'000'000;
    while (live.real_ns() < give_up_ns) {
      ASSERT_TRUE(live.step(2, error)) << error;
      if (!sender_done && waitpid(sender, &status, WNOHANG) == sender) {
        sender_done = true;
        done_ns = live.real_ns();
      }
      // Until the firmware is up after the reset, so that a picture lost in the bootloader's wait is seen lost.
      if (sender_done && board->queued_bytes() == 0 && live.real_ns() > done_ns + 200'000'000 &&
          board->firmware_started_ns() > 0 && board->now_ns() > board->firmware_started_ns() + 200'000'000) {
        break;
      }
    }
    if (!sender_done) {
      ::kill(sender, SIGKILL);
      waitpid(sender, &status, 0);
    }
    close_pty_line(fd, link);
    ASSERT_TRUE(sender_done) << "morquill-send did not finish";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "morquill-send failed";
    EXPECT_GE(live.opens(), 1) << "the board never saw the port open";
    EXPECT_GE(board->chip_resets(), 1);
    ASSERT_EQ(board->frames().size(), 1u) << "morquill-send writes one frame";
    const FrameRecord& frame = board->frames()[0];
    EXPECT_EQ(frame.shown_ns >= 0, c.shown);
    if (c.shown) {
      expect_glass_of(*board, picture);
      std::printf("figure: board: e2e into a board that resets on open (65 ms start-up, 1 s bootloader): morquill-send "
                  "waited, the first picture shown %.0f ms after the port opened, latency %.3f ms\n",
                  double(frame.shown_ns - live.opened_ns()) / 1e6, double(frame.latency_ns()) / 1e6);
    } else {
      EXPECT_TRUE(board->display().glass() == Picture{}) << "the glass shows\n" << ascii(board->display().glass());
      std::printf("figure: board: e2e into a board that resets on open, --no-reset-wait: the picture arrived %.1f ms after "
                  "the port opened, inside the chip's %.0f ms in reset, and was lost (%llu bytes never received)\n",
                  double(frame.first_ns - live.opened_ns()) / 1e6,
                  double(kStartUpDelayNs + wiring.bootloader_ns) / 1e6,
                  static_cast<unsigned long long>(board->line_counts().lost_bytes));
    }
    for (const std::string& line : board->breach_lines()) ADD_FAILURE() << "breach at " << line;
  }
}

}  // namespace
}  // namespace morquill::board
