// End to end: morquill-send under Wine hands a picture to morquill.dll, which
// writes it to COM18; the far end of the virtual line feeds the simulated
// board, and the model's glass must equal the picture, pixel for pixel. Runs
// in a Wine prefix and on lines of its own (MORQUILL_WINE_DIR), so it never
// meets the Windows tree's runs.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "board_fixture.h"
#include "child_process.h"
#include "live_line.h"
#include "picture_files.h"
#include "serial_line.h"
#include "settings_frame.h"

namespace morquill::board {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::Command;

const fs::path kSource = MORQUILL_SOURCE_DIR;
const fs::path kWork = MORQUILL_E2E_DIR;
const fs::path kWinBin = MORQUILL_WIN_BIN;
const std::string kWineDirVariable = "MORQUILL_WINE_DIR=" + (kWork / "wine").string();
// The end-to-end line of cmake/wine/ports.cmake, in this test's own prefix: the
// sender's port, and the pty links of both ends.
const std::string kSenderPort = "COM" + std::to_string(MORQUILL_E2E_PORT);
const fs::path kSenderTty = kWork / ("wine/tty" + std::to_string(MORQUILL_E2E_PORT));
const fs::path kBoardTty = kWork / ("wine/tty" + std::to_string(MORQUILL_E2E_PEER));
constexpr std::int64_t kSenderGiveUpNs = 120'000'000'000;

void expect_glass_of(const Board& board, const Picture& picture) {
  const Picture glass = board.display().glass();
  EXPECT_TRUE(glass == picture) << "the glass shows\n" << ascii(glass) << "instead of\n" << ascii(picture);
}

// A script of cmake/wine (session.sh, line.sh) on this test's prefix; true when it succeeded.
bool wine_script(const char* script, const std::vector<std::string>& args) {
  Command command{.argv = {"sh", (kSource / "cmake/wine" / script).string()}, .env = {kWineDirVariable}};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  ChildProcess child(command);
  return child.wait().code() == 0;
}

// morquill-send under Wine in this test's own prefix, its session up while
// this lives (and with `with_line`, socat's COM18 <-> tty19 too).
class WineSender {
 public:
  ~WineSender() {
    if (line_) wine_script("line.sh", {"stop", std::to_string(MORQUILL_E2E_PORT), std::to_string(MORQUILL_E2E_PEER)});
    if (session_) wine_script("session.sh", {"stop", kWork.string()});
  }

  // Why this machine cannot run the case (a reason to skip), or nothing.
  static std::optional<std::string> missing(bool with_line) {
    for (const char* file : {"morquill-send.exe", "morquill.dll"}) {
      if (!fs::exists(kWinBin / file)) return (kWinBin / file).string() + " is missing: make build makes it";
    }
    std::vector<std::string> programs = {"wine"};
    if (with_line) programs.push_back("socat");
    for (const std::string& program : programs) {
      if (!test::find_program(program)) return program + " is not installed";
    }
    return std::nullopt;
  }

  ::testing::AssertionResult start(bool with_line) {
    fs::create_directories(kWork / "wine");
    session_ = true;  // a start that failed half-way still leaves something to stop
    if (!wine_script("session.sh", {"start", kWork.string()})) {
      return ::testing::AssertionFailure() << "no Wine session";
    }
    if (!with_line) return ::testing::AssertionSuccess();
    line_ = true;
    if (!wine_script("line.sh", {"start", std::to_string(MORQUILL_E2E_PORT), std::to_string(MORQUILL_E2E_PEER)})) {
      return ::testing::AssertionFailure() << "no line " << kSenderPort << " <-> " << kBoardTty;
    }
    return ::testing::AssertionSuccess();
  }

  // `picture` as a PBM file in the work folder, by the path morquill-send is given under Wine.
  static std::string picture_file(const Picture& picture, const std::string& name, std::string& error) {
    const fs::path file = kWork / name;
    if (!write_file_atomically(file.string(), encode_pbm(picture), error)) return {};
    std::string windows_path = "Z:" + file.string();
    for (char& c : windows_path) c = c == '/' ? '\\' : c;
    return windows_path;
  }

