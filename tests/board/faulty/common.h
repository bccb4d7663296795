// Small pieces the deliberately faulty programs share: each program breaks one
// rule the simulated board must catch and does no more than that fault needs
// (faulty_test.cpp lists the breaches that follow from leaving the rest undone).
// A few have twins that keep just inside the limit the other breaks, which
// the board must let pass. frames.h adds a receiver and a RAM writer.
#pragma once

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <util/delay.h>

// Port B as the board wires it: RES PB0, D/C PB1, SCE PB2, SDIN PB3, SCLK PB5.
constexpr uint8_t kPins = _BV(PB0) | _BV(PB1) | _BV(PB2) | _BV(PB3) | _BV(PB5);

inline void uart_115200() {
  UBRR0 = 16;
  UCSR0A = _BV(U2X0);
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
}

// Outputs, SCE low, a 10 us reset pulse, SPI master at f/4 unless told otherwise.
inline void controller_pins(uint8_t spcr = _BV(SPE) | _BV(MSTR), uint8_t spsr = 0) {
  PORTB = _BV(PB2);
  DDRB = kPins;
  SPCR = spcr;
  SPSR = spsr;
  _delay_us(10);
  PORTB = _BV(PB0);
}

inline void spi(uint8_t b) {
  SPDR = b;
  while (!(SPSR & _BV(SPIF))) {
  }
}

// The start-up the board must do: settings (extended set, operating voltage,
// bias 4, temperature coefficient, basic set, the pointer home), the whole
// RAM cleared, then normal mode. SCE stays low from controller_pins() on.
inline void start_controller() {
  static const uint8_t settings[] = {0x21, 0xbc, 0x14, 0x04, 0x20, 0x40, 0x80};
  for (uint8_t c : settings) spi(c);
  PORTB |= _BV(PB1);
  for (uint16_t i = 0; i < 504; ++i) spi(0);
  PORTB &= static_cast<uint8_t>(~_BV(PB1));
  spi(0x0c);
}

[[noreturn]] inline void idle_forever() {
  SMCR = _BV(SE);
  sei();
  for (;;) sleep_cpu();
}
