// morquill-board as users run it: a timeline file in, the glass as PBM and PNG
// out, the exit status saying whether the contract held.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "board_fixture.h"
#include "child_process.h"
#include "live_line.h"
#include "picture_files.h"
#include "settings_frame.h"
#include "temp_files.h"

namespace morquill::board {
namespace {

namespace fs = std::filesystem;

using test::ChildProcess;
using test::Command;
using test::exit_code;
using test::read_file;
using test::Stream;
using test::TempDir;
using test::wait_for_file;
using namespace std::chrono_literals;

// morquill-board with `args`; its stdout and stderr go to the files named, by default nowhere.
Command board_command(const std::vector<std::string>& args, const fs::path& out = {}, const fs::path& err = {}) {
  Command command{.argv = {MORQUILL_BOARD_BIN}};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.out = out.empty() ? Stream::null() : Stream::to_file(out);
  command.err = err.empty() ? Stream::null() : Stream::to_file(err);
  return command;
}

// Its exit code once it has ended by itself, as a run from a timeline does; -1
// (and the run killed) if it still runs after half a minute.
int run_board(const std::vector<std::string>& args, const fs::path& out = {}, const fs::path& err = {}) {
  ChildProcess board(board_command(args, out, err));
  return exit_code(board.wait_for(30s));
}

// The simulated board's guide, which holds the timeline example.
const fs::path kBoardGuide = "docs/simulated-board.md";

// The timeline example of the board's guide, as a user copies it.
std::string guide_timeline() {
  const std::string guide = read_file(fs::path(MORQUILL_SOURCE_DIR) / kBoardGuide);
  const std::size_t intro = guide.find("A timeline file is text");
  if (intro == std::string::npos) return {};
  const std::size_t from = guide.find("```\n", intro);
  if (from == std::string::npos) return {};
  const std::size_t to = guide.find("```", from + 4);
  if (to == std::string::npos) return {};
  return guide.substr(from + 4, to - from - 4);
}


class BoardTool : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(BoardTool, TimelineFrameEndsOnTheGlassAndInTheFiles) {
  const Picture first = random_picture(1);
  const Picture second = random_picture(2);
  {
    std::ofstream(dir_ / "second.bin", std::ios::binary) << std::string(reinterpret_cast<const char*>(frame_of(second).data()), kFrameBytes);
    std::ofstream timeline(dir_ / "run.timeline");
    timeline << "wait 210  # start-up\nframe";
    for (std::uint8_t b : frame_of(first)) timeline << ' ' << std::hex << int(b);
    timeline << "\nwait 25\n00 12 34  # cut short\nwait 25\nframes second.bin\n";
  }
  EXPECT_EQ(run_board({"--timeline", (dir_ / "run.timeline").string(), "--pbm", (dir_ / "glass.pbm").string(),
                       "--png", (dir_ / "glass.png").string()},
                      dir_ / "out", dir_ / "err"),
            0);
  EXPECT_EQ(read_file(dir_ / "glass.pbm"), encode_pbm(second));
  EXPECT_EQ(read_file(dir_ / "glass.png"), encode_png(second, 4));
  // The summary on stdout, as the other tools print theirs; stderr is for errors and breaches.
  const std::string out = read_file(dir_ / "out");
  EXPECT_TRUE(out.starts_with("morquill-board: 2 frames shown of 2 received whole (0 damaged, 0 cut short), 0 missed, "
                              "0 excused, 0 never sent; 0 breaches; "))
      << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
  EXPECT_EQ(read_file(dir_ / "err"), "");
}

// --eeprom: the settings a settings frame saves are in the file at exit, a
// power-cycle keeps them, and the next run starts with them; the summary
// names the controller's settings, the contrast in hex.
TEST_F(BoardTool, EepromFileKeepsTheSavedSettingsAcrossRuns) {
  std::vector<std::uint8_t> save(kFrameBytes, 0);
  settings_frame::write({settings_frame::Action::kSave, {0x45, 0xff, 0xff, 1, 0xff, 0xff}}, save.data() + 1);
  {
    std::ofstream timeline(dir_ / "save.timeline");
    timeline << "wait 210\nframe";
    for (std::uint8_t b : save) timeline << ' ' << std::hex << int(b);
    timeline << "\nwait 50\npower-cycle\nwait 300\n";
    std::ofstream(dir_ / "idle.timeline") << "wait 300\n";
  }
  const std::string eeprom = (dir_ / "board.eeprom").string();
  ASSERT_EQ(run_board({"--timeline", (dir_ / "save.timeline").string(), "--eeprom", eeprom}, dir_ / "out1", dir_ / "err1"), 0)
      << read_file(dir_ / "err1");
  const std::string saved = read_file(eeprom);
  ASSERT_EQ(saved.size(), 1024u) << "made when missing, the whole EEPROM";
  settings_frame::Settings held{};
  EXPECT_TRUE(saved_record::read(reinterpret_cast<const std::uint8_t*>(saved.data()), held));
  EXPECT_EQ(held.values[settings_frame::kOperatingVoltage], 0x45);
  EXPECT_NE(read_file(dir_ / "out1").find("controller: operating voltage 0x45, bias 4, temperature coefficient 0, inverse"),
            std::string::npos)
      << read_file(dir_ / "out1");

  ASSERT_EQ(run_board({"--timeline", (dir_ / "idle.timeline").string(), "--eeprom", eeprom, "--pbm",
                       (dir_ / "glass.pbm").string()},
                      dir_ / "out2", dir_ / "err2"),
            0)
      << read_file(dir_ / "err2");
  EXPECT_NE(read_file(dir_ / "out2").find("controller: operating voltage 0x45"), std::string::npos) << read_file(dir_ / "out2");
  // The card at power-up, in inverse video as the glass shows it: mostly dark.
  const std::string pbm = read_file(dir_ / "glass.pbm");
  std::size_t dark = 0;
  for (std::size_t i = pbm.size() - kPictureBytes / 8; i < pbm.size(); ++i) dark += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned char>(pbm[i])));
  EXPECT_GT(dark, kPictureBytes / 2) << "the card in inverse video";
  EXPECT_EQ(read_file(eeprom), saved) << "a run that saved nothing leaves the EEPROM as it was";
}

