// The board's settings in RAM that a reset keeps, and in EEPROM.
#include "board_settings.h"

#include <avr/eeprom.h>
#include <avr/pgmspace.h>
#include <string.h>
#include <util/crc16.h>

namespace board_settings {
namespace {

using settings_frame::kSignature;
// The signature in flash, from settings_frame.h's text: in RAM it would take 17 bytes.
const char kSignatureInFlash[settings_frame::kSignatureBytes] PROGMEM = {
    kSignature[0], kSignature[1], kSignature[2],  kSignature[3],  kSignature[4],  kSignature[5],
    kSignature[6], kSignature[7], kSignature[8],  kSignature[9],  kSignature[10], kSignature[11],
    kSignature[12], kSignature[13], kSignature[14], kSignature[15]};
static_assert(settings_frame::kSignatureBytes == 16, "every byte of the signature above");

}  // namespace

bool ChipCheck::signature_at(const uint8_t* p) { return memcmp_P(p, kSignatureInFlash, sizeof kSignatureInFlash) == 0; }

uint16_t ChipCheck::crc(const uint8_t* bytes, uint16_t n) {
  uint16_t crc = 0;
  while (n--) crc = _crc_xmodem_update(crc, *bytes++);
  return crc;
}

// Where the start-up code leaves RAM as it was, with a check: a reset other
// than power-up (SRAM keeps its content then) finds what was tried. The
// check is inverted so that RAM of all zeros fails it.
settings_frame::Settings g_held __attribute__((section(".noinit")));

namespace {

uint16_t g_held_check __attribute__((section(".noinit")));

uint16_t check_of_held() {
  return static_cast<uint16_t>(~ChipCheck::crc(g_held.values, settings_frame::kValueCount));
}

void seal() { g_held_check = check_of_held(); }

uint8_t* eeprom_at(uint8_t offset) { return reinterpret_cast<uint8_t*>(saved_record::kAddress + offset); }

}  // namespace

void load(bool power_up) {
  // The values were in range when they were held: the check is enough.
  if (!power_up && g_held_check == check_of_held()) return;
  uint8_t record[saved_record::kBytes];
  eeprom_read_block(record, eeprom_at(0), sizeof record);
  if (!saved_record::read<ChipCheck>(record, g_held)) g_held = settings_frame::kDefaults;
  seal();
}

void follow(const settings_frame::Request& request) {
  const settings_frame::Action action = request.action;
  if (action == settings_frame::Action::kCard) return;
  const bool defaults = action == settings_frame::Action::kDefaults;
  const uint8_t* values = defaults ? settings_frame::kDefaults.values : request.values;
  for (uint8_t i = 0; i < settings_frame::kValueCount; ++i) {
    if (values[i] != settings_frame::kKeep) g_held.values[i] = values[i];
  }
  seal();
  if (action == settings_frame::Action::kTry) return;
  uint8_t record[saved_record::kBytes];
  saved_record::write<ChipCheck>(g_held, record);
  // Forgotten: a record of no version reads as none, so the defaults hold
  // from every power-up on.
  if (defaults) record[saved_record::kVersionAt] = 0xff;
  // eeprom_update_block writes only the bytes that differ: a cell lasts about
  // 100,000 writes, and saving the same settings again costs none.
  eeprom_update_block(record, eeprom_at(0), sizeof record);
}

}  // namespace board_settings
