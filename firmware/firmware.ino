// morquill-display as an Arduino sketch: open this folder in the Arduino IDE
// (1.8 or 2.x), choose Arduino Uno or Nano (for an older Nano, the processor
// "ATmega328P (Old Bootloader)") and press Upload.
//
// The firmware is the .cpp files beside this one, which the IDE compiles with
// the sketch; firmware/Makefile builds the same files with avr-gcc alone.
// main.cpp has its own main(), so nothing of the Arduino core is linked: no
// setup() or loop(), no core main, no Timer0 interrupt. This file is empty
// on purpose.
