// What both tools' command lines share on top of CLI11: messages in the
// tools' own words, and the one syntax CLI11 reads differently from them.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <span>
#include <string>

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

}  // namespace morquill
