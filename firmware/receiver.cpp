// The frame receiver on the chip: UART0 at the line's rate, Timer1 for the
// line's gaps and silences, and the receive and silence interrupts that feed
// framing::Receiver.
#include "receiver.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <stdint.h>

#include "framing.h"

// UART0 at the line's 115200 baud. At 16 MHz setbaud picks double speed,
// 16 MHz / (8 * (16 + 1)) = 117647 baud, 2.12 % fast. A double-speed receiver
// of 8 data bits and no parity reads a line at 96.00 to 103.90 % of its own
// rate, and the datasheet recommends at most 1.5 % of error when both ends
// may err; 2.12 % is above that, and still the best this clock gives (normal
// speed would be 3.5 % slow). The USB adapters' rates are within a fraction
// of a percent. BAUD_TOL is whole percent, so the 2.12 % is checked below.
#define BAUD 115200
#define BAUD_TOL 3
#include <util/setbaud.h>

namespace {

constexpr uint32_t kLineBaud = BAUD;
constexpr uint16_t kUbrr = UBRR_VALUE;
constexpr uint32_t kReceiverBaud = F_CPU / ((USE_2X ? 8ul : 16ul) * (kUbrr + 1ul));
static_assert(USE_2X, "at 16 MHz only double speed comes near 115200 baud");
// In tenths of a percent: at most the 2.12 % of UBRR0 = 16, so that no worse setting passes.
static_assert((kReceiverBaud > kLineBaud ? kReceiverBaud - kLineBaud : kLineBaud - kReceiverBaud) * 1000 <=
                  kLineBaud * 22,
              "the receiver's rate must be within 2.2 % of the line's");
// The line's rate over the receiver's, inside what the receiver reads (96.00 to 103.90 %).
static_assert(uint64_t{kLineBaud} * 10000 >= uint64_t{kReceiverBaud} * 9600 &&
                  uint64_t{kLineBaud} * 10000 <= uint64_t{kReceiverBaud} * 10390,
              "the line's rate must be inside the double-speed receiver's range");

// Timer1 runs at F_CPU / 64 (4 us a tick) and times each byte's arrival from
// the one before: every byte received restarts it. In CTC mode compare A ends
// it at the silence (its interrupt), compare B only sets the gap flag that
// the receiver reads with the next byte: a byte takes one byte time on the
// line, so the gap's compare comes one byte time after kGapUs.
constexpr uint32_t kTimerHz = F_CPU / 64;
static_assert(F_CPU % 64 == 0, "Timer1's tick must be a whole number of cycles");
constexpr uint32_t ticks_of(uint32_t us) { return static_cast<uint32_t>(uint64_t{kTimerHz} * us / 1000000); }
constexpr uint32_t kSilenceTicks = ticks_of(framing::kSilenceUs);
constexpr uint32_t kByteUsX10 = 10 * 10 * 1000000 / kLineBaud;  // a byte's 10 bits, in tenths of a microsecond
constexpr uint32_t kGapTicks = kTimerHz * (framing::kGapUs * 10 + kByteUsX10) / 10000000;
static_assert(uint64_t{kTimerHz} * framing::kSilenceUs % 1000000 == 0, "the silence must be whole timer ticks");
static_assert(kSilenceTicks <= 0x10000, "the silence must fit Timer1");
// The timer restarts when a byte is handled, up to two byte times after its
// stop bit (a third would overrun the receiver): bytes back to back must stay
// below the gap, and a quiet of 0.5 ms must reach it.
constexpr uint32_t kGapUsX10 = kGapTicks * 10000000 / kTimerHz;
static_assert(kGapUsX10 > 3 * kByteUsX10, "bytes back to back, one handled late, must not look like a gap");
static_assert(kGapUsX10 < 5000 + kByteUsX10 - 2 * kByteUsX10, "a quiet line of 0.5 ms must count as a gap");

constexpr uint8_t kReceiverOn = _BV(RXEN0) | _BV(RXCIE0);

}  // namespace

framing::Receiver receiver::g_frames;

void receiver::start() {
  UBRR0 = kUbrr;
  UCSR0A = USE_2X ? _BV(U2X0) : 0;
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);  // 8N1
  UCSR0B = kReceiverOn;

  OCR1A = static_cast<uint16_t>(kSilenceTicks - 1);
  OCR1B = static_cast<uint16_t>(kGapTicks - 1);
  TCCR1A = 0;
  TCCR1B = _BV(WGM12) | _BV(CS11) | _BV(CS10);
  TIMSK1 = _BV(OCIE1A);
}

void receiver::take_byte() {
  const uint8_t status = UCSR0A;  // FE0 and DOR0 belong to the byte in UDR0: read them first
  const uint8_t byte = UDR0;
  TCNT1 = 0;
  const uint8_t flags = TIFR1;
  // The timer restarts: a compare flag raised before this byte belongs before it.
  TIFR1 = _BV(OCF1A) | _BV(OCF1B);
  if (flags & _BV(OCF1A)) g_frames.silence();
  g_frames.take(byte, (flags & _BV(OCF1B)) ? framing::Before::kGap : framing::Before::kNothing,
                (status & _BV(FE0)) != 0, (status & _BV(DOR0)) != 0);
  GPIOR0 = g_frames.in_doubt() ? receiver::kSlowPath : 0;
  UCSR0B = kReceiverOn;
}

ISR(USART_RX_vect) {
  if (receiver::take_column()) return;
  // Leave the byte to the main loop, which this interrupt's return wakes: the
  // receive interrupt stays off until it is taken.
  UCSR0B = _BV(RXEN0);
}

ISR(TIMER1_COMPA_vect) {
  receiver::g_frames.silence();
  GPIOR0 = 0;  // a silence ends any doubt
}