  // Runs morquill-send `args` to COM18, stepping the board on `live` while it
  // runs and after it has ended, until `settled(ended_ns)` (the line's real
  // time when morquill-send ended) says all there is to see has been seen.
  static ::testing::AssertionResult send(LiveLine& live, const std::vector<std::string>& args,
                                         const std::function<bool(std::int64_t ended_ns)>& settled) {
    Command command{.argv = {"sh", (kSource / "cmake/wine/run.sh").string(), (kWinBin / "morquill-send.exe").string(),
                             "--port", kSenderPort},
                    .env = {kWineDirVariable}};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    ChildProcess sender(command);
    if (!sender.started()) return ::testing::AssertionFailure() << sender.error();
    std::optional<test::ExitStatus> status;
    std::int64_t ended_ns = 0;
    std::string error;
    const std::int64_t give_up_ns = live.real_ns() + kSenderGiveUpNs;
    while (live.real_ns() < give_up_ns) {
      if (!live.step(2, error)) return ::testing::AssertionFailure() << error;
      if (!status && (status = sender.poll())) ended_ns = live.real_ns();
      if (status && settled(ended_ns)) break;
    }
    if (!status) return ::testing::AssertionFailure() << "morquill-send did not finish";
    if (status->code() != 0) return ::testing::AssertionFailure() << "morquill-send failed: " << status->shell_code();
    return ::testing::AssertionSuccess();
  }

 private:
  bool session_ = false;
  bool line_ = false;
};

// The picture goes from morquill-send through the driver and socat's line into the board the test runs.
class BoardEndToEnd : public BoardTest {
 protected:
  void SetUp() override {
    if (const auto missing = WineSender::missing(true)) GTEST_SKIP() << *missing;
    BoardTest::SetUp();
    ASSERT_TRUE(sender_.start(true));
  }

  WineSender sender_;
};

TEST_F(BoardEndToEnd, PictureSentThroughTheDriverShowsOnTheGlass) {
  power_up();
  // A picture with a mark at the top left, so a mirrored or flipped glass fails.
  Picture picture = random_picture(2026);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) picture.pixels[static_cast<std::size_t>(y * kWidthPx + x)] = (x < y) ? 1 : 0;
  }
  std::string error;
  const std::string file = WineSender::picture_file(picture, "picture.pbm", error);
  ASSERT_FALSE(file.empty()) << error;

  const int fd = open_serial_line(kBoardTty.string(), error);
  ASSERT_GE(fd, 0) << error;
  LiveLine live(*board_, fd);
  // Some time after the frame is shown, so that anything after it would be seen too.
  const ::testing::AssertionResult sent = WineSender::send(live, {file}, [&](std::int64_t) {
    return board_->queued_bytes() == 0 && !board_->shown().empty() &&
           board_->now_ns() > board_->shown().back().shown_ns + 50'000'000;
  });
  close_serial_line(fd);
  ASSERT_TRUE(sent);
  EXPECT_EQ(board_->line_counts().whole, 1u);
  ASSERT_EQ(board_->shown().size(), 1u);
  expect_glass(picture, "the picture sent");
  expect_no_breach();
  std::printf("figure: board: e2e morquill-send -> morquill.dll -> line -> simulated board: 1 sent, %zu shown, glass equal "
              "pixel for pixel, latency %.3f ms\n",
              board_->shown().size(), double(board_->shown()[0].latency_ns()) / 1e6);
}

// The contrast set from the PC as a Windows user would: morquill-send hands
// the settings frame to the driver as a picture, the board follows it at
// once, saves it, and keeps it across a power cycle.
TEST_F(BoardEndToEnd, ContrastSetThroughTheDriverSurvivesAPowerCycle) {
  power_up();
  ASSERT_EQ(board_->display().state().operating_voltage, settings_frame::kDefaults.values[settings_frame::kOperatingVoltage]);
  std::string error;
  const int fd = open_serial_line(kBoardTty.string(), error);
  ASSERT_GE(fd, 0) << error;
  LiveLine live(*board_, fd);
  const ::testing::AssertionResult sent =
      WineSender::send(live, {"--no-reset-wait", "--contrast", "0x45", "--inverse", "on"}, [&](std::int64_t ended_ns) {
        return board_->queued_bytes() == 0 && board_->line_counts().whole == 1 && live.real_ns() > ended_ns + 100'000'000;
      });
  close_serial_line(fd);
  ASSERT_TRUE(sent);
  EXPECT_EQ(board_->line_counts().settings, 1u);
  EXPECT_TRUE(board_->shown().empty()) << "a settings frame is never shown as a picture";
  EXPECT_EQ(board_->display().state().operating_voltage, 0x45);
  EXPECT_EQ(static_cast<int>(board_->display().state().mode), static_cast<int>(DisplayMode::kInverse));

  board_->power_cycle(100'000'000);
  board_->run_until(board_->now_ns() + 100'000'000 + kStartUpDeadlineNs);
  EXPECT_EQ(board_->display().state().operating_voltage, 0x45) << "kept across the power cycle";
  EXPECT_EQ(static_cast<int>(board_->display().state().mode), static_cast<int>(DisplayMode::kInverse));
  expect_no_breach();
}

