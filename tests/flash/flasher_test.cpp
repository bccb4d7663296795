// The whole upload against a scripted STK500v1 bootloader: the pages it is
// given, and each way an upload goes wrong, with the one line the user reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "exit_status.h"
#include "flasher.h"
#include "stk500.h"

namespace morquill::flash {
namespace {

// A board with an Arduino bootloader at one rate, as a scripted far end:
// it answers the STK500v1 commands the uploader sends, from its own flash.
struct FakeBoard {
  unsigned baud = 115200;
  std::uint8_t signature[3] = {0x1e, 0x95, 0x0f};
  // The count lives in the board, not in a line, so neither a reset nor opening the port again
  // refills it.
  int syncs_missed = 2;          // GET_SYNCs lost while the chip starts
  bool present = true;           // the port exists
  bool held = false;             // another program has it
  // Counts down with each page taken, and 0 means the next PROG_PAGE fails. With 3, the pages at
  // 0x0000, 0x0080 and 0x0100 are taken and the one at 0x0180 loses the line.
  int pages_until_lost = -1;     // PROG_PAGEs taken before the line goes; -1 never
  std::ptrdiff_t flips_at = -1;  // a flash byte that reads back wrong; -1 none
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashBytes, 0xff);
  int opens = 0;
  int resets = 0;
  bool left = false;  // LEAVE_PROGMODE came
  std::vector<std::uint32_t> pages_written;
};

// One opened port. write() gathers bytes until a command is complete, answer() acts on the board
// and queues the reply in out_, and read() hands that out. What must outlast a reopening is kept
// in the board; a half-sent command, the loaded address and a lost line end with this object.
class FakeLine final : public ByteLine {
 public:
  FakeLine(FakeBoard& board, bool answers) : board_(board), answers_(answers) {}

  bool write(std::span<const std::uint8_t> bytes) override {
    if (lost_) return false;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return answer();
  }
  // The timeout is ignored: replies are queued during write(), so waiting could bring nothing
  // more. An empty queue gives 0 at once, and a lost line gives -1, which keeps silence and loss
  // apart.
  int read(std::span<std::uint8_t> bytes, int) override {
    if (lost_) return -1;
    const std::size_t n = std::min(bytes.size(), out_.size());
    std::copy_n(out_.begin(), n, bytes.begin());
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
  }
  void discard_input() override { out_.clear(); }
  void pulse_reset() override { ++board_.resets; }

 private:
  // One command at a time, once its CRC_EOP has come.
  bool answer() {
    // At the wrong rate this returns true without a reply: the write itself succeeds and the
    // uploader meets silence. The end of a command is judged by the last byte buffered, so a
    // command may come in pieces, provided no earlier piece ends in a data byte equal to kCrcEop.
    if (!answers_ || pending_.empty() || pending_.back() != stk::kCrcEop) return true;
    const std::vector<std::uint8_t> c(pending_.begin(), pending_.end());
    pending_.clear();
    // Each reply is framed the same way: kInSync, the data if there is any, then kOk.
    const auto ok = [this](std::vector<std::uint8_t> data = {}) {
      out_.push_back(stk::kInSync);
      out_.insert(out_.end(), data.begin(), data.end());
      out_.push_back(stk::kOk);
    };
    switch (c[0]) {
      case stk::kGetSync:
        if (board_.syncs_missed > 0) {
          --board_.syncs_missed;
        } else {
          ok();
        }
        break;
      case stk::kReadSign:
        ok({board_.signature[0], board_.signature[1], board_.signature[2]});
        break;
      case stk::kLoadAddress:
        // The address comes low byte first and counts 16-bit words, hence the doubling: 0xc0, 0x00
        // is word 0x00c0, which is byte 0x0180. It stays as loaded, since neither a page write nor
        // a page read moves it on.
        address_ = (std::uint32_t{c[1]} | std::uint32_t{c[2]} << 8) * 2;
        ok();
        break;
      case stk::kProgPage: {
        // Zero is tested before the count goes down, so the page that finds it at zero is neither
        // stored nor recorded. A count of -1 passes both tests and stays as it is.
        if (board_.pages_until_lost == 0) {
          lost_ = true;
          return false;
        }
        if (board_.pages_until_lost > 0) --board_.pages_until_lost;
        // The length comes high byte first, the other way round from the address: 0x00, 0x80 is
        // 128 bytes.
        const std::size_t n = std::size_t{c[1]} << 8 | c[2];
        EXPECT_EQ(c[3], stk::kFlashMemory);
        // The five bytes besides the data are the command, two for the length, the memory type and
        // the closing kCrcEop.
        EXPECT_EQ(c.size(), n + 5);
        std::copy_n(c.begin() + 4, n, board_.flash.begin() + static_cast<std::ptrdiff_t>(address_));
        board_.pages_written.push_back(address_);
        ok();
        break;
      }
      case stk::kReadPage: {
        const std::size_t n = std::size_t{c[1]} << 8 | c[2];
        const auto from = board_.flash.begin() + static_cast<std::ptrdiff_t>(address_);
        std::vector<std::uint8_t> data(from, from + static_cast<std::ptrdiff_t>(n));
        // The flip is made in the copy that is sent, so board.flash keeps what was written and
        // just the read-back differs. For 0x2a5 in a read from 0x280, index 0x25 turns from 0xa9
        // into 0xa8.
        if (board_.flips_at >= address_ && board_.flips_at < static_cast<std::ptrdiff_t>(address_ + n)) {
          data[static_cast<std::size_t>(board_.flips_at) - address_] ^= 0x01;
        }
        ok(data);
        break;
      }
      case stk::kLeaveProgmode:
        board_.left = true;
        ok();
        break;
      default:
        // Commands that change nothing modelled here are simply acknowledged.
        ok();
    }
    return true;
  }

