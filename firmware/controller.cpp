// Start-up and RAM writes for the display's controller over hardware SPI.
#include "controller.h"

#include <util/delay.h>

#include "board_settings.h"
#include "receiver.h"

namespace controller {
namespace {

[[gnu::always_inline]] inline void wait_spi() {
  while (!(SPSR & _BV(SPIF))) {
  }
}

// D/C is sampled with a byte's last bit, so it may change only between bytes.
void send_commands(const uint8_t* commands, uint8_t n) {
  PORTB &= static_cast<uint8_t>(~kDc);
  while (n--) {
    SPDR = *commands++;
    wait_spi();
  }
}

// The controller's settings, ending in the display mode, as follow_settings()
// last made them. Sent at start-up (the mode once RAM is written) and again
// after every frame.
uint8_t g_settings[] = {
    kFunctionSetExtended, 0, 0, 0, kFunctionSetBasic, kDisplayNormal,
};
constexpr uint8_t kVoltageAt = 1, kTemperatureAt = 2, kBiasAt = 3, kModeAt = 5;
bool g_turned = false;

// A byte with its bits in reverse order: a picture turned 180 degrees has
// its bands' rows the other way up. 16 cycles, well inside the 32 that the
// byte before takes to shift out, so the turned write is as fast as the
// plain one.
[[gnu::always_inline]] inline uint8_t reversed(uint8_t b) {
  uint8_t r;
  asm("lsl %1\n\tror %0\n\tlsl %1\n\tror %0\n\tlsl %1\n\tror %0\n\tlsl %1\n\tror %0\n\t"
      "lsl %1\n\tror %0\n\tlsl %1\n\tror %0\n\tlsl %1\n\tror %0\n\tlsl %1\n\tror %0"
      : "=&r"(r), "+r"(b));
  return r;
}
// The pointer to (0, 0). Function set first: a controller left in the extended
// set would take 0x80 as an operating voltage of 0.
const uint8_t kHome[] = {kFunctionSetBasic, kSetY0, kSetX0};

// Waits for the byte in flight, taking a received byte meanwhile, then sends `next`.
[[gnu::always_inline]] inline void send_data(uint8_t next) {
  if (UCSR0A & _BV(RXC0)) {
    receiver::take_pending();
  } else {
    __builtin_avr_delay_cycles(2);
  }
  wait_spi();
  SPDR = next;
}

}  // namespace

void follow_settings() {
  const uint8_t* v = board_settings::g_held.values;
  g_settings[kVoltageAt] = set_operating_voltage(v[settings_frame::kOperatingVoltage]);
  g_settings[kTemperatureAt] = set_temperature_coefficient(v[settings_frame::kTemperatureCoefficient]);
  g_settings[kBiasAt] = set_bias(v[settings_frame::kBias]);
  g_settings[kModeAt] = v[settings_frame::kInverse] ? kDisplayInverse : kDisplayNormal;
  g_turned = v[settings_frame::kUpsideDown] != 0;
}

void send_settings() {
  PORTB &= static_cast<uint8_t>(~kSce);
  send_commands(g_settings, sizeof g_settings);
  PORTB |= kSce;
}

void start() {
  // Outputs before anything reaches the controller: SCE high (deselected),
  // RES low (in reset), D/C low.
  PORTB = static_cast<uint8_t>((PORTB & ~(kRes | kDc | kSdin | kSclk)) | kSce);
  DDRB |= kOutputs;
  SPCR = _BV(SPE) | _BV(MSTR);  // mode 0, MSB first, f/4
  SPSR = 0;                     // SPI2X off: 4 MHz is the controller's limit
  _delay_us(100);               // registers are undefined until RES has been low
  PORTB |= kRes;

  PORTB &= static_cast<uint8_t>(~kSce);
  send_commands(g_settings, sizeof g_settings - 1);  // not yet the display mode
  send_commands(kHome, sizeof kHome);
  // RAM is undefined after reset: clear it before the display shows it.
  PORTB |= kDc;
  for (uint16_t i = 0; i < kRamBytes; ++i) {
    SPDR = 0;
    wait_spi();
  }
  send_commands(&g_settings[sizeof g_settings - 1], 1);
  PORTB |= kSce;
}

void write_frame(const uint8_t* columns) {
  PORTB &= static_cast<uint8_t>(~kSce);
  send_commands(kHome, sizeof kHome);
  PORTB |= kDc;
  // Each byte is fetched, and a received byte taken, while the previous one
  // shifts out (32 cycles at f/4), so the wire idles only for the few cycles
  // between SPIF and the next SPDR write. The poll for SPIF takes 4 cycles a
  // round; the 2 cycles of delay on the path without a received byte put its
  // first test of SPIF where the flag rises. Misaligned, the poll costs up to
  // 3 cycles a byte, 95 us a frame: the figures test's latency shows it.
  if (g_turned) {
    // RAM's band b is the frame's band 5 - b, in the frame's own order of
    // columns (right to left there is left to right here).
    const uint8_t* band_start = columns + kRamBytes;
    for (uint8_t band = 0; band < kBands; ++band) {
      band_start -= kColumns;
      const uint8_t* p = band_start;
      for (uint8_t x = 0; x < kColumns; ++x) send_data(reversed(*p++));
    }
  } else {
    const uint8_t* band_end = columns;
    for (uint8_t band = 0; band < kBands; ++band) {
      band_end += kColumns;
      const uint8_t* p = band_end;
      for (uint8_t x = 0; x < kColumns; ++x) send_data(*--p);
    }
  }
  wait_spi();
  // After the data, so that the picture is in RAM first and latency does not grow.
  send_commands(g_settings, sizeof g_settings);
  PORTB |= kSce;
}

}  // namespace controller
