// Receives at 9600 baud: the line runs at 115200.
#include "common.h"
ISR(USART_RX_vect) { (void)UDR0; }
int main() {
  UBRR0 = 103;
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
  UCSR0B = _BV(RXEN0) | _BV(RXCIE0);
  idle_forever();
}
