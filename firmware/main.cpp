// morquill-display: receives 505-byte frames on UART0 (115200 8N1), finds
// where they begin also on a line that never falls silent, and writes each
// whole one into the display's controller; sleeps in between. A watchdog
// brings it back should it ever stop.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>
#include <stdint.h>

#include "board_settings.h"
#include "card.h"
#include "controller.h"
#include "receiver.h"
#include "settings_frame.h"

// The cause of the reset that started this run (MCUSR), which .init3 clears:
// settings tried before a reset survive it unless it was a power-up.
uint8_t g_reset_cause __attribute__((section(".noinit")));

// A watchdog reset leaves the watchdog running with its shortest time-out and
// WDRF set, which keeps it on: clear both before anything else runs, so that
// the start-up cannot outlast it and reset the chip again in a loop.
extern "C" void turn_watchdog_off() __attribute__((naked, used, section(".init3")));
extern "C" void turn_watchdog_off() {
  g_reset_cause = MCUSR;
  MCUSR = 0;
  wdt_disable();
}

// The watchdog's first time-out: the main loop has not passed for 250 ms,
// but interrupts still come. The firmware starts again from its reset
// vector, without a chip reset, so no bootloader runs: the old Nano's
// (ATmegaBOOT) neither clears WDRF nor turns off the watchdog that WDRF
// keeps on at 16 ms, so after a watchdog reset it resets itself for ever,
// until the power goes. Every peripheral the firmware starts goes back to
// its reset value first, the receiver before the rest; the pins float as in
// reset. Taking the interrupt has cleared WDIE: a firmware that hangs again
// before its start-up re-arms the watchdog still gets the chip reset.
ISR(WDT_vect, ISR_NAKED) {
  UCSR0B = 0;
  UCSR0A = 0;
  UBRR0 = 0;
  TIMSK1 = 0;
  TCCR1B = 0;
  TCCR1A = 0;
  TCNT1 = 0;
  OCR1A = 0;
  OCR1B = 0;
  TIFR1 = _BV(ICF1) | _BV(OCF1B) | _BV(OCF1A) | _BV(TOV1);
  SPCR = 0;
  SPSR = 0;
  PORTB = 0;
  DDRB = 0;
  PRR = 0;
  SMCR = 0;
  asm volatile("jmp 0");
}

// Interrupt and system reset mode, 250 ms: the first time-out is WDT_vect,
// a second one with the interrupt not taken (interrupts off) resets the chip.
// The change must follow WDCE within four cycles: interrupts are off here.
void arm_watchdog() {
  wdt_reset();
  asm volatile(
      "sts %[wdtcsr], %[change]\n\t"
      "sts %[wdtcsr], %[mode]\n\t"
      :
      : [wdtcsr] "n"(_SFR_MEM_ADDR(WDTCSR)), [change] "r"(static_cast<uint8_t>(_BV(WDCE) | _BV(WDE))),
        [mode] "r"(static_cast<uint8_t>(_BV(WDIE) | _BV(WDE) | _BV(WDP2))));
}

int main() {
  PRR = _BV(PRTWI) | _BV(PRTIM2) | _BV(PRTIM0) | _BV(PRADC);
  // The main loop passes at least every silence (Timer1 wakes it), every 20 ms.
  arm_watchdog();
  // The receiver comes on only after the start-up, which takes bytes from no
  // one: what the line sends meanwhile is lost, as before the firmware ran,
  // and the frames are found again from what follows.
  board_settings::load((g_reset_cause & (_BV(PORF) | _BV(BORF))) != 0);
  controller::follow_settings();
  controller::start();
  receiver::start();
  // The card after the receiver is on, so that it costs no byte of the line:
  // drawing it takes received bytes as a frame's write does, and is done
  // long before reception could finish a frame and need the spare buffer.
  if (board_settings::g_held.values[settings_frame::kStartCard]) {
    uint8_t* const columns = receiver::g_frames.spare();
    card::draw(columns);
    controller::write_frame(columns);
  }

  // Idle (SM2:0 = 0) is the only sleep mode that keeps the USART clocked.
  // SE stays set: SLEEP is executed nowhere but below.
  SMCR = _BV(SE);
  sei();

  for (;;) {
    wdt_reset();
    cli();
    // Most wakes are a column byte the receive interrupt took itself: then
    // nothing is to be done, and this test is all the loop costs.
    if (!(UCSR0B & _BV(RXCIE0))) {
      receiver::take_byte();
      if (const uint8_t* const ready = receiver::g_frames.ready()) {
        // With interrupts off the writer takes received bytes itself. The
        // silence cannot expire meanwhile: a frame has just ended.
        settings_frame::Request request;
        switch (settings_frame::read<board_settings::ChipCheck>(ready, request)) {
          case settings_frame::Kind::kPicture:
            controller::write_frame(ready);
            receiver::g_frames.release();
            break;
          case settings_frame::Kind::kIgnored: receiver::g_frames.release(); break;
          case settings_frame::Kind::kSettings: {
            board_settings::follow(request);
            controller::follow_settings();
            // At once: the card takes a while to draw.
            controller::send_settings();
            uint8_t* const columns = receiver::g_frames.ready_to_overwrite();
            card::draw(columns);
            controller::write_frame(columns);
            receiver::g_frames.release();
            break;
          }
        }
      }
    }
    // sei takes effect after the next instruction, so no interrupt is lost
    // between the test above and sleep.
    sei();
    sleep_cpu();
  }
}
