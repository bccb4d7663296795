// The settings frame and the record the board keeps its settings in, once for
// both ends: the firmware reads them, morquill-send builds the frame,
// morquill-screen names it and morquill-board checks the board by them. No
// platform, no library but <stdint.h>.
//
// A settings frame is an ordinary frame (a lead byte 0x00 and 504 bytes P in
// line order), so any host can send one through the driver as a picture:
//   P[0..15]    "MORQUILLSETTINGS"
//   P[16]       the format's version, kVersion
//   P[17]       the action (Action)
//   P[18..23]   the values, in the order of Value; kKeep keeps the board's
//   P[24..501]  kFill
//   P[502..503] CRC-16/XMODEM of P[0..501], high byte first
// Any picture is far from this: a frame without the signature or with a bad
// check is a picture; one with both but an unknown version or a value out of
// range is ignored (neither shown nor applied).
#pragma once

#include <stdint.h>

#include "wire.h"

namespace settings_frame {

constexpr uint8_t kSignatureBytes = 16;
constexpr char kSignature[kSignatureBytes + 1] = "MORQUILLSETTINGS";
constexpr uint16_t kVersionAt = 16;
constexpr uint16_t kActionAt = 17;
constexpr uint16_t kValuesAt = 18;
constexpr uint8_t kValueCount = 6;
constexpr uint16_t kFillAt = kValuesAt + kValueCount;
constexpr uint16_t kCheckAt = 502;
constexpr uint8_t kFill = 0x5a;
constexpr uint8_t kVersion = 1;
constexpr uint8_t kKeep = 0xff;
static_assert(kCheckAt + 2 == wire::kFrameColumnBytes, "the check ends the frame");

enum class Action : uint8_t {
  kTry = 1,       // apply now, until the board is switched off
  kSave = 2,      // apply and keep
  kDefaults = 3,  // forget what was kept, apply the firmware's defaults
  kCard = 4,      // change nothing, show the card
};
constexpr uint8_t kLastAction = 4;

// The values, in the frame's order (and the saved record's).
enum Value : uint8_t {
  kOperatingVoltage,        // the contrast, 1..127 (0 would switch the glass's voltage off)
  kBias,                    // 0..7; a 1:48 multiplex glass wants 3 or 4
  kTemperatureCoefficient,  // 0..3
  kInverse,                 // 0 or 1: inverse video
  kUpsideDown,              // 0 or 1: the picture turned 180 degrees, for a module mounted the other way
  kStartCard,               // 0 or 1: the card at power-up
};

constexpr uint8_t lowest(uint8_t value) { return value == kOperatingVoltage ? 1 : 0; }
constexpr uint8_t highest(uint8_t value) {
  return value == kOperatingVoltage ? 127 : value == kBias ? 7 : value == kTemperatureCoefficient ? 3 : 1;
}
constexpr bool in_range(uint8_t value, uint8_t v) { return v >= lowest(value) && v <= highest(value); }

// What the firmware holds when nothing was saved. The operating voltage
// suits many modules (common ones look right between 0x30 and 0x48); bias 4
// suits a 1:48 multiplex glass; temperature coefficient 0 suits a module
// used indoors; the card at power-up shows that the board is alive.
struct Settings {
  uint8_t values[kValueCount];
};
constexpr Settings kDefaults = {{0x3c, 4, 0, 0, 0, 1}};

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection; the same
// as avr-libc's _crc_xmodem_update. A byte at a time without a table, in a
// few shifts, so that the chip checks a frame in well under a millisecond.
inline uint16_t crc_xmodem_update(uint16_t crc, uint8_t byte) {
  crc = static_cast<uint16_t>((crc >> 8 | crc << 8) ^ byte);
  crc = static_cast<uint16_t>(crc ^ (crc & 0xff) >> 4);
  crc = static_cast<uint16_t>(crc ^ crc << 12);
  crc = static_cast<uint16_t>(crc ^ (crc & 0xff) << 5);
  return crc;
}
inline uint16_t crc_xmodem(const uint8_t* bytes, uint16_t n) {
  uint16_t crc = 0;
  while (n--) crc = crc_xmodem_update(crc, *bytes++);
  return crc;
}

// How read() checks a frame: the signature and the CRC, portably. The chip
// passes its own, which gives the same answers with less of its memory and
// time (the signature from flash, avr-libc's CRC step): a picture that looks
// like a settings frame waits for the whole check before it is shown.
struct PortableCheck {
  static bool signature_at(const uint8_t* p) {
    for (uint8_t i = 0; i < kSignatureBytes; ++i) {
      if (p[i] != static_cast<uint8_t>(kSignature[i])) return false;
    }
    return true;
  }
  static uint16_t crc(const uint8_t* bytes, uint16_t n) { return crc_xmodem(bytes, n); }
};

enum class Kind : uint8_t {
  kPicture,   // not a settings frame: show it
  kIgnored,   // a settings frame this firmware cannot follow: neither show nor apply it
  kSettings,  // a settings frame: `action` and `values` (kKeep: unchanged)
};

struct Request {
  Action action;
  uint8_t values[kValueCount];
};

// `columns`: the frame's 504 bytes after the lead, in line order.
template <typename Check = PortableCheck>
inline Kind read(const uint8_t* columns, Request& request) {
  if (!Check::signature_at(columns)) return Kind::kPicture;
  const uint16_t check = static_cast<uint16_t>(columns[kCheckAt] << 8 | columns[kCheckAt + 1]);
  if (Check::crc(columns, kCheckAt) != check) return Kind::kPicture;
  const uint8_t action = columns[kActionAt];
  if (columns[kVersionAt] != kVersion || action < 1 || action > kLastAction) return Kind::kIgnored;
  for (uint8_t i = 0; i < kValueCount; ++i) {
    const uint8_t v = columns[kValuesAt + i];
    if (v != kKeep && !in_range(i, v)) return Kind::kIgnored;
    request.values[i] = v;
  }
  request.action = static_cast<Action>(action);
  return Kind::kSettings;
}

// The frame's 504 bytes after the lead for `request` (values kKeep or in range).
inline void write(const Request& request, uint8_t* columns) {
  for (uint8_t i = 0; i < kSignatureBytes; ++i) columns[i] = static_cast<uint8_t>(kSignature[i]);
  columns[kVersionAt] = kVersion;
  columns[kActionAt] = static_cast<uint8_t>(request.action);
  for (uint8_t i = 0; i < kValueCount; ++i) columns[kValuesAt + i] = request.values[i];
  for (uint16_t i = kFillAt; i < kCheckAt; ++i) columns[i] = kFill;
  const uint16_t check = crc_xmodem(columns, kCheckAt);
  columns[kCheckAt] = static_cast<uint8_t>(check >> 8);
  columns[kCheckAt + 1] = static_cast<uint8_t>(check);
}

// The settings as the board applies a request to what it holds.
inline Settings applied(const Settings& held, const Request& request) {
  Settings out = held;
  for (uint8_t i = 0; i < kValueCount; ++i) {
    if (request.values[i] != kKeep) out.values[i] = request.values[i];
  }
  return out;
}

}  // namespace settings_frame

