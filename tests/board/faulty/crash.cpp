// Sleeps with interrupts off: the chip never wakes again.
#include "common.h"
int main() {
  cli();
  SMCR = _BV(SE);
  sleep_cpu();
  for (;;) {
  }
}
