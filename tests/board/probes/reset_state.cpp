// Reports the chip as a program finds it at each start, for the board's reset
// tests: the reset flags, the registers a reset leaves, and whether Timer1
// counts before it is started. The report goes into the controller's RAM from
// (0, 0), one byte each in the order of Report; then the program leaves the
// registers far from their reset values and waits, the watchdog fed, for the
// next reset.
#include <avr/wdt.h>

#include "../faulty/common.h"

// Read before anything else, as a bootloader reads them: a watchdog reset
// leaves the watchdog on at its shortest time-out, which must go first.
uint8_t g_mcusr __attribute__((section(".noinit")));
uint8_t g_wdtcsr __attribute__((section(".noinit")));
extern "C" void take_reset_flags() __attribute__((naked, used, section(".init3")));
extern "C" void take_reset_flags() {
  g_mcusr = MCUSR;
  g_wdtcsr = WDTCSR;
  MCUSR = 0;
  wdt_disable();
}

int main() {
  const uint8_t before[] = {g_mcusr, g_wdtcsr, UCSR0A, UCSR0B, UCSR0C, UBRR0L, TWSR, TWAR, TWDR,
                            TCCR1A, TCCR1B, TIMSK1, TIFR1, OCR1AL, OCR1AH, SPCR, SPSR, DDRB, PORTB};
  // Timer1 is stopped after a reset: a count written stays where it was put.
  TCNT1 = 0;
  _delay_ms(1);
  const uint16_t count = TCNT1;
  const uint8_t flags = TIFR1;

  controller_pins();
  start_controller();
  spi(0x40);
  spi(0x80);
  PORTB |= _BV(PB1);
  for (uint8_t b : before) spi(b);
  spi(static_cast<uint8_t>(count));
  spi(static_cast<uint8_t>(count >> 8));
  spi(flags);
  PORTB &= static_cast<uint8_t>(~_BV(PB1));

  // Far from the reset values, so that the next report shows what the reset put back.
  UBRR0 = 16;
  UCSR0A = _BV(U2X0);
  UCSR0C = _BV(UPM01) | _BV(UCSZ01) | _BV(UCSZ00);
  UCSR0B = _BV(RXEN0);
  TWAR = 0x42;
  TWDR = 0x24;
  OCR1A = 1249;
  TCCR1A = 0;
  TCCR1B = _BV(WGM12) | _BV(CS12);
  TIMSK1 = _BV(OCIE1A);  // interrupts stay off: the flag is all it sets
  wdt_enable(WDTO_120MS);
  for (;;) wdt_reset();
}
