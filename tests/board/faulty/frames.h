// A receiver and a RAM writer for the faulty programs that show frames. Their
// cases send whole frames a silence apart on a clean line that starts once
// the receiver is on, so counting 505 bytes finds each frame and nothing
// arrives while one is written: nothing here looks for the silences, takes
// bytes during a write or recovers from damage, as the real firmware must.
#pragma once

#include "common.h"

constexpr uint8_t kColumns = 84;
constexpr uint8_t kBands = 6;
constexpr uint16_t kFrameBytes = 1 + uint16_t{kColumns} * kBands;  // the lead byte, then the bands
constexpr uint16_t kCyclesPerUs = static_cast<uint16_t>(F_CPU / 1000000);

inline void receiver_on() {
  uart_115200();
  UCSR0B = _BV(RXEN0);
}

// Returns as soon as the frame's last byte has been read. Polled: nothing
// else runs meanwhile, so no byte waits long enough to be overrun.
inline void receive_frame(uint8_t* frame) {
  for (uint16_t i = 0; i < kFrameBytes; ++i) {
    while (!(UCSR0A & _BV(RXC0))) {
    }
    frame[i] = UDR0;
  }
}

// The pointer home, then the RAM band by band, each band left to right: on
// the wire a band's column bytes run right to left.
inline void write_ram(const uint8_t* frame) {
  PORTB &= static_cast<uint8_t>(~_BV(PB1));
  spi(0x20);
  spi(0x40);
  spi(0x80);
  PORTB |= _BV(PB1);
  for (uint8_t band = 0; band < kBands; ++band) {
    const uint8_t* p = frame + 1 + uint16_t{kColumns} * (band + 1u);
    for (uint8_t x = 0; x < kColumns; ++x) spi(*--p);
  }
}

// Timer1 counting CPU cycles: it wraps after 4.1 ms, longer than anything
// these programs time.
inline void cycle_timer_on() {
  TCCR1A = 0;
  TCCR1B = _BV(CS10);
}

// Shows every frame whole, its last RAM byte `latency_us` after the frame's
// last byte (more than the RAM write's 1.3 ms, less than Timer1's 4.1 ms
// before it wraps). The wait comes before the write, never inside it: a picture
// half written and left for long is a picture never sent. It times its own
// RAM write once at start-up (rewriting the blank RAM changes nothing on the
// glass) and waits out the rest of the latency before each write, so the
// latency is what it is told whatever the compiler makes of the loops.
[[noreturn]] inline void show_frames_after(uint16_t latency_us) {
  static uint8_t frame[kFrameBytes];
  controller_pins();
  start_controller();
  receiver_on();
  cycle_timer_on();
  TCNT1 = 0;
  write_ram(frame);
  const uint16_t write_cycles = TCNT1;
  const uint16_t wait_cycles = static_cast<uint16_t>(latency_us * kCyclesPerUs - write_cycles);
  for (;;) {
    receive_frame(frame);
    TCNT1 = 0;
    while (TCNT1 < wait_cycles) {
    }
    write_ram(frame);
  }
}
