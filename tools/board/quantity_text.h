// Durations and rates as a person reads them ("200 ms", "100 ns", "4 MHz"),
// for texts that quote the limits the bench holds the firmware to.
#pragma once

#include <cstdint>
#include <string>

namespace morquill::board {

// In the largest of s, ms, us and ns that holds it as a whole number.
inline std::string duration_text(std::int64_t ns) {
  static constexpr struct {
    std::int64_t ns;
    const char* unit;
  } kUnits[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "us"}, {1, "ns"}};
  for (const auto& u : kUnits) {
    if (ns != 0 && ns % u.ns == 0) return std::to_string(ns / u.ns) + " " + u.unit;
  }
  return "0 ns";
}

// In the largest of MHz, kHz and Hz that holds it as a whole number.
inline std::string rate_text(double hz) {
  static constexpr struct {
    double hz;
    const char* unit;
  } kUnits[] = {{1e6, "MHz"}, {1e3, "kHz"}};
  const auto whole_hz = static_cast<std::int64_t>(hz);
  for (const auto& u : kUnits) {
    const auto per_unit = static_cast<std::int64_t>(u.hz);
    if (whole_hz != 0 && double(whole_hz) == hz && whole_hz % per_unit == 0) {
      return std::to_string(whole_hz / per_unit) + " " + u.unit;
    }
  }
  return std::to_string(whole_hz) + " Hz";
}

}  // namespace morquill::board
