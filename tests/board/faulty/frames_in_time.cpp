// The twin of late_frames that keeps to every rule: each frame shown 1.95 ms
// after its last byte, 50 us inside the deadline. The bench must flag nothing.
#include "frames.h"
int main() { show_frames_after(1950); }
