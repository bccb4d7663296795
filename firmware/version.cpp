// The firmware's version in flash, where morquill-board reads it back from the
// ELF by its symbol. Nothing in the firmware reads it, and --gc-sections drops
// what nothing reads: it sits in .vectors, which the linker keeps whole (the
// Arduino IDE's link takes no extra flag from a sketch), after the vector
// table, where nothing jumps.
#include "version.h"

extern "C" {
__attribute__((used, section(".vectors"))) extern const char morquill_firmware_version[] =
    "morquill-display " MORQUILL_VERSION;
}

// The card's second line, the version and the line's format (card.cpp checks
// the format against wire.h), so that the card needs no copy of the version.
extern "C" const char morquill_card_format_line[] PROGMEM;
extern "C" const char morquill_card_format_line[] PROGMEM = MORQUILL_VERSION " 115200 8N1";
