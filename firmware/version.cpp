// The firmware's version in flash, where morquill-board reads it back from the
// ELF by its symbol. Nothing in the firmware reads it, and --gc-sections drops
// what nothing reads: it sits in .vectors, which the linker keeps whole (the
// Arduino IDE's link takes no extra flag from a sketch), after the vector
// table, where nothing jumps.
#include <avr/pgmspace.h>

#include "version.h"

extern "C" {
__attribute__((used, section(".vectors"))) extern const char morquill_firmware_version[] =
    "morquill-display " MORQUILL_VERSION;
}

// The card's second line, the version number and the line's format (card.cpp
// checks the format against wire.h). The number alone: a development build's
// NUMBER-dev+gHASH would not fit the card's line nor its font, and the ELF's
// string above names the build.
extern "C" const char morquill_card_format_line[] PROGMEM;
extern "C" const char morquill_card_format_line[] PROGMEM = MORQUILL_VERSION_NUMBER " 115200 8N1";
