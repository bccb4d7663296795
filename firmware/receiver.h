// The frame receiver on the chip: UART0 and Timer1 around framing::Receiver.
// The receive interrupt and the display writer take the common byte, a column
// byte inside a frame, inline; every other byte goes through take_byte().
#pragma once

#include <avr/io.h>
#include <stdint.h>

#include "framing.h"

namespace receiver {

extern framing::Receiver g_frames;

// Sets UART0 to the line (115200 8N1, the receive interrupt on) and starts
// Timer1, which times each byte's arrival from the one before, for the gap
// and the silence (the silence's interrupt on).
void start();

// Takes the byte waiting in UDR0 with every decision of framing::Receiver, and
// turns the receive interrupt back on. Interrupts off.
void take_byte();

// Restarts the silence timer and takes the byte waiting in UDR0 if it is a
// column byte inside a frame that came with no gap and no line error, the
// receiver not in doubt (a bit test in an I/O register, which costs the
// interrupt no register of its own); false
// leaves it in UDR0 for take_byte(). The gap flag (OCF1B) is tested after the
// restart, so a compare in the timer's last tick is still seen; a clear flag
// means the timer had not come near the silence (OCF1A) either.
// While the receiver is in doubt, kSlowPath in GPIOR0 sends every byte to take_byte().
constexpr uint8_t kSlowPath = _BV(0);

[[gnu::always_inline]] inline bool take_column() {
  TCNT1 = 0;
  if ((UCSR0A & (_BV(FE0) | _BV(DOR0))) || (TIFR1 & _BV(OCF1B)) || (GPIOR0 & kSlowPath)) return false;
  return g_frames.take_column(UDR0);
}

// For the display writer, which keeps interrupts off while it writes a frame:
// reception then costs it no interrupt entry and exit.
[[gnu::always_inline]] inline void take_pending() {
  if (!take_column()) take_byte();
}

}  // namespace receiver
