// The twin of stack_overflow that keeps to every rule: its stack buffer stops
// 16 bytes short of its static pictures (below two return addresses and the
// saved frame pointer). The bench must flag nothing, which puts the floor it
// checks the stack against at the end of static data, not far above it.
#include "common.h"

volatile uint8_t g_pictures[3][504];
constexpr uint16_t kScratchBytes = 506;

[[gnu::noinline]] void clear_scratch() {
  volatile uint8_t scratch[kScratchBytes];
  for (uint16_t i = 0; i < sizeof scratch; ++i) scratch[i] = 0;
}

int main() {
  controller_pins();
  start_controller();
  g_pictures[0][0] = 1;
  clear_scratch();
  idle_forever();
}
