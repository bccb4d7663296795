// How the firmware's and the simulated board's tables name their cases and
// report their figures: a case's name as a test name, and 1st, 2nd, 3rd.
// Header only.
#pragma once

#include <cctype>
#include <string>

namespace case_names {

// Letters and digits, the rest one underscore, none at either end.
inline std::string test_name(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

template <typename Number>
std::string ordinal(Number n) {
  const char* suffix = n % 100 / 10 == 1 ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
  return std::to_string(n) + suffix;
}

}  // namespace case_names
