// The one comparison of byte streams (frames, runs of frames) for the tests,
// native and Windows alike: the failure says how the streams differ instead
// of dumping kilobytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace morquill::test {

using Bytes = std::vector<std::uint8_t>;

inline std::string hex_byte(unsigned v) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(v >> 4) & 0xF] + kDigits[v & 0xF];
}

// Succeeds when the two are equal; else reports the sizes, how many bytes
// differ, and the first few of them with their offsets.
inline ::testing::AssertionResult same_bytes(const Bytes& got, const Bytes& expected) {
  constexpr int kShown = 12;
  const std::size_t common = std::min(got.size(), expected.size());
  std::ostringstream shown;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < common; ++i) {
    if (got[i] == expected[i]) continue;
    if (differing++ < kShown) {
      shown << "\n  byte " << i << ": got " << hex_byte(got[i]) << ", expected "
            << hex_byte(expected[i]);
    }
  }
  if (differing == 0 && got.size() == expected.size()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  if (got.size() != expected.size()) {
    failure << "got " << got.size() << " bytes, expected " << expected.size() << "; ";
  }
  return failure << differing << " of the first " << common << " bytes differ" << shown.str();
}

// The same for bytes in place, such as a frame inside a guarded buffer.
inline ::testing::AssertionResult same_bytes(const std::uint8_t* got, const Bytes& expected) {
  return same_bytes(Bytes(got, got + expected.size()), expected);
}

}  // namespace morquill::test
