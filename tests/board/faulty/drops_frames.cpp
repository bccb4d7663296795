// Shows each frame as soon as it has arrived, but drops every third one. It
// keeps to every other rule (the dropped frames leave the glass as it was:
// the frame before, a picture sent), so kFrameNotShown is its one breach.
#include "frames.h"
int main() {
  static uint8_t frame[kFrameBytes];
  controller_pins();
  start_controller();
  receiver_on();
  for (uint8_t since_drop = 0;; ++since_drop) {
    receive_frame(frame);
    if (since_drop == 2) {
      since_drop = 0xff;  // this one dropped; the count starts again
      continue;
    }
    write_ram(frame);
  }
}
