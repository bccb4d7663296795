// Polls the receiver every 300 us: bytes come every 87 us and the chip holds two.
#include "common.h"
int main() {
  uart_115200();
  UCSR0B = _BV(RXEN0);
  for (;;) {
    _delay_us(300);
    if (UCSR0A & _BV(RXC0)) (void)UDR0;
  }
}
