// A settings frame's request in words, as morquill-send announces what it
// sends and morquill-screen names what it received: "save, operating
// voltage 0x45, inverse on". Platform-free; the format is the firmware's
// settings_frame.h.
#pragma once

#include <cstdio>
#include <string>

#include "settings_frame.h"

namespace morquill {

inline const char* settings_action_name(settings_frame::Action action) {
  switch (action) {
    case settings_frame::Action::kTry: return "try";
    case settings_frame::Action::kSave: return "save";
    case settings_frame::Action::kDefaults: return "defaults";
    case settings_frame::Action::kCard: return "card";
  }
  return "?";
}

// The value's name as the card, the help texts and the summaries use it.
inline const char* settings_value_name(std::uint8_t value) {
  switch (value) {
    case settings_frame::kOperatingVoltage: return "operating voltage";
    case settings_frame::kBias: return "bias";
    case settings_frame::kTemperatureCoefficient: return "temperature coefficient";
    case settings_frame::kInverse: return "inverse";
    case settings_frame::kUpsideDown: return "upside down";
    case settings_frame::kStartCard: return "start card";
    default: return "?";
  }
}

// "operating voltage 0x45", "bias 4", "inverse on".
inline std::string settings_value_text(std::uint8_t value, std::uint8_t v) {
  char text[48];
  if (value == settings_frame::kOperatingVoltage) {
    std::snprintf(text, sizeof text, "%s 0x%02x", settings_value_name(value), v);
  } else if (settings_frame::highest(value) == 1) {
    std::snprintf(text, sizeof text, "%s %s", settings_value_name(value), v ? "on" : "off");
  } else {
    std::snprintf(text, sizeof text, "%s %u", settings_value_name(value), unsigned{v});
  }
  return text;
}

// The action, then each value it sets (kKeep ones left out).
inline std::string settings_text(const settings_frame::Request& request) {
  std::string text = settings_action_name(request.action);
  for (std::uint8_t i = 0; i < settings_frame::kValueCount; ++i) {
    if (request.values[i] != settings_frame::kKeep) text += ", " + settings_value_text(i, request.values[i]);
  }
  return text;
}

}  // namespace morquill