// The live mode on a pty: a frame written to the far end is on the glass,
// and --frames 1 ends the run once it is shown.
TEST_F(BoardTool, FrameOnALiveLineEndsOnTheGlass) {
  int host = -1;
  int device = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&host, &device, name, nullptr, nullptr), 0);
  const Picture picture = random_picture(3);
  ChildProcess board(board_command({name, "--frames", "1", "--timeout", "30", "--no-view", "--pbm",
                                    (dir_ / "glass.pbm").string(), "--ready-file", (dir_ / "ready").string()},
                                   dir_ / "out"));
  ASSERT_TRUE(board.started()) << board.error();
  ASSERT_TRUE(wait_for_file(dir_ / "ready", 4s)) << "morquill-board did not open the line";
  ::usleep(50'000);  // past the start-up, and a silence before the frame
  const std::vector<std::uint8_t> frame = frame_of(picture);
  ASSERT_EQ(::write(host, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  EXPECT_EQ(exit_code(board.wait_for(40s)), 0);
  EXPECT_EQ(read_file(dir_ / "glass.pbm"), encode_pbm(picture));
  EXPECT_FALSE(fs::exists(dir_ / "ready")) << "the ready file was left behind";
  const std::string out = read_file(dir_ / "out");
  EXPECT_TRUE(out.starts_with("morquill-board: 1 frame shown of 1 received whole (0 damaged, 0 cut short), 0 missed, "
                              "0 excused, 0 never sent; 0 breaches; "))
      << out;
  ::close(host);
  ::close(device);
}

// The guide's example shows both its frames; --frames 1 ends the run on the first.
TEST_F(BoardTool, TheGuidesTimelineShowsItsFrames) {
  const std::string example = guide_timeline();
  ASSERT_NE(example.find("frames last.bin"), std::string::npos) << "no timeline example found in " << kBoardGuide;
  const Picture first = random_picture(6);
  const Picture last = random_picture(7);
  {
    std::ofstream(dir_ / "first.bin", std::ios::binary)
        << std::string(reinterpret_cast<const char*>(frame_of(first).data()), kFrameBytes);
    std::ofstream(dir_ / "last.bin", std::ios::binary)
        << std::string(reinterpret_cast<const char*>(frame_of(last).data()), kFrameBytes);
    std::ofstream(dir_ / "run.timeline") << example;
  }
  const struct {
    const char* name;
    std::vector<std::string> extra;
    Picture glass;
    const char* summary;
  } cases[] = {
      {"whole run", {}, last,
       "morquill-board: 2 frames shown of 2 received whole (0 damaged, 0 cut short), 0 missed, 0 excused, "
       "0 never sent; 0 breaches; "},
      {"--frames 1", {"--frames", "1"}, first,
       "morquill-board: 1 frame shown of 1 received whole (0 damaged, 0 cut short), 0 missed, 0 excused, "
       "0 never sent; 0 breaches; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--timeline", (dir_ / "run.timeline").string(), "--pbm", (dir_ / "glass.pbm").string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(run_board(args, dir_ / "out", dir_ / "err"), 0) << read_file(dir_ / "err");
    EXPECT_TRUE(read_file(dir_ / "out").starts_with(c.summary)) << read_file(dir_ / "out");
    EXPECT_EQ(read_file(dir_ / "glass.pbm"), encode_pbm(c.glass));
  }
}

// The far end's relay goes away: the board says so and ends with status 1
// instead of spinning on a line that will never speak again.
TEST_F(BoardTool, ARelayThatGoesAwayEndsTheRunWithStatusOne) {
  if (!test::find_program("socat")) GTEST_SKIP() << "socat is not installed; it is the relay";
  ChildProcess relay({.argv = {"socat", "pty,raw,echo=0,link=" + (dir_ / "A").string(),
                               "pty,raw,echo=0,link=" + (dir_ / "B").string()}});
  ASSERT_TRUE(relay.started()) << relay.error();
  ASSERT_TRUE(wait_for_file(dir_ / "B", 5s)) << "socat made no pty pair";
  ChildProcess board(board_command({(dir_ / "B").string(), "--no-view", "--png", (dir_ / "glass.png").string(),
                                    "--ready-file", (dir_ / "ready").string()},
                                   dir_ / "out", dir_ / "err"));
  ASSERT_TRUE(board.started()) << board.error();
  ASSERT_TRUE(wait_for_file(dir_ / "ready", 5s)) << read_file(dir_ / "err");
  // A blank glass from the start, not whatever an earlier run left.
  EXPECT_EQ(read_file(dir_ / "glass.png"), encode_png(Picture{}, 4));
  relay.signal(SIGTERM);
  ASSERT_TRUE(relay.wait_for(5s)) << "socat did not end on SIGTERM";
  const std::optional<test::ExitStatus> status = board.wait_for(5s);
  ASSERT_TRUE(status) << "still running 5 s after the relay went away";
  EXPECT_EQ(status->code(), 1);
  EXPECT_EQ(read_file(dir_ / "err"), "morquill-board: " + (dir_ / "B").string() + ": the line hung up\n");
  // Nothing shown, so no latency to speak of.
  const std::string out = read_file(dir_ / "out");
  EXPECT_TRUE(out.starts_with("morquill-board: 0 frames shown of 0 received whole (0 damaged, 0 cut short), 0 missed, "
                              "0 excused, 0 never sent; 0 breaches; latency -; "))
      << out;
}

// A board that resets when its port opens: a frame right after the open
// falls into the bootloader's wait, one after it shows; without the pull
// resistors RES and SCE float through it all, which is a breach.
TEST_F(BoardTool, ResetOnOpenInATimeline) {
  {
    const std::vector<std::uint8_t> lost = frame_of(random_picture(5)), shown = frame_of(random_picture(6));
    std::ofstream(dir_ / "lost.bin", std::ios::binary) << std::string(lost.begin(), lost.end());
    std::ofstream(dir_ / "shown.bin", std::ios::binary) << std::string(shown.begin(), shown.end());
    std::ofstream(dir_ / "open.timeline") << "wait 210\nopen\nframes lost.bin\nwait 1500\nframes shown.bin\n";
  }
  const struct {
    std::vector<std::string> options;
    int status;
    const char* err;  // in stderr; "" for none at all
    const char* out;  // how stdout begins
  } cases[] = {
      {{"--reset-on-open", "--pull-resistors"}, 0, "",
       "morquill-board: 1 frame shown of 1 received whole (1 damaged, 0 cut short), 0 missed, "},
      {{"--reset-on-open"}, 1, "RES floated with the controller powered",
       "morquill-board: 1 frame shown of 1 received whole (1 damaged, 0 cut short), 0 missed, "},
      // Both frames fall into a bootloader's wait of 2 s: neither is judged.
      {{"--reset-on-open=2000", "--pull-resistors"}, 0, "",
       "morquill-board: 0 frames shown of 0 received whole (2 damaged, 0 cut short), 0 missed, "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--timeline", (dir_ / "open.timeline").string(), "--pbm",
                                     (dir_ / "glass.pbm").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(c.options.back());
    EXPECT_EQ(run_board(args, dir_ / "out", dir_ / "err"), c.status);
    const std::string err = read_file(dir_ / "err");
    if (*c.err == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
    EXPECT_TRUE(read_file(dir_ / "out").starts_with(c.out)) << read_file(dir_ / "out");
  }
}

// --pty: the host opens the board's own pty; with the reset on open the
// first frame is lost, the same frame 1.2 s later shows.
TEST_F(BoardTool, PtyThatResetsOnOpen) {
  const fs::path link = dir_ / "ttyBoard";
  ChildProcess board(board_command({"--pty", link.string(), "--reset-on-open", "--pull-resistors", "--frames", "1",
                                    "--timeout", "30", "--no-view", "--pbm", (dir_ / "glass.pbm").string(),
                                    "--ready-file", (dir_ / "ready").string()},
                                   dir_ / "out", dir_ / "err"));
  ASSERT_TRUE(board.started()) << board.error();
  ASSERT_TRUE(wait_for_file(dir_ / "ready", 4s)) << "morquill-board did not make its pty";
  ::usleep(300'000);  // past the start-up at power-up
  const int host = ::open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(host, 0) << link;
  const Picture picture = random_picture(7);
  const std::vector<std::uint8_t> frame = frame_of(picture);
  ASSERT_EQ(::write(host, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  ::usleep(1'700'000);  // the 65 ms start-up delay and the 1.4 s bootloader
  ASSERT_EQ(::write(host, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  EXPECT_EQ(exit_code(board.wait_for(40s)), 0) << read_file(dir_ / "err");
  ::close(host);
  EXPECT_EQ(read_file(dir_ / "glass.pbm"), encode_pbm(picture));
  EXPECT_FALSE(fs::exists(link)) << "the pty's link was left behind";
  EXPECT_TRUE(read_file(dir_ / "out").starts_with(
      "morquill-board: 1 frame shown of 1 received whole (1 damaged, 0 cut short), 0 missed, "))
      << read_file(dir_ / "out");
}

// On a live line the host's frames are counted 505 bytes at a time from its
// first byte and again after each silence: a frame written in two pieces is
// one frame, bytes that begin none are noise, a run cut short by a silence is
// a frame the host abandoned.
TEST(LiveLine, CountsTheHostsFramesFromItsFirstByte) {
  std::string error;
  auto board = Board::load(MORQUILL_FIRMWARE, error);
  ASSERT_TRUE(board) << error;
  board->run_until(kStartUpDeadlineNs + 10'000'000);
  termios raw{};
  ::cfmakeraw(&raw);
  int host = -1, device = -1;
  ASSERT_EQ(openpty(&host, &device, nullptr, &raw, nullptr), 0);
  ::fcntl(device, F_SETFL, O_NONBLOCK);
  LiveLine live(*board, device);
  const auto pump = [&](int ms) {
    const std::int64_t until = live.real_ns() + std::int64_t{ms} * 1'000'000;
    while (live.real_ns() < until) ASSERT_TRUE(live.step(1, error)) << error;
  };
  const auto write_bytes = [&](const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(host, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  const std::vector<std::uint8_t> a = frame_of(random_picture(8)), b = frame_of(random_picture(9));
  write_bytes({a.begin(), a.begin() + 300});
  pump(5);  // a gap well under the silence
  write_bytes({a.begin() + 300, a.end()});
  pump(60);
  write_bytes({0x12, 0x34, 0x56});
  pump(60);
  std::vector<std::uint8_t> cut(100, 0x5a);
  cut[0] = 0x00;
  write_bytes(cut);
  pump(60);
  write_bytes(b);
  pump(60);
  ::close(host);
  ::close(device);

  ASSERT_EQ(board->frames().size(), 3u);
  EXPECT_TRUE(board->frames()[0].whole());
  EXPECT_GE(board->frames()[0].shown_ns, 0);
  EXPECT_TRUE(board->frames()[1].abandoned);
  EXPECT_TRUE(board->frames()[2].whole());
  EXPECT_GE(board->frames()[2].shown_ns, 0);
  EXPECT_EQ(board->line_counts().noise_bytes, 3u);
  EXPECT_EQ(board->line_counts().abandoned, 1u);
  EXPECT_TRUE(board->display().glass() == random_picture(9));
  for (const std::string& line : board->breach_lines()) ADD_FAILURE() << "breach at " << line;
}

// The board's own pty takes the host's bytes no faster than its line carries
// them, as an adapter does: a host that writes as fast as it can is held back
// once the kernel's queue is full (its writes fail with EAGAIN here, and
// block in a host such as Wine), the board never holds more than kLeadBytes
// beyond what its line has carried, and the frames still go out back to
// back, one byte time apart, however late each step comes.
TEST_F(BoardTool, OwnPtyTakesTheHostsBytesAtTheLinesPace) {
  std::string error;
  auto board = Board::load(MORQUILL_FIRMWARE, error);
  ASSERT_TRUE(board) << error;
  board->run_until(kStartUpDeadlineNs + 10'000'000);
  const std::string link = (dir_ / "tty").string();
  const int pty = open_pty_line(link, error);
  ASSERT_GE(pty, 0) << error;
  LiveLine live(*board, pty, true);
  const int host = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(host, 0) << std::strerror(errno);

  constexpr std::int64_t kRunNs = 1'500'000'000;
  constexpr double kLineBytesPerNs = double(kLineBaud) / kLineBitsPerByte / 1e9;
  const std::int64_t start_ns = live.real_ns();
  std::uint64_t written = 0;
  bool held_back = false;
  std::uint32_t seed = 100;
  std::vector<std::uint8_t> frame = frame_of(random_picture(seed));
  std::size_t frame_at = 0;
  const auto taken = [&] {
    std::uint64_t bytes = 0;
    for (const FrameRecord& f : board->frames()) bytes += f.bytes;
    return bytes;
  };
  while (live.real_ns() - start_ns < kRunNs) {
    for (;;) {
      const ssize_t n = ::write(host, frame.data() + frame_at, frame.size() - frame_at);
      if (n <= 0) {
        held_back = held_back || errno == EAGAIN;
        break;
      }
      written += static_cast<std::uint64_t>(n);
      frame_at += static_cast<std::size_t>(n);
      if (frame_at == frame.size()) {
        frame = frame_of(random_picture(++seed));
        frame_at = 0;
      }
    }
    ASSERT_TRUE(live.step(1, error)) << error;
    const double line_bytes = double(live.real_ns() - start_ns) * kLineBytesPerNs;
    ASSERT_LE(double(taken()), line_bytes + kLeadBytes + 1) << "the board took bytes faster than its line";
  }
  ::close(host);
  close_pty_line(pty, link);

  EXPECT_TRUE(held_back) << "the host's writes were never held back";
  const std::uint64_t in_kernel = written - taken();
  EXPECT_GE(in_kernel, 4'096u) << "the pty's own queue held the rest";
  EXPECT_LE(in_kernel, 80'000u);
  const auto& frames = board->frames();
  ASSERT_GE(frames.size(), 20u);
  for (std::size_t i = 1; i < frames.size() && frames[i].end_ns >= 0; ++i) {
    EXPECT_NEAR(double(frames[i].first_ns - frames[i - 1].end_ns), double(kByteNs), 1'000.0) << "frame " << i;
  }
  std::printf("figure: board: own pty, a host writing as fast as it can: %.1f KB taken in %.2f s (the line's "
              "%.1f KB), %.1f KB held in the kernel's queue\n",
              double(taken()) / 1e3, double(kRunNs) / 1e9, double(kRunNs) * kLineBytesPerNs / 1e3,
              double(in_kernel) / 1e3);
}

TEST_F(BoardTool, BadCommandLinesAndFilesExitWithTwo) {
  {
    std::ofstream(dir_ / "bad.timeline") << "00 zz\n";
    std::ofstream(dir_ / "good.timeline") << "wait 1\n";
  }
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"/dev/null", "--timeline", (dir_ / "bad.timeline").string()},
      {"--timeline", (dir_ / "bad.timeline").string()},
      {"--timeline", (dir_ / "missing.timeline").string()},
      {"--timeline", (dir_ / "bad.timeline").string(), "--scale", "0"},
      {"--firmware", (dir_ / "bad.timeline").string(), "--timeline", (dir_ / "bad.timeline").string()},
      // Output paths are refused before the run, not when the glass is first kept.
      {"--timeline", (dir_ / "good.timeline").string(), "--png", dir_.string()},
      {"--timeline", (dir_ / "good.timeline").string(), "--pbm", (dir_ / "missing" / "glass.pbm").string()},
      {"--frobnicate"},
      {"/dev/null", "--pty", (dir_ / "tty").string()},
      {"/dev/ptmx", "--reset-on-open"},  // a LINE shows no opens
      {"--timeline", (dir_ / "good.timeline").string(), "--reset-on-open=-5"},
      {"--timeline", (dir_ / "good.timeline").string(), "--reset-on-open=soon"},
      // More than the chip's EEPROM, or in a folder that is missing.
      {"--timeline", (dir_ / "good.timeline").string(), "--eeprom", (dir_ / "big.eeprom").string()},
      {"--timeline", (dir_ / "good.timeline").string(), "--eeprom", (dir_ / "missing" / "board.eeprom").string()},
  };
  std::ofstream(dir_ / "big.eeprom", std::ios::binary) << std::string(1025, '\xff');
  for (const auto& args : cases) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(run_board(args), 2) << line;
  }
}

}  // namespace
}  // namespace morquill::board
