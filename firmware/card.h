// The card: what the board shows after every settings frame, and at power-up
// when its settings ask for it, until the next picture. It names the
// firmware and its version, the line's format and the held settings, the
// operating voltage (the contrast) large enough to read from across a desk.
#pragma once

#include <stdint.h>

namespace card {

// Draws the card for the settings held now (board_settings::g_held) into
// `columns` as a frame's 504 column bytes in wire order, for
// controller::write_frame(), which turns it like any picture. Interrupts
// off: it takes received bytes itself. Takes some 25 ms, far less than a
// frame takes to arrive.
void draw(uint8_t* columns);

}  // namespace card
