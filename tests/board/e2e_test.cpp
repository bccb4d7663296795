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
  std::printf("board: e2e morquill-send -> morquill.dll -> line -> simulated board: 1 sent, %zu shown, glass equal "
              "pixel for pixel, latency %.3f ms\n",
              board_->shown().size(), double(board_->shown()[0].latency_ns()) / 1e6);
}

}  // namespace
}  // namespace morquill::board
