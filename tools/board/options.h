// The command line of morquill-board: values, defaults and one-line errors,
// in the same words as morquill-screen's and morquill-send's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"
#include "picture_files.h"

namespace morquill::board {

struct Options {
  std::string line;
  std::string pty_link;  // instead of a line: a pty of the board's own, linked here
  std::string timeline;
  BoardWiring wiring;
  std::string firmware = MORQUILL_DEFAULT_FIRMWARE;
  std::string png_path;
  std::string pbm_path;
  std::string ready_path;
  std::string eeprom_path;  // the chip's EEPROM, loaded at start and written back at exit; made when missing
  int scale_px = kDefaultScalePx;
  std::uint64_t frame_limit = 0;  // frames shown; 0: no limit
  double timeout_s = 0;           // 0: no limit
  bool print_last = false;
  bool no_view = false;
  bool help = false;
  bool version = false;
  bool firmware_version = false;  // print the version the firmware keeps in flash and exit
};

struct ParsedOptions {
  Options options;
  std::string error;  // one line, empty when the command line is good
};

// `args` excludes the program name. Accepts "--name value" and "--name=value".
ParsedOptions parse_options(const std::vector<std::string>& args);

std::string help_text();
std::string version_text();

}  // namespace morquill::board