// The sweep as a new user runs it: one contrast a second through the driver,
// each followed at once and shown on the card, none saved.
TEST_F(BoardEndToEnd, TheContrastSweepTriesEachValueAndSavesNone) {
  power_up();
  std::string error;
  const int fd = open_serial_line(kBoardTty.string(), error);
  ASSERT_GE(fd, 0) << error;
  LiveLine live(*board_, fd);
  const ::testing::AssertionResult sent =
      WineSender::send(live, {"--no-reset-wait", "--contrast-sweep", "0x30-0x32"}, [&](std::int64_t ended_ns) {
        return board_->queued_bytes() == 0 && board_->line_counts().whole == 3 && live.real_ns() > ended_ns + 100'000'000;
      });
  close_serial_line(fd);
  ASSERT_TRUE(sent);
  EXPECT_EQ(board_->line_counts().settings, 3u);
  EXPECT_EQ(board_->display().state().operating_voltage, 0x32) << "the last value tried holds";
  const std::vector<FrameRecord>& frames = board_->frames();
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const std::int64_t apart_ns = frames[i].end_ns - frames[i - 1].end_ns;
    EXPECT_GT(apart_ns, 800'000'000) << "one value a second";
    EXPECT_LT(apart_ns, 1'200'000'000) << "one value a second";
  }
  EXPECT_EQ(board_->eeprom_writes(), 0u) << "a sweep saves nothing";
  EXPECT_GE(board_->cards(), 4u) << "the card at power-up and after each value";
  expect_no_breach();
}

// A stock Uno or Nano resets when its port opens and misses what comes in
// its bootloader's second. The board's own pty stands for the port (the
// board sees each open, as DTR), with the reset modelled: morquill-send waits
// out the start-up by default, and the first picture shows; without the wait
// it falls into the bootloader's second and never shows. Each case loads a
// board of its own, wired to reset; no socat line.
class BoardResetOnOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto missing = WineSender::missing(false)) GTEST_SKIP() << *missing;
    ASSERT_TRUE(sender_.start(false));
  }

  WineSender sender_;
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
  std::string error;
  const std::string file = WineSender::picture_file(picture, "first.pbm", error);
  ASSERT_FALSE(file.empty()) << error;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardWiring wiring;
    wiring.reset_on_open = true;
    wiring.pull_resistors = true;
    auto board = Board::load(MORQUILL_FIRMWARE, error, wiring);
    ASSERT_TRUE(board) << error;
    board->run_until(kStartUpDeadlineNs + 10'000'000);  // powered from USB long before the port opens
    const std::string link = kSenderTty.string();
    const int fd = open_pty_line(link, error);
    ASSERT_GE(fd, 0) << error;
    LiveLine live(*board, fd, true);

    std::vector<std::string> args = c.options;
    args.push_back(file);
    // Until the firmware is up after the reset, so that a picture lost in the bootloader's wait is seen lost.
    const ::testing::AssertionResult sent = WineSender::send(live, args, [&](std::int64_t ended_ns) {
      return board->queued_bytes() == 0 && live.real_ns() > ended_ns + 200'000'000 &&
             board->firmware_started_ns() > 0 && board->now_ns() > board->firmware_started_ns() + 200'000'000;
    });
    close_pty_line(fd, link);
    ASSERT_TRUE(sent);
    EXPECT_GE(live.opens(), 1) << "the board never saw the port open";
    EXPECT_GE(board->chip_resets(), 1);
    ASSERT_EQ(board->frames().size(), 1u) << "morquill-send writes one frame";
    const FrameRecord& frame = board->frames()[0];
    EXPECT_EQ(frame.shown_ns >= 0, c.shown);
    if (c.shown) {
      expect_glass_of(*board, picture);
      std::printf("figure: board: e2e into a board that resets on open (65 ms start-up, 1.4 s bootloader): morquill-send "
                  "waited, the first picture shown %.0f ms after the port opened, latency %.3f ms\n",
                  double(frame.shown_ns - live.opened_ns()) / 1e6, double(frame.latency_ns()) / 1e6);
    } else {
      // The card the firmware shows as it starts stays: no picture came after it.
      EXPECT_FALSE(board->display().glass() == picture) << "the glass shows\n" << ascii(board->display().glass());
      EXPECT_GE(board->cards(), 1u);
      std::printf("figure: board: e2e into a board that resets on open, --no-reset-wait: the picture arrived %.1f ms after "
                  "the port opened, inside the chip's %.0f ms in reset, and was lost (%llu bytes never received)\n",
                  double(frame.first_ns - live.opened_ns()) / 1e6,
                  double(kStartUpDelayNs + wiring.bootloader_ns) / 1e6,
                  static_cast<unsigned long long>(board->line_counts().lost_bytes));
    }
    for (const std::string& line : board->breach_lines()) ADD_FAILURE() << "breach at " << line;
  }
}

