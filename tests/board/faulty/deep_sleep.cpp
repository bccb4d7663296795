// Sleeps in power-down mode, which stops the USART's clock.
#include "common.h"
ISR(USART_RX_vect) { (void)UDR0; }
int main() {
  uart_115200();
  UCSR0B = _BV(RXEN0) | _BV(RXCIE0);
  SMCR = _BV(SM1) | _BV(SE);
  sei();
  for (;;) sleep_cpu();
}
