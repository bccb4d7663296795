// Shows every frame whole and in order, but 2.05 ms after its last byte:
// 50 us over the deadline. It keeps to every other rule, so kFrameLate is
// its one breach.
#include "frames.h"
int main() { show_frames_after(2050); }
