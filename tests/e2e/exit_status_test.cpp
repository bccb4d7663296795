// The one exit-status rule, as the tools keep it: 0 success, 1 a failure
// while running, 2 a command line or a file it names that cannot be used,
// 130 and 143 for Ctrl+C and SIGTERM. Each row runs the real program: the
// native morquill-screen and morquill-board, morquill-send and morquill-flash
// under Wine.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <pty.h>
#include <unistd.h>

#include "programs.h"

#ifndef MORQUILL_SCREEN_BIN
#error "MORQUILL_SCREEN_BIN must name morquill-screen, MORQUILL_BOARD_BIN morquill-board"
#endif

namespace morquill::e2e {
namespace {

namespace fs = std::filesystem;

enum class Tool { kScreen, kBoard, kSend, kFlash };

struct Row {
  const char* name;
  Tool tool;
  std::vector<std::string> args;  // "{work}" is the row's folder, "{tty}" a terminal nobody writes to
  int status;
  const char* stderr_has;  // in its stderr; "" for an empty stderr
  const char* stdout_has = "";
  int stop_signal = 0;  // sent once the row's ready file (args name it "{work}/ready") exists
};

const char* tool_name(Tool tool) {
  return tool == Tool::kScreen  ? "morquill-screen"
         : tool == Tool::kBoard ? "morquill-board"
         : tool == Tool::kSend  ? "morquill-send"
                                : "morquill-flash";
}

std::string replaced(std::string arg, const std::string& from, const std::string& to) {
  for (std::size_t at = arg.find(from); at != std::string::npos; at = arg.find(from, at + to.size())) {
    arg.replace(at, from.size(), to);
  }
  return arg;
}

std::size_t line_count(const std::string& text) {
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  return lines;
}

// Files the rows name: a picture, a timeline with one frame, and a firmware
// that is no linked program (an object file, as avr-gcc -c makes it).
void make_files(const fs::path& dir) {
  { std::ofstream(dir / "good.pbm", std::ios::binary) << "P4\n84 48\n" << std::string(11 * 48, '\0'); }
  {
    std::ofstream timeline(dir / "one-frame.timeline");
    timeline << "wait 210\nframe";
    for (int i = 0; i < 505; ++i) timeline << " 00";  // the lead byte, then a clear glass
    timeline << "\nwait 30\n";
  }
  std::ifstream firmware(MORQUILL_FIRMWARE, std::ios::binary);
  std::string elf{std::istreambuf_iterator<char>(firmware), std::istreambuf_iterator<char>()};
  ASSERT_GT(elf.size(), 18U) << MORQUILL_FIRMWARE << " is missing; make firmware builds it";
  elf[16] = 1;  // e_type ET_REL, little-endian: an object file's header
  elf[17] = 0;
  std::ofstream(dir / "unlinked.o", std::ios::binary) << elf;
  fs::create_directory(dir / "pictures");
  // A program of four bytes, and the same with its data record's checksum off by one.
  std::ofstream(dir / "good.hex") << ":0400000001020304F2\n:00000001FF\n";
  std::ofstream(dir / "damaged.hex") << ":0400000001020304F3\n:00000001FF\n";
}

// The end-to-end line's port, which the sending rows' line (Line) connects.
const std::string kSenderPort = "COM" + std::to_string(kSenderLine);

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      // Success, and --version in all three.
      {"screen version", Tool::kScreen, {"--version"}, 0, "", "morquill-screen 1."},
      {"board version", Tool::kBoard, {"--version"}, 0, "", "morquill-board 1."},
      {"send version", Tool::kSend, {"--version"}, 0, "", "morquill-send 1."},
      {"flash version", Tool::kFlash, {"--version"}, 0, "", "morquill-flash 1."},
      {"board timeline", Tool::kBoard, {"--timeline", "{work}/one-frame.timeline"}, 0, "",
       "morquill-board: 1 frame shown"},
      // The line carries 22.8 frames/s: more is queued, and said so once.
      {"send above the line's rate", Tool::kSend, {"--port", kSenderPort, "--no-reset-wait", "--fps", "30", "--pattern", "bar", "--frames", "3"},
       0, "morquill-send: warning: --fps 30 asks for more than the line carries (22.8 frames/s",
       "morquill-send: 3 frames handed to the driver in "},

      // GDI draws with another face when one is missing, and says nothing; morquill-send does.
      {"send font not installed", Tool::kSend, {"--dry-run", "--font", "No Such Face", "--text", "Hi"}, 0,
       "morquill-send: warning: font No Such Face is not installed; --text is drawn in "},

