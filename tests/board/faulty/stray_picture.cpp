// Starts the controller properly, then draws on the glass with no frame on the line.
#include "common.h"
int main() {
  controller_pins();
  PORTB &= static_cast<uint8_t>(~_BV(PB2));
  static const uint8_t start_up[] = {0x21, 0xbc, 0x14, 0x04, 0x20, 0x40, 0x80};
  for (uint8_t c : start_up) spi(c);
  PORTB |= _BV(PB1);
  for (uint16_t i = 0; i < 504; ++i) spi(0);
  PORTB &= static_cast<uint8_t>(~_BV(PB1));
  spi(0x0c);
  PORTB |= _BV(PB1);
  spi(0xff);
  idle_forever();
}
