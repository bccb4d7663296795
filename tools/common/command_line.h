// What the three tools' command lines share on top of CLI11: one way to set
// CLI11 up and run it, messages in the tools' own words, the one syntax CLI11
// reads differently from them, numbers read whole, and the options
// morquill-screen and morquill-board have in common.
#pragma once

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "exit_status.h"
#include "geometry.h"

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

// Between least and most (both included), or nothing.
template <typename T>
std::optional<T> parse_number_in(const std::string& text, T least, T most) {
  const std::optional<T> value = parse_number<T>(text);
  if (!value || *value < least || *value > most) return std::nullopt;
  return value;
}

// A number as the help text shows it: 10, 0.5, 22.8.
inline std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// `text` with each "{name}" replaced by its value: a help text takes its
// defaults and limits from the constants rather than repeat their numbers.
// Every tool's help knows {size} (the display's) and the exit statuses
// {success}, {failure}, {unusable}, {interrupted} and {terminated}.
inline std::string fill_in(std::string text,
                           std::initializer_list<std::pair<std::string_view, std::string>> values) {
  const std::pair<std::string_view, std::string> common[] = {
      {"size", std::to_string(kWidthPx) + " x " + std::to_string(kHeightPx)},
      {"success", std::to_string(exit_status::kSuccess)},
      {"failure", std::to_string(exit_status::kFailure)},
      {"unusable", std::to_string(exit_status::kUnusable)},
      {"interrupted", std::to_string(exit_status::kInterrupted)},
      {"terminated", std::to_string(exit_status::kTerminated)},
  };
  auto replace = [&text](std::string_view name, const std::string& value) {
    const std::string placeholder = "{" + std::string(name) + "}";
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  };
  for (const auto& [name, value] : values) replace(name, value);
  for (const auto& [name, value] : common) replace(name, value);
  return text;
}

// Every tool's parser alike: --help is an option like the others (the help
// text is the tool's own), unknown options are left for the tool to name in
// its words, and "/name" is a file name, not a Windows-style option.
inline void set_up_parser(CLI::App& app) {
  app.set_help_flag();
  app.allow_extras();
  app.allow_windows_style_options(false);
}

// Flags that take no value: "--checksum=yes" is an error, not a yes.
inline void add_flags(CLI::App& app, std::span<const std::pair<const char*, bool*>> flags) {
  for (const auto& [names, target] : flags) app.add_flag(names, *target)->disable_flag_override();
}

// Parses `args` (without the program name) by `app`. The one-line usage
// error, or nothing. The arguments go in reversed, as CLI11 takes them.
inline std::optional<std::string> parse_syntax(CLI::App& app, std::span<const std::string> args) {
  if (const auto name = option_with_empty_value(args)) return *name + " needs a value";
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return usage_message(e);
  }
  return std::nullopt;
}

// The first argument left over that is no option of the tool's, as the user
// named it (up to any '='); "--", the end of the options, is none.
inline std::optional<std::string> unknown_option(const CLI::App& app) {
  for (const std::string& extra : app.remaining()) {
    if (extra != "--") return extra.substr(0, extra.find('='));
  }
  return std::nullopt;
}

// An option that names a file to read or write; the last one given counts.
struct FileOption {
  const char* name;
  std::string* value;
  CLI::Option* given = nullptr;  // set by add_file_options
};

inline void add_file_options(CLI::App& app, std::span<FileOption> options) {
  for (FileOption& option : options) option.given = app.add_option(option.name, *option.value)->take_last();
}

// The refusal of the first file option given an empty path or an option in
// place of a file name, or nothing.
inline std::optional<std::string> file_option_error(std::span<const FileOption> options) {
  for (const FileOption& option : options) {
    if (*option.given && option.value->empty()) return std::string(option.name) + " needs a non-empty path";
    if (auto refusal = option_for_a_file_name(option.name, *option.value)) return refusal;
  }
  return std::nullopt;
}

// The options morquill-screen and morquill-board share, read from their text
// with one message each. Each returns false with `error` set.
//   --frames N: end after N frames, 1 or more.
inline bool parse_frame_limit(const std::string& text, std::uint64_t& frames, std::string& error) {
  const auto value = parse_number<std::uint64_t>(text);
  if (!value || *value == 0) {
    error = "--frames needs a whole number of at least 1, got '" + text + "'";
    return false;
  }
  frames = *value;
  return true;
}

//   --timeout S: end after S seconds, more than 0.
inline bool parse_timeout(const std::string& text, double& seconds, std::string& error) {
  const auto value = parse_number<double>(text);
  if (!value || *value <= 0) {
    error = "--timeout needs a number of seconds above 0, got '" + text + "'";
    return false;
  }
  seconds = *value;
  return true;
}

//   --scale N: PNG pixels per display pixel, 1 to `most_px`.
inline bool parse_scale(const std::string& text, int most_px, int& scale_px, std::string& error) {
  const auto value = parse_number_in<std::uint64_t>(text, 1, static_cast<std::uint64_t>(most_px));
  if (!value) {
    error = "--scale needs a whole number from 1 to " + std::to_string(most_px) + ", got '" + text + "'";
    return false;
  }
  scale_px = static_cast<int>(*value);
  return true;
}

}  // namespace morquill
