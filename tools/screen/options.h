// Command line of morquill-screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture_files.h"

namespace morquill {

inline constexpr char kDefaultDevice[] = "/dev/ttyUSB0";

struct ScreenOptions {
  std::string device = kDefaultDevice;
  std::uint64_t frame_limit = 0;  // 0: no limit
  double timeout_s = 0;           // total run time; 0: no limit
  std::string png_path;
  int scale_px = kDefaultScalePx;  // PNG pixels per display pixel
  std::string pbm_path;
  std::string record_dir;
  bool overwrite = false;  // --record may replace a recording already in record_dir
  std::string replay_dir;  // play a --record folder instead of reading a device
  std::string summary_json_path;
  std::string ready_path;
  bool print_last = false;
  bool no_view = false;  // no live view even on a terminal
  bool checksum = false;
  bool picture_checksum = false;
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  ScreenOptions options;
  std::string error;  // one line, empty when the command line is good
};

// `args` excludes the program name. Accepts "--name value" and "--name=value".
ParsedOptions parse_options(const std::vector<std::string>& args);

std::string help_text();
std::string version_text();

}  // namespace morquill
