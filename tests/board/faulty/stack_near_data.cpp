// The twin of stack_overflow that keeps to every rule: its stack stops 16
// bytes short of its static data. avr-gcc sets a new frame's SP high byte
// first, and inner()'s frame takes SP from 0x0805 to 0x07d5 (past
// g_history's end at 0x07c6), so for one instruction, with interrupts off,
// SP reads 0x0705, far inside the data. The bench must flag nothing: its
// floor is the end of static data, not far above it, and it judges SP as it
// stands between instructions, not between the two halves of one write.
#include "common.h"

volatile uint8_t g_history[1726];

[[gnu::noinline]] void inner() {
  volatile uint8_t scratch[48];
  for (uint16_t i = 0; i < sizeof scratch; ++i) scratch[i] = 0;
}

[[gnu::noinline]] void outer() {
  volatile uint8_t scratch[240];
  for (uint16_t i = 0; i < sizeof scratch; ++i) scratch[i] = 0;
  inner();
}

int main() {
  controller_pins();
  start_controller();
  g_history[0] = 1;
  outer();
  idle_forever();
}