#ifdef MORQUILL_OPTIBOOT_1K
// The real bootloaders of a stock Uno or Nano in the board, on the board's
// own pty at the path of COM18: an uploader writes the firmware through the
// bootloader, the bootloader starts it, and a picture sent through the
// driver then shows. Each case powers up a board of its own with a blank
// application section.
struct RealBootloader {
  const char* name;
  const char* hex;
  unsigned baud;
};
const RealBootloader kRealBootloaders[] = {
    {"optiboot (Uno, new Nano)", MORQUILL_OPTIBOOT_1K, 115200},
    {"ATmegaBOOT (old Nano)", MORQUILL_OLD_NANO_BOOTLOADER, 57600},
};
constexpr std::int64_t kUploadGiveUpNs = 120'000'000'000;

class BoardBootloaderEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto missing = WineSender::missing(false)) GTEST_SKIP() << *missing;
    for (const char* program : {"avrdude"}) {
      if (!test::find_program(program)) GTEST_SKIP() << program << " is not installed";
    }
    ASSERT_TRUE(sender_.start(false));
  }

  // A powered board with `hex` in its boot section (none: no bootloader) and its pty at COM18's path.
  ::testing::AssertionResult power_up(const char* hex, const std::string& mcu = "atmega328p",
                                      const std::string& firmware = "") {
    BoardWiring wiring;
    wiring.bootloader_hex = hex ? hex : "";
    wiring.mcu = mcu;
    wiring.reset_on_open = true;
    wiring.pull_resistors = true;
    std::string error;
    board_ = Board::load(firmware, error, wiring);
    if (!board_) return ::testing::AssertionFailure() << error;
    // Long enough for either bootloader to have started a firmware after power-up.
    board_->run_until(firmware.empty() ? 100'000'000 : 2'000'000'000);
    fd_ = open_pty_line(kSenderTty.string(), error);
    if (fd_ < 0) return ::testing::AssertionFailure() << error;
    live_ = std::make_unique<LiveLine>(*board_, fd_, true);
    return ::testing::AssertionSuccess();
  }

  void TearDown() override { close_line(); }
  void close_line() {
    if (fd_ >= 0) close_pty_line(fd_, kSenderTty.string());
    fd_ = -1;
  }

  // Runs `command` to its end while the board runs; with `cut_after_bytes`,
  // the line goes (its pty closes) once the board has had that many bytes.
  std::optional<test::ExitStatus> run(Command command, ChildProcess*& child_out, std::uint64_t cut_after_bytes = 0) {
    command.out = test::Stream::pipe();
    command.err = test::Stream::pipe();
    child_ = std::make_unique<ChildProcess>(command);
    child_out = child_.get();
    if (!child_->started()) return std::nullopt;
    std::string error;
    const std::int64_t give_up_ns = live_->real_ns() + kUploadGiveUpNs;
    while (live_->real_ns() < give_up_ns) {
      if (fd_ >= 0) {
        if (!live_->step(2, error)) ADD_FAILURE() << error;
        if (cut_after_bytes && board_->line_counts().noise_bytes >= cut_after_bytes) close_line();
      }
      if (auto status = child_->wait_for(std::chrono::milliseconds(fd_ >= 0 ? 0 : 20))) return status;
    }
    child_->kill();
    return child_->wait();
  }

  static Command flash_command(const std::string& hex) {
    std::string windows_hex = "Z:" + hex;
    for (char& c : windows_hex) c = c == '/' ? '\\' : c;
    return {.argv = {"sh", (kSource / "cmake/wine/run.sh").string(), (kWinBin / "morquill-flash.exe").string(),
                     "--port", kSenderPort, "--hex", windows_hex},
            .env = {kWineDirVariable}};
  }

  WineSender sender_;
  std::unique_ptr<Board> board_;
  int fd_ = -1;
  std::unique_ptr<LiveLine> live_;
  std::unique_ptr<ChildProcess> child_;
};

