// The card's text and its font: glyphs of 3 x 5 pixels drawn for the few
// characters the card needs, the large digits the same glyphs scaled.
#include "card.h"

#include <avr/pgmspace.h>

#include "board_settings.h"
#include "receiver.h"
#include "wire.h"

// "1.2.0 115200 8N1": the version (version.cpp has it from the build) and the line's format.
extern "C" const char morquill_card_format_line[] PROGMEM;

// Three column bytes a glyph, left to right, bit 0 the top row, in the order
// of kCharacters below. By this name morquill-board knows that the firmware
// has a card, the one picture it may show that no frame had.
extern "C" const uint8_t morquill_card_font[] PROGMEM;
extern "C" const uint8_t morquill_card_font[] PROGMEM = {
    0x1f, 0x11, 0x1f,  // 0
    0x12, 0x1f, 0x10,  // 1
    0x1d, 0x15, 0x17,  // 2
    0x15, 0x15, 0x1f,  // 3
    0x07, 0x04, 0x1f,  // 4
    0x17, 0x15, 0x1d,  // 5
    0x1f, 0x15, 0x1d,  // 6
    0x01, 0x01, 0x1f,  // 7
    0x1f, 0x15, 0x1f,  // 8
    0x17, 0x15, 0x1f,  // 9
    0x1f, 0x05, 0x1f,  // A
    0x1f, 0x15, 0x0a,  // B
    0x1f, 0x11, 0x11,  // C
    0x1f, 0x11, 0x0e,  // D
    0x1f, 0x15, 0x15,  // E
    0x1f, 0x05, 0x05,  // F
    0x11, 0x1f, 0x11,  // I
    0x1f, 0x10, 0x10,  // L
    0x1f, 0x06, 0x1f,  // M
    0x1f, 0x01, 0x1e,  // N
    0x1f, 0x05, 0x07,  // P
    0x0f, 0x09, 0x1f,  // Q
    0x1f, 0x05, 0x1a,  // R
    0x01, 0x1f, 0x01,  // T
    0x1f, 0x10, 0x1f,  // U
    0x0f, 0x10, 0x0f,  // V
    0x1b, 0x04, 0x1b,  // X
    0x03, 0x1c, 0x03,  // Y
    0x04, 0x04, 0x04,  // -
    0x00, 0x10, 0x00,  // .
    0x14, 0x08, 0x14,  // x
};

