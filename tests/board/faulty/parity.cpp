// Receives 8E1: the line has no parity.
#include "common.h"
ISR(USART_RX_vect) { (void)UDR0; }
int main() {
  uart_115200();
  UCSR0C = _BV(UPM01) | _BV(UCSZ01) | _BV(UCSZ00);
  UCSR0B = _BV(RXEN0) | _BV(RXCIE0);
  idle_forever();
}
