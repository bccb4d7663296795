// STK500 version 1, the uploader's side, as the Arduino bootloaders speak it
// (optiboot, ATmegaBOOT): each command ends with CRC_EOP and is answered by
// INSYNC, what it returns, then OK. From the protocol's public description
// (Atmel's application note AVR061). Flash is addressed in words.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "byte_line.h"

namespace morquill::flash {

namespace stk {
inline constexpr std::uint8_t kOk = 0x10, kInSync = 0x14, kNoSync = 0x15;
inline constexpr std::uint8_t kCrcEop = 0x20;
inline constexpr std::uint8_t kGetSync = 0x30;
inline constexpr std::uint8_t kEnterProgmode = 0x50, kLeaveProgmode = 0x51;
inline constexpr std::uint8_t kLoadAddress = 0x55;
inline constexpr std::uint8_t kProgPage = 0x64, kReadPage = 0x74, kReadSign = 0x75;
inline constexpr std::uint8_t kFlashMemory = 'F';
}  // namespace stk

enum class Reply {
  kOk,
  kNoAnswer,   // nothing, or not all of the answer, in time
  kOutOfSync,  // an answer, but not INSYNC ... OK
  kLineLost,   // the line itself failed
};

class Stk500 {
 public:
  explicit Stk500(ByteLine& line) : line_(line) {}

  // GET_SYNC until INSYNC OK comes back, up to `attempts` times (each waits
  // `wait_ms`); a bootloader just out of reset misses the first ones.
  Reply sync(int attempts, int wait_ms);
  Reply read_signature(std::array<std::uint8_t, 3>& signature);
  Reply enter_programming();
  Reply leave_programming();
  // Then program_page() or read_page() at `byte_address` (even).
  Reply load_address(std::uint32_t byte_address);
  Reply program_page(std::span<const std::uint8_t> data);
  Reply read_page(std::span<std::uint8_t> data);

 private:
  // Sends `command`, then expects INSYNC, `answer`'s bytes, OK.
  Reply exchange(std::span<const std::uint8_t> command, std::span<std::uint8_t> answer, int timeout_ms);

  ByteLine& line_;
};

}  // namespace morquill::flash
