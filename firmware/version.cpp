// The firmware's version in flash, where morquill-board reads it back from the
// ELF by its symbol. Nothing in the firmware reads it; the link keeps it
// (-Wl,--undefined in the Makefile), since --gc-sections would drop it.
#include <avr/pgmspace.h>

// MORQUILL_VERSION comes from cmake/version.cmake, the project's one version number.
extern "C" const char morquill_firmware_version[] PROGMEM;
extern "C" const char morquill_firmware_version[] PROGMEM = "morquill-display " MORQUILL_VERSION;

// The card's second line, the version and the line's format (card.cpp checks
// the format against wire.h), so that the card needs no copy of the version.
extern "C" const char morquill_card_format_line[] PROGMEM;
extern "C" const char morquill_card_format_line[] PROGMEM = MORQUILL_VERSION " 115200 8N1";