  // Held by reference, so the board must outlive each line opened on it; the tests declare it
  // first.
  FakeBoard& board_;
  bool answers_;  // opened at the bootloader's rate: otherwise it reads only garbage
  bool lost_ = false;
  std::vector<std::uint8_t> pending_;
  std::deque<std::uint8_t> out_;
  std::uint32_t address_ = 0;
};

class FakeOpener final : public LineOpener {
 public:
  explicit FakeOpener(FakeBoard& board) : board_(board) {}
  std::unique_ptr<ByteLine> open(unsigned baud, OpenFailure& failure, std::string& detail) override {
    // Counted before the refusal, so failed attempts to open the port are included.
    ++board_.opens;
    // A missing port is reported as missing even if held is set as well.
    if (!board_.present || board_.held) {
      failure = board_.present ? OpenFailure::kHeld : OpenFailure::kMissing;
      detail = "refused";
      return nullptr;
    }
    // A wrong rate still opens the port, as a serial port does. The uploader can find out only by
    // getting no answer to its GET_SYNCs.
    return std::make_unique<FakeLine>(board_, baud == board_.baud);
  }

 private:
  FakeBoard& board_;
};

// Checks on each report that done does not pass total, and remembers whether the verifying step
// was reported at all.
struct Quiet final : Progress {
  void progress(Step step, std::size_t done, std::size_t total) override {
    EXPECT_LE(done, total);
    if (step == Step::kVerifying) verifying = true;
  }
  void note(const std::string&) override {}
  bool verifying = false;
};

// A program of `bytes` bytes, each its address's low byte, never 0xff.
FlashImage program_of(std::size_t bytes) {
  FlashImage image;
  // The values repeat every 254 bytes, not every 256, so the 128-byte pages of these small
  // programs differ from each other and a page put at the wrong address shows. Byte 0x2a5 is 677,
  // and 677 - 2 * 254 = 169, or 0xa9, the value the verify_mismatch row expects.
  for (std::size_t i = 0; i < bytes; ++i) image.bytes.push_back(static_cast<std::uint8_t>(i % 0xfe));
  return image;
}

TEST(Flash, WritesEveryPageThenVerifiesAndLeaves) {
  FakeBoard board;
  FakeOpener opener(board);
  Quiet progress;
  const FlashImage image = program_of(1888);  // the firmware's size: 14 whole pages and part of a 15th
  const FlashResult result = flash(image, "COM5", kBootloaderBauds, opener, progress);
  EXPECT_EQ(result.exit_status, exit_status::kSuccess);
  EXPECT_EQ(result.message, "flashed 1888 bytes to COM5, verified");
  // The count is 14 * 128 = 1792 bytes and 96 more in a 15th page. The loop below also fixes the
  // order: ascending, with no page skipped or written twice.
  ASSERT_EQ(board.pages_written.size(), 15u);
  for (std::size_t i = 0; i < board.pages_written.size(); ++i) EXPECT_EQ(board.pages_written[i], i * kPageBytes);
  EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), board.flash.begin()));
  EXPECT_EQ(board.flash[1888], 0xff) << "the rest of the last page is written erased";
  EXPECT_TRUE(progress.verifying);
  EXPECT_TRUE(board.left) << "the bootloader is left, which starts the program";
  // The two GET_SYNCs missed at the start are got over within one reset, without opening the port
  // again.
  EXPECT_EQ(board.resets, 1);
}

TEST(Flash, FindsTheOldNanoBootloaderAtTheSecondRate) {
  FakeBoard board;
  board.baud = 57600;
  FakeOpener opener(board);
  Quiet progress;
  const FlashResult result = flash(program_of(300), "COM7", kBootloaderBauds, opener, progress);
  EXPECT_EQ(result.message, "flashed 300 bytes to COM7, verified");
  EXPECT_EQ(board.opens, 2) << "each rate gets a board fresh out of reset";
}

