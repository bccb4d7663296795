// The display's controller as the firmware drives it: pins on port B, hardware
// SPI (master, mode 0, MSB first, f/4 = 4 MHz) and the commands it may be sent.
#pragma once

#include <avr/io.h>
#include <stdint.h>

namespace controller {

// Pins on port B (Uno and Nano: D8..D13). SCLK and SDIN are the SPI pins.
constexpr uint8_t kRes = _BV(PB0);   // D8, active low
constexpr uint8_t kDc = _BV(PB1);    // D9, 0 command, 1 data
constexpr uint8_t kSce = _BV(PB2);   // D10, active low
constexpr uint8_t kSdin = _BV(PB3);  // D11, MOSI
constexpr uint8_t kSclk = _BV(PB5);  // D13, SCK
// Every pin start() makes an output, from then on for good.
constexpr uint8_t kOutputs = kRes | kDc | kSce | kSdin | kSclk;
// PB2 is also the SPI's SS. While the SPI is master, SS must stay an output:
// as an input, a low level on it would drop the SPI to slave mid-frame. SCE
// sits on PB2 and so keeps it an output; moving SCE elsewhere must not free it.
static_assert(kOutputs & _BV(PB2), "PB2 (SS) must stay an output while the SPI is master");

// Display RAM: six bands of 84 column bytes, each byte 8 pixels of its band, bit 0 on top.
constexpr uint8_t kColumns = 84;
constexpr uint8_t kBands = 6;
constexpr uint16_t kRamBytes = uint16_t{kColumns} * kBands;

// Commands (D/C = 0). The basic set holds display control and the address
// pointer, the extended set the glass's voltages; function set picks the set.
constexpr uint8_t kFunctionSetBasic = 0x20;     // chip active, horizontal addressing, basic set
constexpr uint8_t kFunctionSetExtended = 0x21;  // chip active, horizontal addressing, extended set
constexpr uint8_t kDisplayNormal = 0x0c;
constexpr uint8_t kDisplayInverse = 0x0d;
constexpr uint8_t kSetY0 = 0x40;
constexpr uint8_t kSetX0 = 0x80;
constexpr uint8_t set_operating_voltage(uint8_t v) { return static_cast<uint8_t>(0x80 | (v & 0x7f)); }
constexpr uint8_t set_temperature_coefficient(uint8_t t) { return static_cast<uint8_t>(0x04 | (t & 0x03)); }
constexpr uint8_t set_bias(uint8_t b) { return static_cast<uint8_t>(0x10 | (b & 0x07)); }

// Takes board_settings::g_held into the commands the controller is sent
// from now on, and into the way frames are written (turned or not).
void follow_settings();
// Sends the settings follow_settings() took now, ahead of the card that shows them.
void send_settings();

// Powers the controller up with the held settings (reset pulse, voltages,
// RAM cleared while the display is blank, then normal or inverse mode). The
// card, if the settings want it at power-up, comes after, as a frame.
void start();

// Writes a frame's 504 column bytes (band by band, each band's columns right
// to left, as they arrive on the line) into RAM from the pointer (0, 0):
// band b, column x gets frame byte 84 * b + (83 - x); turned upside down,
// band 5 - b, column 83 - x gets it with its bits reversed. Then sends every
// setting and the display mode again, so that a controller that lost its state (a supply
// dip, a glitch on RES) shows this frame right, and the blank mode it comes
// back in hides its noise until then. Returns when the last byte is in the
// controller. Runs with interrupts off; bytes arriving on the UART meanwhile
// go to receiver::take_pending().
void write_frame(const uint8_t* columns);


}  // namespace controller
