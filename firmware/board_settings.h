// The settings the board holds: the controller's voltages and display mode,
// the turn of the picture and the card at power-up. Tried ones last until
// power-off, saved ones are kept in EEPROM (settings_frame.h's saved_record).
#pragma once

#include <stdint.h>

#include "settings_frame.h"

namespace board_settings {

// settings_frame.h's checks as the chip does them: the signature compared
// from flash, avr-libc's CRC step.
struct ChipCheck {
  static bool signature_at(const uint8_t* p);
  static uint16_t crc(const uint8_t* bytes, uint16_t n);
};

// What the board holds now; the controller follows it from the next command
// it is sent (controller::follow_settings()). Only load() and follow() change it.
extern settings_frame::Settings g_held;

// At start-up, before the controller starts: settings tried before a reset
// that was no power-up (a port open on a stock Uno or Nano, the watchdog)
// still hold; otherwise the saved record, or the defaults without a good one.
// `power_up`: the reset cause was power-on or brown-out.
void load(bool power_up);

// Follows a settings frame's request: try, save, or defaults.
void follow(const settings_frame::Request& request);

}  // namespace board_settings
