// The frame receiver on the chip: UART0 at the line's rate, Timer1 for the
// line's gaps and silences, and the receive and silence interrupts that feed
// framing::Receiver.
#include "receiver.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <stdint.h>

#include "framing.h"

// UART0 at the line's 115200 baud. At 16 MHz setbaud picks double speed,
// 16 MHz / (8 * (16 + 1)) = 117647 baud, 2.1 % fast: within the 2.5 % the
// datasheet recommends for a double-speed receiver of 8 data bits (normal
// speed would be 3.5 % slow). BAUD_TOL is whole percent, so the 2.5 % is
// checked below.
#define BAUD 115200
#define BAUD_TOL 3
#include <util/setbaud.h>

namespace {

constexpr uint32_t kLineBaud = BAUD;
constexpr uint16_t kUbrr = UBRR_VALUE;
constexpr uint32_t kReceiverBaud = F_CPU / ((USE_2X ? 8ul : 16ul) * (kUbrr + 1ul));
static_assert((kReceiverBaud > kLineBaud ? kReceiverBaud - kLineBaud : kLineBaud - kReceiverBaud) * 1000 <=
                  kLineBaud * 25,
              "the receiver's rate must be within 2.5 % of the line's");

// Timer1 runs at F_CPU / 256 and is restarted by every byte received. In CTC
// mode compare A ends it at the silence (its interrupt), compare B only sets
// the gap flag that the receiver reads with the next byte.
constexpr uint32_t kTimerHz = F_CPU / 256;
static_assert(F_CPU % 256 == 0, "Timer1's tick must be a whole number of cycles");
constexpr uint32_t ticks_of(uint32_t us) { return kTimerHz * us / 1000000; }
constexpr uint32_t kSilenceTicks = ticks_of(framing::kSilenceUs);
constexpr uint32_t kGapTicks = ticks_of(framing::kGapUs);
static_assert(kTimerHz * framing::kSilenceUs % 1000000 == 0 && kTimerHz * framing::kGapUs % 1000000 == 0,
              "the silence and the gap must be whole timer ticks");
static_assert(kSilenceTicks <= 0x10000, "the silence must fit Timer1");
// A byte takes 10 bit times: a gap must last many, or the timer's tick and a
// late interrupt could make bytes back to back look like a gap.
static_assert(kGapTicks * 1000000 / kTimerHz > 10 * 10 * 1000000 / kLineBaud, "a gap must span many bytes");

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
  TCCR1B = _BV(WGM12) | _BV(CS12);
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
  UCSR0B = kReceiverOn;
}

ISR(USART_RX_vect) {
  if (receiver::take_column()) return;
  // Leave the byte to the main loop, which this interrupt's return wakes: the
  // receive interrupt stays off until it is taken.
  UCSR0B = _BV(RXEN0);
}

ISR(TIMER1_COMPA_vect) { receiver::g_frames.silence(); }
