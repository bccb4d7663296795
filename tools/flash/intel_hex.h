// The program to flash, read from an Intel HEX file and checked before any
// byte goes to the board: every record's syntax and checksum, its addresses,
// and that the program fits in the chip's flash below its bootloader. No
// platform code, so it is table-tested natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morquill::flash {

// The ATmega328P: 32 KB of flash, written in pages of 128 bytes (64 words).
inline constexpr std::size_t kFlashBytes = 32 * 1024;
inline constexpr std::size_t kPageBytes = 128;
// The application section below each Arduino bootloader: optiboot (Uno, new
// Nano, 115200 baud) takes the top 512 bytes, the old Nano's ATmegaBOOT
// (57600 baud) the top 2 KB.
inline constexpr std::size_t kBelowOptiboot = kFlashBytes - 512;
inline constexpr std::size_t kBelowOldNanoBootloader = kFlashBytes - 2048;

struct FlashImage {
  // Flash from address 0 to the end of the program; bytes no record gives are 0xff (erased).
  std::vector<std::uint8_t> bytes;
  // The program's size: one past its last byte. bytes.size() == end.
  std::size_t end() const { return bytes.size(); }
};

// The image in `text`, or an empty image and a one-line reason in `error`
// naming the line ("line 12: ..."). Records of type 00 (data), 01 (end of
// file), 02 and 04 (extended segment and linear address) and 03 and 05
// (start address, which a bootloader has no use for) are read. A program
// that ends above `limit` is refused.
FlashImage read_intel_hex(std::string_view text, std::size_t limit, std::string& error);

// "0x1f80": an address as the messages show it.
std::string address_text(std::size_t address);
// "0xa9": a byte as the messages show it.
std::string byte_text(std::uint8_t value);

}  // namespace morquill::flash