      // 2: a command line that cannot be used, in the tools' own words.
      {"screen negative frames", Tool::kScreen, {"--frames", "-5"}, 2, "morquill-screen: --frames needs a whole number"},
      {"board negative frames", Tool::kBoard, {"{tty}", "--frames", "-5"}, 2,
       "morquill-board: --frames needs a whole number"},
      {"send negative frames", Tool::kSend, {"--port", kSenderPort, "--frames", "-5", "--pattern", "bar"}, 2,
       "morquill-send: bad --frames '-5'"},
      {"board timeout not a number", Tool::kBoard, {"{tty}", "--timeout", "abc"}, 2,
       "morquill-board: --timeout needs a number of seconds above 0, got 'abc'"},
      {"board unknown option", Tool::kBoard, {"{tty}", "--frobnicate"}, 2, "morquill-board: unknown option --frobnicate"},
      // An option where a file name belongs is a forgotten value.
      {"screen file option given an option", Tool::kScreen, {"{tty}", "--png", "--timeout", "0.2"}, 2,
       "morquill-screen: --png needs a file name, not --timeout"},
      {"board file option given an option", Tool::kBoard, {"{tty}", "--pbm", "--frames", "1"}, 2,
       "morquill-board: --pbm needs a file name, not --frames"},
      {"send file option given an option", Tool::kSend, {"--port", kSenderPort, "--ready-file", "--checksum", "good.pbm"}, 2,
       "morquill-send: --ready-file needs a file name, not --checksum"},
      {"send stdin twice", Tool::kSend, {"--port", kSenderPort, "-", "-"}, 2,
       "morquill-send: standard input (-) can be given once"},
      {"flash bad rate", Tool::kFlash, {"--port", "COM99", "--baud", "fast"}, 2,
       "morquill-flash: --baud needs a rate from 300 to 2000000"},
      {"flash no port", Tool::kFlash, {"--hex", "good.hex"}, 2, "morquill-flash: --port is required"},
      // 2: a file that cannot be used.
      {"screen output folder missing", Tool::kScreen, {"{tty}", "--png", "{work}/none/screen.png"}, 2,
       "{work}/none/screen.png"},
      {"screen replay folder missing", Tool::kScreen, {"--replay", "{work}/none"}, 2, "cannot replay {work}/none"},
      {"board firmware not linked", Tool::kBoard, {"{tty}", "--firmware", "{work}/unlinked.o"}, 2,
       "not a linked AVR program"},
      {"board output folder missing", Tool::kBoard, {"{tty}", "--png", "{work}/none/board.png"}, 2,
       "{work}/none/board.png"},
      {"board pty link folder missing", Tool::kBoard, {"--pty", "{work}/none/tty"}, 2, "{work}/none/tty"},
      {"send port twice", Tool::kSend, {"--port", kSenderPort, "--port", "COM99", "good.pbm"}, 2,
       "morquill-send: --port can be given once"},
      {"send picture missing", Tool::kSend, {"--port", kSenderPort, "missing.png"}, 2, "morquill-send: cannot open missing.png"},
      {"send folder without pictures", Tool::kSend, {"--port", kSenderPort, "pictures"}, 2,
       "morquill-send: folder pictures holds no pictures"},
      {"flash hex missing", Tool::kFlash, {"--port", "COM99", "--hex", "missing.hex"}, 2,
       "morquill-flash: cannot read missing.hex"},
      {"flash hex damaged", Tool::kFlash, {"--port", "COM99", "--hex", "damaged.hex"}, 2,
       "damaged.hex: line 1: checksum 0xf3, the record's bytes want 0xf2 (the file is damaged); nothing was sent"},

      // 1: a failure while running.
      {"screen device missing", Tool::kScreen, {"{work}/no-tty"}, 1, "cannot open {work}/no-tty"},
      {"board device missing", Tool::kBoard, {"{work}/no-tty"}, 1, "cannot open {work}/no-tty"},
      {"screen not a terminal", Tool::kScreen, {"/dev/null"}, 1, "/dev/null"},
      {"board not a terminal", Tool::kBoard, {"/dev/null"}, 1, "/dev/null"},
      {"flash port missing", Tool::kFlash, {"--port", "COM99", "--hex", "good.hex"}, 1,
       "morquill-flash: COM99 is not there"},
      // The write raised a notice: counted in the summary, the notice says what it means and where.
      {"send driver notice", Tool::kSend, {"--port", "COM99", "good.pbm"}, 1,
       "morquill-send: driver notice: Не удалось произвести запись в порт (could not write to the port COM99)",
       "morquill-send: 1 frame handed to the driver, 1 not written, in "},

