// Keeps three pictures (1512 bytes) in static RAM, then calls a function with
// a 600-byte buffer on its stack: of the 2 KB of RAM that is more than the
// two leave, and the buffer lies over the last picture's end. Nothing reads
// what it overwrote and the controller is started properly, so
// kStackOverflow is the one breach.
#include "common.h"

volatile uint8_t g_pictures[3][504];

[[gnu::noinline]] void clear_scratch() {
  volatile uint8_t scratch[600];
  for (uint16_t i = 0; i < sizeof scratch; ++i) scratch[i] = 0;
}

int main() {
  controller_pins();
  start_controller();
  g_pictures[0][0] = 1;
  clear_scratch();
  idle_forever();
}
