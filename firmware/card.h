// The card: what the board shows after every settings frame, and at power-up
// when its settings ask for it, until the next picture. It names the
// firmware and its version, the line's format and the held settings, the
// operating voltage (the contrast) large enough to read from across a desk.
#pragma once

#include <stdint.h>

namespace card {

// The card's byte at band `band` (0 on top), column `x` (0 at the left),
// bit 0 on top, for the settings held now (board_settings::g_held). For
// controller::write_ram().
uint8_t byte_at(uint8_t band, uint8_t x);

}  // namespace card
