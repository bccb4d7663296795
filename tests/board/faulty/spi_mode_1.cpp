// Starts the controller with the SPI in mode 1 (CPHA set): SDIN changes on
// SCLK's rising edge, the edge the controller samples it on, where it wants
// mode 0. The bench checks the mode and shifts the bytes into the controller
// as written, so the start-up otherwise succeeds and kSpiMode is the one breach.
#include "common.h"
int main() {
  controller_pins(_BV(SPE) | _BV(MSTR) | _BV(CPHA));
  start_controller();
  idle_forever();
}
