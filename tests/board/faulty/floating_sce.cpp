// Leaves SCE (PB2) an input while it sends.
#include "common.h"
int main() {
  controller_pins();
  DDRB = kPins & static_cast<uint8_t>(~_BV(PB2));
  spi(0x21);
  idle_forever();
}
