// morquill-display: receives 505-byte frames on UART0 (115200 8N1) and writes
// each whole one into the display's controller; sleeps in between.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <stdint.h>

#include "controller.h"
#include "receiver.h"

namespace {

// The wire frame as the driver sends it: a lead byte of 0, then six bands of
// 84 column bytes, each band's columns right to left.
constexpr uint8_t kLeadByte = 0x00;
constexpr uint16_t kColumnBytes = controller::kRamBytes;

// 20 ms of a quiet line ends whatever frame was in progress: Timer1 in CTC
// mode at 16 MHz / 256 (16 us a tick), restarted by every byte received.
constexpr uint16_t kSilenceTicks = 1250;

// UART0 at 115200 baud: double speed, 16 MHz / (8 * (16 + 1)) = 117647 baud,
// 2.1 % fast; the receiver reads a line up to 4 % slower than itself (normal
// speed would be 3.5 % slow at UBRR0 = 8).
constexpr uint16_t kUbrr = 16;

// Two frames' column bytes in wire order: one is received while the other is
// written out, so frames back to back are each shown whole.
uint8_t g_frames[2][kColumnBytes];

// Reception state, owned by take() (the receive interrupt, or the writer with
// interrupts off) and the silence interrupt.
// g_put != nullptr: inside a frame, the next byte goes there; g_end ends it.
// g_put == nullptr: waiting for a lead byte, or (g_discard) for a silence.
uint8_t* g_put = nullptr;
uint8_t* g_end = nullptr;
bool g_discard = false;
uint8_t* g_receiving = g_frames[0];

// A whole frame for the main loop to write out, or nullptr. Set by take(),
// cleared by the main loop once the frame is in the controller; while it is
// set, reception uses only the other buffer.
uint8_t* volatile g_ready = nullptr;

[[gnu::always_inline]] inline void take(uint8_t byte) {
  TCNT1 = 0;
  uint8_t* const put = g_put;
  if (put) {
    *put = byte;
    if (put + 1 != g_end) {
      g_put = put + 1;
      return;
    }
    g_put = nullptr;
    // The writer needs 1.1 ms of the 44 ms a frame takes to arrive, so it is
    // always free by now; were it not, this frame would be dropped.
    if (!g_ready) {
      g_ready = g_receiving;
      g_receiving = g_receiving == g_frames[0] ? g_frames[1] : g_frames[0];
    }
  } else if (!g_discard) {
    if (byte == kLeadByte) {
      g_put = g_receiving;
      g_end = g_receiving + kColumnBytes;
    } else {
      // No way to tell where a frame starts: wait for the next silence.
      g_discard = true;
    }
  }
}

}  // namespace

void receiver::take_pending() { take(UDR0); }

ISR(USART_RX_vect) { take(UDR0); }

ISR(TIMER1_COMPA_vect) {
  g_put = nullptr;
  g_discard = false;
}

int main() {
  PRR = _BV(PRTWI) | _BV(PRTIM2) | _BV(PRTIM0) | _BV(PRADC);

  UBRR0 = kUbrr;
  UCSR0A = _BV(U2X0);
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);  // 8N1
  UCSR0B = _BV(RXEN0) | _BV(RXCIE0);

  OCR1A = kSilenceTicks - 1;
  TCCR1A = 0;
  TCCR1B = _BV(WGM12) | _BV(CS12);
  TIMSK1 = _BV(OCIE1A);

  // Idle (SM2:0 = 0) is the only sleep mode that keeps the USART clocked.
  // SE stays set: SLEEP is executed nowhere but below.
  SMCR = _BV(SE);
  sei();
  // Frames that arrive meanwhile are received and shown once it is done.
  controller::start();

  for (;;) {
    cli();
    uint8_t* const ready = g_ready;
    if (!ready) {
      // sei takes effect after the next instruction, so no interrupt is lost
      // between the test above and sleep.
      sei();
      sleep_cpu();
      continue;
    }
    // With interrupts off the writer takes received bytes itself. The
    // silence timer cannot expire meanwhile: a frame has just ended.
    controller::write_frame(ready);
    g_ready = nullptr;
    sei();
  }
}
