// What a firmware ELF occupies on the chip, read from its sections and symbols.
#pragma once

#include <cstdint>
#include <string>

namespace morquill::board {

struct FirmwareSize {
  std::uint32_t flash_bytes = 0;   // .text + .data (the initial values live in flash)
  std::uint32_t static_ram = 0;    // .data + .bss + .noinit
  std::uint32_t ram_end_addr = 0;  // data address just past the static RAM (__bss_end / _end)
  // The string the firmware keeps in flash as `morquill_firmware_version`
  // ("morquill-display 1.2.0"); empty when it keeps none.
  std::string version;
  // The firmware has a card (its font, `morquill_card_font`): a picture no
  // frame had that it shows at its start and after a settings frame.
  bool has_card = false;
};

// False with a one-line reason in `error` when the file is not an AVR ELF.
bool read_firmware_size(const std::string& path, FirmwareSize& size, std::string& error);

}  // namespace morquill::board
