// The upload: bootloader, chip, pages, verify, leave.
#include "flasher.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "exit_status.h"
#include "stk500.h"

namespace morquill::flash {
namespace {

// Each try of a rate: a bootloader waits about a second after reset (optiboot
// 1 s, ATmegaBOOT a little more), and misses what comes during the chip's
// 65 ms start-up.
constexpr int kSyncAttempts = 10;
constexpr int kSyncWaitMs = 100;

std::string hex_bytes(const std::uint8_t* bytes, std::size_t n) {
  std::string text;
  char one[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(one, sizeof one, i ? " %02x" : "%02x", bytes[i]);
    text += one;
  }
  return text;
}

// What a signature names; the chips an Arduino bootloader is found on.
std::string chip_name(const std::array<std::uint8_t, 3>& s) {
  struct Known {
    std::uint8_t bytes[3];
    const char* name;
  };
  static constexpr Known kKnown[] = {
      {{0x1e, 0x95, 0x0f}, "ATmega328P"}, {{0x1e, 0x95, 0x14}, "ATmega328"},  {{0x1e, 0x94, 0x06}, "ATmega168"},
      {{0x1e, 0x94, 0x0b}, "ATmega168P"}, {{0x1e, 0x93, 0x0a}, "ATmega88"},   {{0x1e, 0x93, 0x07}, "ATmega8"},
      {{0x1e, 0x98, 0x01}, "ATmega2560"}, {{0x1e, 0x97, 0x03}, "ATmega1280"}, {{0x1e, 0x95, 0x87}, "ATmega32U4"},
  };
  for (const Known& k : kKnown) {
    if (std::equal(s.begin(), s.end(), k.bytes)) return std::string("an ") + k.name;
  }
  return "an unknown chip";
}

std::string lost_line(const std::string& port, std::size_t address) {
  return "the line to " + port + " was lost while writing at " + address_text(address) +
         ": the board may hold half a program; flash again (press the board's reset button if it does not answer)";
}

}  // namespace

FlashResult flash(const FlashImage& image, const std::string& port, const std::vector<unsigned>& bauds,
                  LineOpener& opener, Progress& progress) {
  std::unique_ptr<ByteLine> line;
  unsigned found_baud = 0;
  std::string tried;
  for (const unsigned baud : bauds) {
    tried += (tried.empty() ? "" : " or ") + std::to_string(baud);
    // Opened again for each rate: a stock board resets on the open too, and
    // each rate gets a bootloader fresh out of reset.
    line.reset();
    OpenFailure failure = OpenFailure::kNone;
    std::string detail;
    line = opener.open(baud, failure, detail);
    if (!line) {
      switch (failure) {
        case OpenFailure::kMissing:
          return {exit_status::kFailure, port + " is not there: plug the board in, and check its port (Device Manager, Ports)"};
        case OpenFailure::kHeld:
          return {exit_status::kFailure,
                  port + " is held by another program: close any serial monitor, the Arduino IDE or morquill-send on it, and flash again"};
        default:
          return {exit_status::kFailure, "cannot open " + port + ": " + detail};
      }
    }
    line->pulse_reset();
    Stk500 stk(*line);
    const Reply reply = stk.sync(kSyncAttempts, kSyncWaitMs);
    if (reply == Reply::kOk) {
      found_baud = baud;
      break;
    }
    if (reply == Reply::kLineLost) return {exit_status::kFailure, "the line to " + port + " was lost before anything was written: plug the board in again and flash again"};
  }
  if (found_baud == 0) {
    return {exit_status::kFailure,
            "no bootloader answered on " + port + " at " + tried +
                " baud: for a Nano try the other bootloader (--baud 57600 for the old one, 115200 for the new), "
                "press the board's reset button just as morquill-flash starts, "
                "and close any serial monitor that holds the port"};
  }
  progress.note("bootloader found at " + std::to_string(found_baud) + " baud");
  Stk500 stk(*line);

  std::array<std::uint8_t, 3> signature{};
  Reply reply = stk.read_signature(signature);
  if (reply != Reply::kOk) {
    return {exit_status::kFailure, "the bootloader on " + port + " did not give the chip's signature: nothing was written; flash again"};
  }
  if (!std::equal(signature.begin(), signature.end(), kAtmega328pSignature)) {
    return {exit_status::kFailure, port + " has " + chip_name(signature) + " (signature " +
                                       hex_bytes(signature.data(), signature.size()) +
                                       "), not the ATmega328P this firmware is for: nothing was written"};
  }
  // The old Nano's bootloader answers at 57600 and takes 2 KB, not 512 bytes.
  const std::size_t room = found_baud == 57600 ? kBelowOldNanoBootloader : kBelowOptiboot;
  if (image.end() > room) {
    return {exit_status::kFailure, "the program needs " + std::to_string(image.end()) + " bytes, more than the " +
                                       std::to_string(room) + " below this board's bootloader: nothing was written"};
  }

  // Whole pages: the chip erases and writes a page at a time, and what the
  // program leaves of its last page is written erased (0xff).
  std::vector<std::uint8_t> pages = image.bytes;
  pages.resize((image.end() + kPageBytes - 1) / kPageBytes * kPageBytes, 0xff);
  stk.enter_programming();  // optiboot and ATmegaBOOT need it not, but answer it
  for (std::size_t at = 0; at < pages.size(); at += kPageBytes) {
    progress.progress(Progress::Step::kWriting, at, pages.size());
    reply = stk.load_address(static_cast<std::uint32_t>(at));
    if (reply == Reply::kOk) reply = stk.program_page({pages.data() + at, kPageBytes});
    if (reply != Reply::kOk) return {exit_status::kFailure, lost_line(port, at)};
  }
  progress.progress(Progress::Step::kWriting, pages.size(), pages.size());

  std::vector<std::uint8_t> page(kPageBytes);
  for (std::size_t at = 0; at < pages.size(); at += kPageBytes) {
    progress.progress(Progress::Step::kVerifying, at, pages.size());
    reply = stk.load_address(static_cast<std::uint32_t>(at));
    if (reply == Reply::kOk) reply = stk.read_page(page);
    if (reply != Reply::kOk) {
      return {exit_status::kFailure, "the line to " + port + " was lost while reading back at " + address_text(at) +
                                         ": the program was written but not verified; flash again"};
    }
    for (std::size_t i = 0; i < kPageBytes; ++i) {
      if (page[i] != pages[at + i]) {
        return {exit_status::kFailure, "verify failed at " + address_text(at + i) + ": expected " +
                                           byte_text(pages[at + i]) + ", found " + byte_text(page[i]) +
                                           ": the board holds a damaged program; flash again"};
      }
    }
  }
  progress.progress(Progress::Step::kVerifying, pages.size(), pages.size());
  // Leaving starts the program; a bootloader that has gone meanwhile changes nothing now.
  stk.leave_programming();
  return {exit_status::kSuccess, "flashed " + std::to_string(image.end()) + " bytes to " + port + ", verified"};
}

}  // namespace morquill::flash