      // 130 and 143: stopped, with the summary all the same.
      {"screen Ctrl+C", Tool::kScreen, {"{tty}", "--ready-file", "{work}/ready"}, 130, "", "morquill-screen: 0 frames",
       SIGINT},
      {"screen SIGTERM", Tool::kScreen, {"{tty}", "--ready-file", "{work}/ready"}, 143, "", "morquill-screen: 0 frames",
       SIGTERM},
      {"board Ctrl+C", Tool::kBoard, {"{tty}", "--no-view", "--ready-file", "{work}/ready"}, 130, "",
       "morquill-board: 0 frames shown", SIGINT},
      {"board SIGTERM", Tool::kBoard, {"{tty}", "--no-view", "--ready-file", "{work}/ready"}, 143, "",
       "morquill-board: 0 frames shown", SIGTERM},
      {"send Ctrl+C", Tool::kSend,
       {"--port", kSenderPort, "--no-reset-wait", "--fps", "0.1", "--repeat", "0", "--pattern", "border", "--ready-file",
        "ready"},
       130, "",
       "morquill-send: 1 frame handed to the driver", SIGINT},
      {"send SIGTERM", Tool::kSend,
       {"--port", kSenderPort, "--no-reset-wait", "--fps", "0.1", "--repeat", "0", "--pattern", "border", "--ready-file",
        "ready"},
       143, "",
       "morquill-send: 1 frame handed to the driver", SIGTERM},
  };
  return kRows;
}

class ExitStatus : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (GetParam().tool == Tool::kFlash) {
      if (win_bin().empty() || !fs::exists(win_bin() / "morquill-flash.exe")) {
        GTEST_SKIP() << "no morquill-flash.exe: configure this tree with -DMORQUILL_WIN_BIN and build the Windows tree";
      }
    }
    if (GetParam().tool == Tool::kSend) {
      if (win_bin().empty() || !fs::exists(win_bin() / "morquill-send.exe")) {
        GTEST_SKIP() << "no morquill-send.exe: configure this tree with -DMORQUILL_WIN_BIN and build the Windows tree";
      }
      std::string error;
      line_.emplace();
      ASSERT_TRUE(line_->start(error)) << error;
    }
    work_.emplace();
    make_files(work_->path());
    char name[256] = {};
    ASSERT_EQ(::openpty(&pty_host_, &pty_device_, name, nullptr, nullptr), 0);
    tty_ = name;
  }
  void TearDown() override {
    if (pty_host_ >= 0) ::close(pty_host_);
    if (pty_device_ >= 0) ::close(pty_device_);
  }

  std::optional<Line> line_;  // the end-to-end line, for the sending rows
  std::optional<WorkFolder> work_;
  int pty_host_ = -1;
  int pty_device_ = -1;
  std::string tty_;
};

TEST_P(ExitStatus, IsTheOneRule) {
  const Row& row = GetParam();
  const fs::path work = work_->path();
  const auto fill = [&](const std::string& text) { return replaced(replaced(text, "{work}", work.string()), "{tty}", tty_); };
  std::vector<std::string> args;
  for (const std::string& arg : row.args) args.push_back(fill(arg));
  RunLimits limits;
  limits.limit_s = 60;
  // morquill-send makes its ready file once the port is open, just before its
  // first frame: the signal waits a moment for that frame (the next one is 10 s
  // away), which a busy machine may otherwise not have handed over yet.
  const StopWhenReady stop{work / "ready", row.stop_signal, row.tool == Tool::kSend ? 2.0 : 0.0};

  Exit exit;
  if (row.tool == Tool::kSend || row.tool == Tool::kFlash) {
    exit = run_under_wine(row.tool == Tool::kSend ? "morquill-send.exe" : "morquill-flash.exe", args, work, {}, limits,
                          stop);
  } else {
    args.insert(args.begin(), row.tool == Tool::kScreen ? MORQUILL_SCREEN_BIN : MORQUILL_BOARD_BIN);
    exit = run(args, work, {}, limits, stop);
  }
  std::string err = exit.err;
  std::erase(err, '\r');
  ASSERT_TRUE(exit.killed.empty()) << describe(tool_name(row.tool), exit);
  EXPECT_EQ(exit.status, row.status) << describe(tool_name(row.tool), exit) << "\nstdout:\n" << exit.out;
  if (std::string(row.stderr_has).empty()) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_NE(err.find(fill(row.stderr_has)), std::string::npos) << err;
  }
  // A refusal is one line; so is every other message but the driver's notices, one each.
  if (row.status == 2) {
    EXPECT_EQ(line_count(err), 1U) << err;
  }
  EXPECT_NE(exit.out.find(row.stdout_has), std::string::npos) << exit.out;
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(ThreeTools, ExitStatus, ::testing::ValuesIn(rows()), row_name);

}  // namespace
}  // namespace morquill::e2e
