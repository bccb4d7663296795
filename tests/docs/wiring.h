// The board's wiring as the hardware guide (docs/hardware.md) shows it, drawn
// from the firmware's own pin definitions (firmware/*.h), so that the picture
// a hobbyist wires from is the one the firmware drives.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace morquill::docs {

// A control pin of the firmware: `constexpr uint8_t kRes = _BV(PB0);`.
struct FirmwarePin {
  std::string name;  // "Res"
  char port;         // 'B'
  int bit;           // 0
};

// Every pin definition of that form in `header_text`.
std::vector<FirmwarePin> parse_pins(const std::string& header_text);

// The guide's wiring table and its picture (without the code fence), for the
// five control pins in `pins`; nullopt with a reason in `error` when one of
// them is missing or defined twice.
struct Wiring {
  std::string table;
  std::string picture;
};
std::optional<Wiring> draw_wiring(const std::vector<FirmwarePin>& pins, std::string& error);

}  // namespace morquill::docs
