// The glass-dependent start-up settings of the display's controller, in one place.
#pragma once

#include <stdint.h>

namespace display_settings {

// Operating voltage, 1..127 (0 would switch the glass's voltage generator
// off). It sets the contrast: raise it a few steps at a time while the
// picture is faint, lower it while clear pixels look grey or everything is
// dark. Common modules look right between 0x30 and 0x48.
constexpr uint8_t kOperatingVoltage = 0x3c;

// Temperature coefficient, 0..3; 0 suits modules used indoors.
constexpr uint8_t kTemperatureCoefficient = 0;

// Bias system, 3 or 4 for the 1:48 multiplex of this glass; try the other one
// if no operating voltage gives a clean contrast.
constexpr uint8_t kBias = 4;

static_assert(kOperatingVoltage >= 1 && kOperatingVoltage <= 127, "operating voltage is 7 bits and must not be 0");
static_assert(kTemperatureCoefficient <= 3, "temperature coefficient is 2 bits");
static_assert(kBias == 3 || kBias == 4, "a 1:48 multiplex glass wants bias 3 or 4");

}  // namespace display_settings
