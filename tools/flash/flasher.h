// The whole upload, with no platform code: find the bootloader, check the
// chip, write the program page by page, read it back and compare, leave the
// bootloader. Every way it can end is one line for the user and an exit
// status by the tools' rule.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "byte_line.h"
#include "intel_hex.h"

namespace morquill::flash {

// Uno and new Nano (optiboot) first, then the old Nano bootloader (ATmegaBOOT).
inline const std::vector<unsigned> kBootloaderBauds = {115200, 57600};
// The ATmega328P's signature bytes.
inline constexpr std::uint8_t kAtmega328pSignature[3] = {0x1e, 0x95, 0x0f};

class Progress {
 public:
  enum class Step { kWriting, kVerifying };
  // `done` of `total` bytes of this step.
  virtual void progress(Step step, std::size_t done, std::size_t total) = 0;
  // One line of what is going on ("bootloader found at 115200 baud").
  virtual void note(const std::string& line) = 0;

 protected:
  ~Progress() = default;
};

struct FlashResult {
  int exit_status;
  std::string message;  // the last line: "flashed N bytes to COM5, verified" or the one error
};

// `port` is the name the user gave, for the messages; `bauds` the rates to
// try, in order. `image` has been read with read_intel_hex() against
// kBelowOptiboot; a bootloader found at 57600 (the old Nano's, 2 KB) also
// needs it below kBelowOldNanoBootloader, checked before anything is written.
FlashResult flash(const FlashImage& image, const std::string& port, const std::vector<unsigned>& bauds,
                  LineOpener& opener, Progress& progress);

}  // namespace morquill::flash
