// The board's wiring as the hardware guide (docs/hardware.md) shows it, drawn
// from the firmware's pins.
#include "wiring.h"

#include <regex>

namespace morquill::docs {
namespace {

enum class Pull { kNone, kUp, kDown };

// The display's five inputs in the order of the common modules' header
// (RST, CE, DC, DIN, CLK), so the picture reads as the module is wired.
struct Signal {
  const char* firmware;  // the firmware's name, without the k
  const char* display;   // the controller's name for the pin
  const char* module;    // what module boards print beside it
  const char* meaning;
  Pull pull;  // the resistor on the board's side of the shifter
};
constexpr Signal kSignals[] = {
    {"Res", "RES", "RST", "reset, active low", Pull::kDown},
    {"Sce", "SCE", "CE, CS", "chip enable, active low", Pull::kUp},
    {"Dc", "D/C", "DC", "command / data", Pull::kNone},
    {"Sdin", "SDIN", "DIN", "serial data", Pull::kNone},
    {"Sclk", "SCLK", "CLK", "serial clock, 4 MHz", Pull::kNone},
};

// The 74HC4050's six buffers as (input, output) pins; pin 1 is its supply,
// pin 8 its ground. The sixth is unused, its input tied to ground.
constexpr int kBufferPins[6][2] = {{3, 2}, {5, 4}, {7, 6}, {9, 10}, {11, 12}, {14, 15}};

// The Arduino's name for a pin of the ATmega328P, and the chip's own role for it.
std::string arduino_pin(const FirmwarePin& pin) {
  switch (pin.port) {
    case 'B': return "D" + std::to_string(8 + pin.bit);
    case 'D': return "D" + std::to_string(pin.bit);
    default: return "A" + std::to_string(pin.bit);
  }
}
std::string chip_role(const FirmwarePin& pin) {
  if (pin.port == 'B' && pin.bit == 2) return "SS";
  if (pin.port == 'B' && pin.bit == 3) return "MOSI";
  if (pin.port == 'B' && pin.bit == 4) return "MISO";
  if (pin.port == 'B' && pin.bit == 5) return "SCK";
  return "";
}
std::string port_pin(const FirmwarePin& pin) { return std::string("P") + pin.port + std::to_string(pin.bit); }

std::string padded(std::string text, std::size_t width, char fill = ' ') {
  if (text.size() < width) text.append(width - text.size(), fill);
  return text;
}

}  // namespace

std::vector<FirmwarePin> parse_pins(const std::string& header_text) {
  static const std::regex kPin(R"(constexpr\s+uint8_t\s+k(\w+)\s*=\s*_BV\(\s*P([BCD])([0-7])\s*\))");
  std::vector<FirmwarePin> pins;
  for (auto it = std::sregex_iterator(header_text.begin(), header_text.end(), kPin); it != std::sregex_iterator();
       ++it) {
    pins.push_back({(*it)[1].str(), (*it)[2].str()[0], (*it)[3].str()[0] - '0'});
  }
  return pins;
}

std::optional<Wiring> draw_wiring(const std::vector<FirmwarePin>& pins, std::string& error) {
  std::vector<FirmwarePin> used;
  for (const Signal& signal : kSignals) {
    const FirmwarePin* found = nullptr;
    for (const FirmwarePin& pin : pins) {
      if (pin.name != signal.firmware) continue;
      if (found) {
        error = std::string("k") + signal.firmware + " is defined twice";
        return std::nullopt;
      }
      found = &pin;
    }
    if (!found) {
      error = std::string("no pin definition k") + signal.firmware + " = _BV(Pxn) in the firmware's headers";
      return std::nullopt;
    }
    used.push_back(*found);
  }

  Wiring wiring;
  wiring.table = "| Arduino pin | ATmega328P | Display pin | Meaning |\n|---|---|---|---|\n";
  for (std::size_t i = 0; i < used.size(); ++i) {
    const std::string role = chip_role(used[i]);
    wiring.table += "| " + arduino_pin(used[i]) + " | " + port_pin(used[i]) + (role.empty() ? "" : " (" + role + ")") +
                    " | " + kSignals[i].display + " (" + kSignals[i].module + ") | " + kSignals[i].meaning +
                    " |\n";
  }
  wiring.table +=
      "| 3.3V | | VCC | the controller's supply (2.7 to 3.3 V), and the level shifter's |\n"
      "| 5V | | LIGHT (BL, LED) | the backlight, through its resistor |\n"
      "| GND | | GND | |\n"
      "| D0 (RX) | PD0 | | the serial line, from the board's USB serial chip |\n";

  // Columns: the Arduino's pin and its wire (a branch for a pull resistor),
  // the shifter's input and output pins, the series resistor, the display's pin.
  constexpr std::size_t kWireAt = 13;     // the wire leaves the Arduino's pin
  constexpr std::size_t kInputEnd = 31;   // the shifter's input pin number ends here
  constexpr std::size_t kDisplayAt = 49;  // the display's pin
  const auto wire_to = [](std::string line, std::size_t column) { return padded(std::move(line), column, '-'); };

  std::string& out = wiring.picture;
  out += padded("Arduino", kInputEnd - 2) + "74HC4050 at 3.3 V\n";
  out += padded("Uno or Nano", kInputEnd - 2) + "in    out  series    display\n";
  for (std::size_t i = 0; i < used.size(); ++i) {
    const Signal& signal = kSignals[i];
    const std::string role = chip_role(used[i]);
    std::string line = padded(arduino_pin(used[i]) + " " + port_pin(used[i]) + (role.empty() ? "" : " " + role),
                              kWireAt);
    line += signal.pull == Pull::kNone ? "--" : "-+";
    const std::string input = std::to_string(kBufferPins[i][0]);
    line = wire_to(line, kInputEnd - input.size() - 1) + " " + input + " >- " +
           padded(std::to_string(kBufferPins[i][1]), 2) + " --[47R]--";
    out += wire_to(line, kDisplayAt - 1) + " " + signal.display + " (" + signal.module + ")\n";
    if (signal.pull != Pull::kNone) {
      out += padded("", kWireAt + 1) + "'-[10k]- " +
             (signal.pull == Pull::kUp ? "5V   (pull-up: deselected while the pin floats)"
                                       : "GND  (pull-down: in reset while the pin floats)") +
             "\n";
    }
  }
  const std::string unused = std::to_string(kBufferPins[5][0]);
  out += padded("", kInputEnd - unused.size() - 8) + "GND --- " + unused + "    (unused input, tied)\n";
  const auto rail = [&](const std::string& name, const std::string& shifter_pin, const std::string& what,
                        const std::string& display_pin) {
    std::string first = wire_to(padded(name, kWireAt) + "-", kInputEnd - shifter_pin.size() - 4) + "+-- " +
                        shifter_pin + " (" + what + ")\n";
    std::string second = wire_to(padded("", kInputEnd - shifter_pin.size() - 4) + "'", kDisplayAt - 1) + " " +
                         display_pin + "\n";
    return first + second;
  };
  out += rail("3.3V", "1", "supply", "VCC");
  out += rail("GND", "8", "ground", "GND");
  out += wire_to(padded("5V", kWireAt) + "--[330R]", kDisplayAt - 1) + " LIGHT (BL)\n";
  return wiring;
}

}  // namespace morquill::docs