// The record the board keeps its saved settings in, at the start of the
// chip's EEPROM: its own version, the values in the order of
// settings_frame::Value, and CRC-16/XMODEM of those bytes, high byte first.
// A blank (0xFF) or bad record means the defaults.
namespace saved_record {

constexpr uint16_t kAddress = 0;
constexpr uint8_t kVersion = 1;
constexpr uint8_t kVersionAt = 0;
constexpr uint8_t kValuesAt = 1;
constexpr uint8_t kCheckAt = kValuesAt + settings_frame::kValueCount;
constexpr uint8_t kBytes = kCheckAt + 2;

// The check vouches for the values: they were in range when written.
template <typename Check = settings_frame::PortableCheck>
inline bool read(const uint8_t* record, settings_frame::Settings& settings) {
  if (record[kVersionAt] != kVersion) return false;
  const uint16_t check = static_cast<uint16_t>(record[kCheckAt] << 8 | record[kCheckAt + 1]);
  if (Check::crc(record, kCheckAt) != check) return false;
  for (uint8_t i = 0; i < settings_frame::kValueCount; ++i) settings.values[i] = record[kValuesAt + i];
  return true;
}

template <typename Check = settings_frame::PortableCheck>
inline void write(const settings_frame::Settings& settings, uint8_t* record) {
  record[kVersionAt] = kVersion;
  for (uint8_t i = 0; i < settings_frame::kValueCount; ++i) record[kValuesAt + i] = settings.values[i];
  const uint16_t check = Check::crc(record, kCheckAt);
  record[kCheckAt] = static_cast<uint8_t>(check >> 8);
  record[kCheckAt + 1] = static_cast<uint8_t>(check);
}

}  // namespace saved_record
