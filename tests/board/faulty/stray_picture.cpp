// Starts the controller properly, then draws on the glass with no frame on the line.
#include "common.h"
int main() {
  controller_pins();
  start_controller();
  PORTB |= _BV(PB1);
  spi(0xff);
  idle_forever();
}