namespace card {
namespace {

constexpr uint8_t kGlyphColumns = 3;
constexpr uint8_t kGlyphRows = 5;
constexpr uint8_t kPitch = kGlyphColumns + 1;  // a blank column between characters

// The characters that have a glyph; 'O' and 'S' are drawn as '0' and '5'.
// Hex digits come first, so a digit's glyph is its value's.
const char kCharacters[] PROGMEM = "0123456789ABCDEFILMNPQRTUVXY-.x";
static_assert(sizeof morquill_card_font == kGlyphColumns * (sizeof kCharacters - 1), "a glyph for every character");

// A glyph's column `column`, or 0 for a character without one (a space).
uint8_t glyph_column(char c, uint8_t column) {
  if (c == 'O') c = '0';
  if (c == 'S') c = '5';
  for (uint8_t i = 0;; ++i) {
    const char k = static_cast<char>(pgm_read_byte(&kCharacters[i]));
    if (k == 0) return 0;
    if (k == c) return pgm_read_byte(&morquill_card_font[kGlyphColumns * i + column]);
  }
}

// The card, band by band: one line of small text in each band, its glyphs
// from the band's second row, but for bands 2 and 3, which hold from column
// kBigLeft on the operating voltage in glyphs scaled kBigScale times from the
// top of band 2.
enum Line : uint8_t { kName, kFormat, kVoltage, kVoltages, kPicture };
constexpr uint8_t kBigScale = 3;
constexpr uint8_t kBigLeft = 19;  // centred
constexpr uint8_t kBigPitch = kPitch * kBigScale;
static_assert(kGlyphRows * kBigScale <= 2 * wire::kRowsPerBand, "the large digits fit bands 2 and 3");
static_assert(kBigLeft + 4 * kBigPitch - kBigScale <= wire::kWidthPx, "0x and two hex digits fit the glass");
constexpr uint8_t kLongestLine = wire::kWidthPx / kPitch + 1;
static_assert(wire::kLineBaud == 115200 && wire::kLineDataBits == 8 && !wire::kLineParity && wire::kLineStopBits == 1,
              "the card names the line's format");

// The card's lines of text, with fields in them: kHexField the operating
// voltage in hex, and 1 + a settings_frame::Value that value (a digit, or ON
// or OFF). In flash: a string in RAM would cost the chip's scarcest memory.
constexpr char kHexField = '\x10';
static_assert(settings_frame::kValueCount < kHexField, "the fields are no value");
const char kNameLine[] PROGMEM = "MORQUILL-DISPLAY";
const char kVoltageLine[] PROGMEM = "0x\x10";
const char kVoltagesLine[] PROGMEM = "BIAS \x02 TC \x03 CARD \x06";
const char kPictureLine[] PROGMEM = "INV \x04 UPSIDE \x05";
const char* const kLines[] PROGMEM = {kNameLine, morquill_card_format_line, kVoltageLine, kVoltagesLine, kPictureLine};
static_assert(sizeof kLines / sizeof kLines[0] == kPicture + 1, "a text for every line");

uint8_t put(char* out, uint8_t n, const char* text_p) {
  for (char c; (c = static_cast<char>(pgm_read_byte(text_p++))) != 0;) out[n++] = c;
  return n;
}

char hex_digit(uint8_t v) { return static_cast<char>(pgm_read_byte(&kCharacters[v & 0x0f])); }

// Line `line`'s text; returns its length.
uint8_t text_of(uint8_t line, char* out) {
  const uint8_t* v = board_settings::g_held.values;
  const char* text = static_cast<const char*>(pgm_read_ptr(&kLines[line]));
  uint8_t n = 0;
  for (char c; (c = static_cast<char>(pgm_read_byte(text++))) != 0;) {
    if (c == kHexField) {
      out[n++] = hex_digit(static_cast<uint8_t>(v[settings_frame::kOperatingVoltage] >> 4));
      out[n++] = hex_digit(v[settings_frame::kOperatingVoltage]);
    } else if (c <= settings_frame::kValueCount) {
      const uint8_t value = static_cast<uint8_t>(c - 1);
      if (settings_frame::highest(value) == 1) {
        n = put(out, n, v[value] ? PSTR("ON") : PSTR("OFF"));
      } else {
        out[n++] = static_cast<char>('0' + v[value]);
      }
    } else {
      out[n++] = c;
    }
  }
  return n;
}

// The card's byte at band `band` (0 on top), column `x` (0 at the left), bit 0 on top.
uint8_t byte_at(uint8_t band, uint8_t x) {
  char text[kLongestLine];
  if (band == 2 || band == 3) {
    if (x < kBigLeft) return 0;
    const uint8_t along = static_cast<uint8_t>(x - kBigLeft);
    const uint8_t column = static_cast<uint8_t>(along % kBigPitch / kBigScale);
    if (column >= kGlyphColumns) return 0;
    text_of(kVoltage, text);
    const uint8_t glyph = glyph_column(text[along / kBigPitch], column);
    // Each row of the glyph kBigScale rows high: 15 rows from the top of band 2.
    uint16_t rows = 0;
    for (uint8_t row = 0; row < kGlyphRows; ++row) {
      if (glyph & (1u << row)) rows = static_cast<uint16_t>(rows | (0x7u << (kBigScale * row)));
    }
    return static_cast<uint8_t>(band == 2 ? rows : rows >> 8);
  }
  const uint8_t line = band < 2 ? band : static_cast<uint8_t>(band - 1);
  const uint8_t length = text_of(line, text);
  const uint8_t index = x / kPitch;
  const uint8_t column = x % kPitch;
  if (index >= length || column >= kGlyphColumns) return 0;
  return static_cast<uint8_t>(glyph_column(text[index], column) << 1);  // from the band's second row
}

}  // namespace

// A band's column bytes run right to left on the line.
void draw(uint8_t* columns) {
  for (uint8_t band = 0; band < wire::kBands; ++band) {
    for (uint8_t x = 0; x < wire::kWidthPx; ++x) {
      // A byte takes longer to draw than one takes to arrive.
      if (UCSR0A & _BV(RXC0)) receiver::take_pending();
      columns[wire::kWidthPx * band + (wire::kWidthPx - 1 - x)] = byte_at(band, x);
    }
  }
}

}  // namespace card
