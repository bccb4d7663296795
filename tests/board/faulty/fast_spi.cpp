// Clocks the controller at f/2 = 8 MHz: twice what it takes.
#include "common.h"
int main() {
  controller_pins(_BV(SPE) | _BV(MSTR), _BV(SPI2X));
  spi(0x21);
  idle_forever();
}
