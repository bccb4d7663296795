// Writes SPDR again before the byte in progress has gone out.
#include "common.h"
int main() {
  controller_pins();
  SPDR = 0x21;
  SPDR = 0x20;
  idle_forever();
}
