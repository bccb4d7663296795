// What every tool's help text keeps to: each value filled in from its
// constant, and lines that fit a terminal of 80 columns.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace morquill::test {

// `long_value`: a value that is the build's and as long as it is (a path),
// whose line may be longer.
inline void expect_help_text_kept(const std::string& help, std::string_view long_value = {}) {
  EXPECT_EQ(help.find('{'), std::string::npos) << "a value not filled in:\n" << help;
  std::size_t from = 0;
  for (std::size_t at; (at = help.find('\n', from)) != std::string::npos; from = at + 1) {
    const std::string line = help.substr(from, at - from);
    if (!long_value.empty() && line.find(long_value) != std::string::npos) continue;
    EXPECT_LE(line.size(), 80u) << line;
  }
}

}  // namespace morquill::test
