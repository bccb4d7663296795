// Sends a reserved pattern and an address out of range.
#include "common.h"
int main() {
  controller_pins();
  PORTB &= static_cast<uint8_t>(~_BV(PB2));
  spi(0x20);
  spi(0x30);       // reserved
  spi(0x80 | 84);  // X = 84
  idle_forever();
}
