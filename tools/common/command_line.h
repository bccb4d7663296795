// What both tools' command lines share on top of CLI11: messages in the
// tools' own words, and the one syntax CLI11 reads differently from them.
#pragma once

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <optional>
#include <type_traits>
#include <span>
#include <string>
#include <string_view>

namespace morquill {

// CLI11's own messages name the option first ("--port: 1 required TEXT
// missing", "invert was given a disallowed flag override"); ours say what is wrong.
inline std::string usage_message(const CLI::ParseError& e) {
  const std::string what = e.what();
  if (what.find("disallowed flag override") != std::string::npos) {
    return "--" + what.substr(0, what.find(' ')) + " takes no value";
  }
  if (what.find("required") != std::string::npos && what.find(':') != std::string::npos) {
    return what.substr(0, what.find(':')) + " needs a value";
  }
  return what;
}

// CLI11 takes "--name=" as "--name" and then the next argument as its value;
// for us it is a missing value. Returns the first such option's name.
inline std::optional<std::string> option_with_empty_value(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg.starts_with("--") && arg.ends_with("=") && arg.size() > 3) return arg.substr(0, arg.size() - 1);
  }
  return std::nullopt;
}

// A file option given an option instead of a name ("--png --timeout 0.2")
// would otherwise write a file named "--timeout". A file of such a name is
// still reachable as "./--timeout". Returns the one-line refusal, or nothing.
inline std::optional<std::string> option_for_a_file_name(std::string_view option, std::string_view value) {
  if (!value.starts_with("--")) return std::nullopt;
  return std::string(option) + " needs a file name, not " + std::string(value) + " (write ./" + std::string(value) +
         " for a file of that name)";
}

// The whole of `text` as a number of type T, or nothing: no sign or space
// around it, and for floating point only a finite value.
template <typename T>
std::optional<T> parse_number(const std::string& text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || at != end) return std::nullopt;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

}  // namespace morquill