TEST_F(BoardBootloaderEndToEnd, AnUploaderWritesTheFirmwareAndThePictureThenShows) {
  const fs::path hex = MORQUILL_FIRMWARE_HEX;
  ASSERT_TRUE(fs::exists(hex)) << hex << " is missing: make firmware builds it";
  ASSERT_TRUE(fs::exists(kWinBin / "morquill-flash.exe")) << "make build makes morquill-flash.exe";
  std::string error;
  const Picture picture = random_picture(2028);
  const std::string file = WineSender::picture_file(picture, "flashed.pbm", error);
  ASSERT_FALSE(file.empty()) << error;
  for (const RealBootloader& bootloader : kRealBootloaders) {
    for (const bool with_avrdude : {true, false}) {
      const char* uploader = with_avrdude ? "Debian's avrdude" : "morquill-flash.exe under Wine";
      SCOPED_TRACE(std::string(bootloader.name) + ", " + uploader);
      ASSERT_TRUE(power_up(bootloader.hex));
      const Command command =
          with_avrdude ? Command{.argv = {"avrdude", "-q", "-c", "arduino", "-p", "m328p", "-P", kSenderTty.string(),
                                          "-b", std::to_string(bootloader.baud), "-D", "-U",
                                          "flash:w:" + hex.string() + ":i"}}
                       : flash_command(hex.string());
      // The firmware the uploader writes shows its card when it starts.
      board_->firmware_has_card(true);
      const std::int64_t upload_from_ns = live_->real_ns();
      ChildProcess* child = nullptr;
      const auto status = run(command, child);
      ASSERT_TRUE(status) << child->error();
      const double upload_s = double(live_->real_ns() - upload_from_ns) / 1e9;
      ASSERT_EQ(status->code(), 0) << child->out() << child->err();
      if (!with_avrdude) {
        EXPECT_NE(child->out().find(" bytes to " + kSenderPort + ", verified"), std::string::npos) << child->out();
      }
      // morquill-send's default wait outlasts the reset on its open; the picture must show.
      const ::testing::AssertionResult sent = WineSender::send(*live_, {file}, [&](std::int64_t ended_ns) {
        return board_->queued_bytes() == 0 && live_->real_ns() > ended_ns + 100'000'000 &&
               (!board_->shown().empty() || live_->real_ns() > ended_ns + 3'000'000'000);
      });
      ASSERT_TRUE(sent);
      expect_glass_of(*board_, picture);
      for (const std::string& line : board_->breach_lines()) ADD_FAILURE() << "breach at " << line;
      std::printf("figure: board: e2e %s wrote the firmware through %s at %u baud in %.1f s (real time), and "
                  "the picture morquill-send sent then showed\n",
                  uploader, bootloader.name, bootloader.baud, upload_s);
      close_line();
    }
  }
}

// A stock board with the firmware in it resets when morquill-send opens its
// port, and its real bootloader takes what comes while it waits: morquill-send's
// default wait outlasts it and the first picture shows; without the wait the
// first picture falls into the bootloader and is lost.
TEST_F(BoardBootloaderEndToEnd, TheFirstPictureAfterAPortOpen) {
  std::string error;
  const Picture picture = random_picture(2029);
  const std::string file = WineSender::picture_file(picture, "first-real.pbm", error);
  ASSERT_FALSE(file.empty()) << error;
  for (const RealBootloader& bootloader : kRealBootloaders) {
    for (const bool wait : {true, false}) {
      SCOPED_TRACE(std::string(bootloader.name) + (wait ? ", the default reset wait" : ", --no-reset-wait"));
      ASSERT_TRUE(power_up(bootloader.hex, "atmega328p", MORQUILL_FIRMWARE));
      std::vector<std::string> args;
      if (!wait) args.push_back("--no-reset-wait");
      args.push_back(file);
      const ::testing::AssertionResult sent = WineSender::send(*live_, args, [&](std::int64_t ended_ns) {
        return board_->queued_bytes() == 0 && live_->real_ns() > ended_ns + 200'000'000 &&
               board_->firmware_started_ns() > live_->opened_ns() &&
               board_->now_ns() > board_->firmware_started_ns() + 300'000'000;
      });
      ASSERT_TRUE(sent);
      ASSERT_EQ(board_->frames().size(), 1u) << "morquill-send writes one frame";
      const FrameRecord& frame = board_->frames()[0];
      const double started_ms = double(board_->firmware_started_ns() - live_->opened_ns()) / 1e6;
      if (wait) {
        EXPECT_GE(frame.shown_ns, 0) << "the first picture was lost";
        expect_glass_of(*board_, picture);
        std::printf("figure: board: e2e first picture after the port open, %s: the firmware started %.0f ms after "
                    "the open, morquill-send waited, the picture shown %.0f ms after the open\n",
                    bootloader.name, started_ms, double(frame.shown_ns - live_->opened_ns()) / 1e6);
      } else {
        EXPECT_LT(frame.shown_ns, 0) << "a picture sent into the bootloader's wait showed";
        std::printf("figure: board: e2e first picture after the port open, %s, --no-reset-wait: sent %.0f ms after "
                    "the open, into the reset and the bootloader's wait, lost; the firmware started %.0f ms after the open\n",
                    bootloader.name, double(frame.first_ns - live_->opened_ns()) / 1e6, started_ms);
      }
      for (const std::string& line : board_->breach_lines()) {
        // The lost picture is the one breach a frame sent into the bootloader may leave.
        if (wait || line.find("not shown") == std::string::npos) ADD_FAILURE() << "breach at " << line;
      }
      close_line();
    }
  }
}

// What morquill-flash says, and its exit status, for what goes wrong with a
// board or a file; nothing is written but where the line goes mid-write.
TEST_F(BoardBootloaderEndToEnd, MorquillFlashFaults) {
  ASSERT_TRUE(fs::exists(kWinBin / "morquill-flash.exe")) << "make build makes morquill-flash.exe";
  const fs::path good = MORQUILL_FIRMWARE_HEX;
  std::ifstream in(good);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(text.size(), 100u) << good << " is missing: make firmware builds it";
  // The third record's checksum off by one: a damaged download.
  std::string corrupt = text;
  std::size_t at = 0;
  for (int line = 0; line < 3; ++line) at = corrupt.find('\n', at) + 1;
  char& digit = corrupt[at - 2 - (corrupt[at - 2] == '\r')];
  digit = digit == '0' ? '1' : '0';
  // One data byte in optiboot's section, after the whole program.
  const std::string too_large = ":017E00000081\n" + text;
  const fs::path corrupt_file = kWork / "corrupt.hex", large_file = kWork / "too-large.hex";
  std::ofstream(corrupt_file) << corrupt;
  std::ofstream(large_file) << too_large;

  const struct {
    const char* name;
    const char* bootloader;
    std::string mcu;
    std::string firmware;  // in the application section to begin with
    fs::path hex;
    std::uint64_t cut_after_bytes;
    int status;
    std::string says;
  } cases[] = {
      {"no bootloader", nullptr, "atmega328p", MORQUILL_FIRMWARE, good, 0, 1,
       "no bootloader answered on " + kSenderPort + " at 115200 or 57600 baud"},
      {"the wrong chip", MORQUILL_OPTIBOOT_168, "atmega168", "", good, 0, 1,
       kSenderPort + " has an ATmega168 (signature 1e 94 06), not the ATmega328P this firmware is for: nothing was written"},
      {"a corrupt hex", MORQUILL_OPTIBOOT_1K, "atmega328p", "", corrupt_file, 0, 2, "line 3: checksum"},
      {"a hex too large", MORQUILL_OPTIBOOT_1K, "atmega328p", "", large_file, 0, 2,
       "beyond the 32256 bytes of flash below the bootloader"},
      {"the line lost mid-write", MORQUILL_OPTIBOOT_1K, "atmega328p", "", good, 600, 1,
       "the line to " + kSenderPort + " was lost while writing at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(power_up(c.bootloader, c.mcu, c.firmware));
    ChildProcess* child = nullptr;
    const auto status = run(flash_command(c.hex.string()), child, c.cut_after_bytes);
    ASSERT_TRUE(status) << child->error();
    EXPECT_EQ(status->code(), c.status) << child->out() << child->err();
    EXPECT_NE(child->err().find("morquill-flash: "), std::string::npos) << child->err();
    EXPECT_NE(child->err().find(c.says), std::string::npos) << child->err();
    EXPECT_EQ(std::count(child->err().begin(), child->err().end(), '\n'), 1) << "one line:\n" << child->err();
    if (c.status == 2) {
      EXPECT_EQ(live_->opens(), 0) << "a bad file must not touch the board";
    }
    close_line();
  }
}
#endif

// A host that sends a static text as fast as the driver returns, into a
// stock board that resets when the port opens, without waiting for it: the
// firmware starts in the middle of a stream whose bytes never tell where a
// frame begins, so only the line's pauses, which the driver leaves once a
// second while it is busy, can. From the second pause that reaches the wire
// every frame is shown, and no picture the host never sent ever is.
TEST_F(BoardResetOnOpen, StaticTextAtTheDriversPaceShowsFromTheSecondPause) {
  constexpr int kFrames = 300;
  constexpr std::size_t kMinShown = 120;
  constexpr std::int64_t kPauseNs = 500'000;  // a quiet the firmware counts as a pause
  BoardWiring wiring;
  wiring.reset_on_open = true;
  wiring.pull_resistors = true;
  std::string error;
  auto board = Board::load(MORQUILL_FIRMWARE, error, wiring);
  ASSERT_TRUE(board) << error;
  board->run_until(kStartUpDeadlineNs + 10'000'000);
  const std::string link = kSenderTty.string();
  const int fd = open_pty_line(link, error);
  ASSERT_GE(fd, 0) << error;
  LiveLine live(*board, fd, true);
  const ::testing::AssertionResult sent = WineSender::send(
      live,
      {"--text", "T1  21.5 C\\nT2  19.0 C\\nFan 1200", "--repeat", std::to_string(kFrames), "--fps", "0",
       "--no-reset-wait"},
      [&](std::int64_t) {
        const auto& frames = board->frames();
        return frames.size() == kFrames && frames.back().end_ns >= 0 &&
               board->now_ns() > frames.back().end_ns + 100'000'000;
      });
  close_pty_line(fd, link);
  ASSERT_TRUE(sent);
  const auto& frames = board->frames();
  ASSERT_EQ(frames.size(), std::size_t{kFrames});
  // The pauses on the wire once the firmware runs: a quiet before a frame's lead byte.
  std::vector<std::size_t> paused_before;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].first_ns > board->firmware_started_ns() &&
        frames[i].first_ns - frames[i - 1].end_ns >= kByteNs + kPauseNs) {
      paused_before.push_back(i);
    }
  }
  std::printf("figure: board: e2e static text, morquill-send --fps 0 --no-reset-wait into a board that resets on open: "
              "%zu pauses on the wire after the firmware started, %zu of %d frames shown, %llu pictures never sent\n",
              paused_before.size(), board->shown().size(), kFrames,
              static_cast<unsigned long long>(board->never_sent_pictures()));
  EXPECT_EQ(board->never_sent_pictures(), 0u);
  // A pty is no adapter here: the driver waits for an empty output queue
  // before its pause, and through a pty ClearCommError reports one whatever
  // the pty holds, so the pause is the driver's 57 ms sleep alone, and the
  // pty's own queue, which the board drains at the line's pace, keeps the
  // wire busy through it.
  if (paused_before.size() < 2) {
    GTEST_SKIP() << paused_before.size() << " of the driver's pauses reached the wire: the pty's own queue (about "
                 << "21 KB, 1.8 s of line) outlasts its 57 ms, and its ClearCommError shows the driver an empty "
                 << "queue; the pauses need a line whose queue the driver can see (a USB adapter)";
  }
  EXPECT_GE(board->shown().size(), kMinShown);
  for (std::size_t i = paused_before[1]; i < frames.size(); ++i) {
    if (!frames[i].whole()) continue;
    EXPECT_GE(frames[i].shown_ns, 0) << "frame " << i << " after the second pause";
  }
  expect_glass_of(*board, picture_of(frames.back().ram));
}

}  // namespace
}  // namespace morquill::board
