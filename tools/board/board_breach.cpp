// The board's breaches: their texts, made from the limits they name, and their record.
#include "board_breach.h"

#include <array>
#include <string>

#include "line.h"
#include "quantity_text.h"

namespace morquill::board {
namespace {

// Builds the text afresh on each call. breach_name() calls it once per value and keeps the result,
// so the strings made here need not outlive the call.
std::string text_of(BoardBreach breach) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new breach without a text.
  switch (breach) {
    case BoardBreach::kOverrun: return "receiver overrun (" + std::to_string(kRxBufferBytes) + "-byte buffer full)";
    case BoardBreach::kBaudRate:
      return "UART rate outside the receiver's tolerance of " + std::to_string(kLineBaud) + " baud";
    // Eight data bits without parity give "8N" and then the stop bits. Chip::receive() checks for
    // exactly that format, and a static_assert in chip.cpp stops the build if the line's data bits
    // or parity change.
    case BoardBreach::kFrameFormat:
      return "UART not set to " + std::to_string(kLineDataBits) + (kLineParity ? "E" : "N") +
             std::to_string(kLineStopBits);
    case BoardBreach::kSleepMode: return "sleep in a mode other than idle";
    case BoardBreach::kPinInput: return "control pin left an input while a byte goes to the controller";
    case BoardBreach::kSpiMode: return "SPI not master, mode 0, MSB first";
    case BoardBreach::kSpiCollision: return "SPDR written during a transfer";
    case BoardBreach::kStartUpLate:
      return "controller not started within " + duration_text(kStartUpDeadlineNs) + " of the firmware's start";
    case BoardBreach::kFrameNotShown: return "whole frame never shown";
    case BoardBreach::kFrameLate:
      return "frame shown more than " + duration_text(kShowDeadlineNs) + " after its last byte";
    case BoardBreach::kStrayPicture: return "a picture never sent reached the glass";
    case BoardBreach::kCoreStopped: return "simulated core stopped";
    case BoardBreach::kStackOverflow: return "stack grew into static data";
    case BoardBreach::kResFloating: return "RES floated with the controller powered (a 10 k pull-down holds it in reset)";
    case BoardBreach::kSceFloating: return "SCE floated with the controller powered (a 10 k pull-up deselects it)";
    case BoardBreach::kSettingsDiffer: return "the controller's settings differ from the ones the board holds";
    case BoardBreach::kCount: break;
  }
  // Reached by kCount and by a value outside the enum.
  return "?";
}

// These come from conditions that tend to persist: Chip::receive() tests rate and format at each
// byte taken, and sample_sp() reports again whenever an overflowing stack goes deeper. kOverrun is
// left out because receive() already reports just the first lost byte of a run, so a later run
// gets its own record.
constexpr bool recorded_once(BoardBreach b) {
  return b == BoardBreach::kBaudRate || b == BoardBreach::kFrameFormat || b == BoardBreach::kSleepMode ||
         b == BoardBreach::kPinInput || b == BoardBreach::kSpiMode || b == BoardBreach::kCoreStopped ||
         b == BoardBreach::kStackOverflow || b == BoardBreach::kResFloating || b == BoardBreach::kSceFloating;
}

}  // namespace

const char* breach_name(BoardBreach breach) {
  static const auto kTexts = [] {
    // One slot more than there are breaches, so kCount has its "?" too.
    std::array<std::string, static_cast<std::size_t>(BoardBreach::kCount) + 1> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = text_of(static_cast<BoardBreach>(i));
    return texts;
  }();
  const auto index = static_cast<std::size_t>(breach);
  // The pointer stays valid until static destruction, since the array is never changed once built.
  return index < kTexts.size() ? kTexts[index].c_str() : "?";
}

void BreachLog::record(BoardBreach breach, std::int64_t time_ns) {
  const auto index = static_cast<std::size_t>(breach);
  if (recorded_once(breach) && reported_.test(index)) return;
  // Set for every breach, though only the recorded_once() ones are tested. kCount must not come
  // here: it is one past the last bit, and set() would throw std::out_of_range.
  reported_.set(index);
  records_.push_back({breach, time_ns});
}

}  // namespace morquill::board