struct Fault {
  const char* name;
  // Applied to a fresh board before the upload starts. The rows' lambdas capture nothing, which
  // lets them convert to this plain function pointer.
  void (*set)(FakeBoard&);
  std::size_t program_bytes;
  std::string message;
  // True for the faults met before the first PROG_PAGE; the rows that fail during writing or
  // verifying leave pages behind.
  bool writes_nothing;
};

class FlashFails : public testing::TestWithParam<Fault> {};

TEST_P(FlashFails, WithOneLineAndTheFailureStatus) {
  FakeBoard board;
  GetParam().set(board);
  FakeOpener opener(board);
  Quiet progress;
  const FlashResult result = flash(program_of(GetParam().program_bytes), "COM5", kBootloaderBauds, opener, progress);
  EXPECT_EQ(result.exit_status, exit_status::kFailure) << GetParam().name;
  EXPECT_EQ(result.message, GetParam().message) << GetParam().name;
  EXPECT_EQ(result.message.find('\n'), std::string::npos);
  if (GetParam().writes_nothing) {
    EXPECT_TRUE(board.pages_written.empty()) << GetParam().name;
  }
}

// A row's name becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores. The size limit depends on the rate that answered, so too_large_for_old_nano
// sets 57600 and goes one byte over.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashFails,
    testing::Values(
        Fault{"port_missing", [](FakeBoard& b) { b.present = false; }, 100,
              "COM5 is not there: plug the board in, and check its port (Device Manager, Ports)", true},
        Fault{"port_held", [](FakeBoard& b) { b.held = true; }, 100,
              "COM5 is held by another program: close any serial monitor, the Arduino IDE or morquill-send on it, "
              "and flash again",
              true},
        Fault{"no_bootloader", [](FakeBoard& b) { b.baud = 9600; }, 100,
              "no bootloader answered on COM5 at 115200 or 57600 baud: for a Nano try the other bootloader "
              "(--baud 57600 for the old one, 115200 for the new), press the board's reset button just as "
              "morquill-flash starts, and close any serial monitor that holds the port",
              true},
        Fault{"bootloader_too_slow", [](FakeBoard& b) { b.syncs_missed = 1000; }, 100,
              "no bootloader answered on COM5 at 115200 or 57600 baud: for a Nano try the other bootloader "
              "(--baud 57600 for the old one, 115200 for the new), press the board's reset button just as "
              "morquill-flash starts, and close any serial monitor that holds the port",
              true},
        Fault{"wrong_chip",
              [](FakeBoard& b) {
                b.signature[1] = 0x94;
                b.signature[2] = 0x06;
              },
              100, "COM5 has an ATmega168 (signature 1e 94 06), not the ATmega328P this firmware is for: nothing was written",
              true},
        Fault{"unknown_chip", [](FakeBoard& b) { b.signature[2] = 0x99; }, 100,
              "COM5 has an unknown chip (signature 1e 95 99), not the ATmega328P this firmware is for: nothing was written",
              true},
        // Fits below optiboot's 512 bytes, not below the old Nano's 2 KB.
        Fault{"too_large_for_old_nano", [](FakeBoard& b) { b.baud = 57600; }, kBelowOldNanoBootloader + 1,
              "the program needs 30721 bytes, more than the 30720 below this board's bootloader: nothing was written", true},
        Fault{"verify_mismatch", [](FakeBoard& b) { b.flips_at = 0x2a5; }, 1000,
              "verify failed at 0x02a5: expected 0xa9, found 0xa8: the board holds a damaged program; flash again", false},
        Fault{"line_lost", [](FakeBoard& b) { b.pages_until_lost = 3; }, 1000,
              "the line to COM5 was lost while writing at 0x0180: the board may hold half a program; flash again "
              "(press the board's reset button if it does not answer)",
              false}),
    [](const testing::TestParamInfo<Fault>& row) { return std::string(row.param.name); });

// The board would answer at 57600, but the caller names 115200 alone: the single open shows that
// no other rate is tried.
TEST(Flash, GivenRateOnly) {
  FakeBoard board;
  board.baud = 57600;
  FakeOpener opener(board);
  Quiet progress;
  const FlashResult result = flash(program_of(100), "COM5", {115200}, opener, progress);
  EXPECT_EQ(result.exit_status, exit_status::kFailure);
  // rfind with position 0 can match only at the start, so this compares the prefix, which must
  // name just the rate that was tried.
  EXPECT_EQ(result.message.rfind("no bootloader answered on COM5 at 115200 baud:", 0), 0u) << result.message;
  EXPECT_EQ(board.opens, 1);
}

}  // namespace
}  // namespace morquill::flash
