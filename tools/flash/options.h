// The command line of morquill-flash: which port, which program, which rates.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace morquill::flash {

// The program beside morquill-flash.exe in the release zip, of the same version:
// "morquill-display-VERSION.hex".
std::string default_hex_file();

struct Options {
  std::string port;        // as given ("COM5"); COMn names get the "\\.\" prefix when opened
  std::string hex_path;    // empty: default_hex_file() beside the program
  std::vector<unsigned> bauds;  // the rates to try, in order
  bool help = false;
  bool version = false;
};

struct ParsedCommandLine {
  Options options;
  std::string error;  // one line for a usage error; empty if the command line is good
};

ParsedCommandLine parse_command_line(std::span<const std::string> args);
std::string help_text();
std::string version_text();

}  // namespace morquill::flash
