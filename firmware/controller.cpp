// Start-up and RAM writes for the display's controller over hardware SPI.
#include "controller.h"

#include <util/delay.h>

#include "display_settings.h"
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

// The controller's settings, ending in normal mode. Sent at start-up (normal
// mode once RAM is cleared) and again after every frame.
const uint8_t kSettings[] = {
    kFunctionSetExtended,
    set_operating_voltage(display_settings::kOperatingVoltage),
    set_temperature_coefficient(display_settings::kTemperatureCoefficient),
    set_bias(display_settings::kBias),
    kFunctionSetBasic,
    kDisplayNormal,
};
// The pointer to (0, 0). Function set first: a controller left in the extended
// set would take 0x80 as an operating voltage of 0.
const uint8_t kHome[] = {kFunctionSetBasic, kSetY0, kSetX0};

}  // namespace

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
  send_commands(kSettings, sizeof kSettings - 1);  // not yet normal mode
  send_commands(kHome, sizeof kHome);
  // RAM is undefined after reset: clear it before the display shows it.
  PORTB |= kDc;
  for (uint16_t i = 0; i < kRamBytes; ++i) {
    SPDR = 0;
    wait_spi();
  }
  send_commands(&kSettings[sizeof kSettings - 1], 1);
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
  const uint8_t* band_end = columns;
  for (uint8_t band = 0; band < kBands; ++band) {
    band_end += kColumns;
    const uint8_t* p = band_end;
    for (uint8_t x = 0; x < kColumns; ++x) {
      const uint8_t next = *--p;
      if (UCSR0A & _BV(RXC0)) {
        receiver::take_pending();
      } else {
        __builtin_avr_delay_cycles(2);
      }
      wait_spi();
      SPDR = next;
    }
  }
  wait_spi();
  // After the data, so that the picture is in RAM first and latency does not grow.
  send_commands(kSettings, sizeof kSettings);
  PORTB |= kSce;
}

}  // namespace controller
