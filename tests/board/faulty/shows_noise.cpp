// Switches the display on before writing its RAM.
#include "common.h"
int main() {
  controller_pins();
  PORTB &= static_cast<uint8_t>(~_BV(PB2));
  spi(0x21);
  spi(0xbc);
  spi(0x14);
  spi(0x04);
  spi(0x20);
  spi(0x0c);
  idle_forever();
}
