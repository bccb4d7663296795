// The command line of morquill-send: what to send, through which driver and port, how often and how fast.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patterns.h"
#include "picture.h"
#include "settings_frame.h"
#include "text_picture.h"

namespace morquill {

inline constexpr std::int64_t kDefaultFrames = kWidthPx;  // one sweep of the bar
inline constexpr double kDefaultFps = 10.0;
inline constexpr double kMaxFps = 10000.0;
// One frame a day: a slower rate is a slip of the keyboard, and its period
// would be beyond any wait the system can time.
inline constexpr double kMinFps = 1.0 / 86400.0;
// A stock Arduino Uno or Nano resets when its port opens: 65 ms of start-up
// delay, then a bootloader that takes what comes for up to about 2 s.
inline constexpr std::int64_t kDefaultResetWaitMs = 2100;
inline constexpr std::int64_t kMaxResetWaitMs = 60'000;
// Late enough that the run has settled (buffers allocated, the port open), so later growth is a leak.
inline constexpr std::int64_t kResourceCheckFrame = 1000;

struct SequenceItem {
  enum class Kind { kFile, kPattern, kText, kSettings };
  Kind kind = Kind::kFile;
  std::string text;                  // the file or folder name as given (UTF-8; "-" standard input), the pattern's name, or the text;
                                     // for kSettings the line announced as it goes
  const Pattern* pattern = nullptr;  // set for kPattern
  settings_frame::Request request{};  // for kSettings: the settings frame, sent as a picture
  int delay_ms = 0;                   // for kSettings: how long it stays (0: the --fps period)
};

struct Options {
  std::vector<SequenceItem> items;  // sent in this order, once per pass
  std::string port;                 // as given: the driver itself adds "\\.\" to COMn names
  std::string dll_path;             // empty: morquill.dll in the program's folder
  ConvertOptions convert;
  std::int64_t repeat = 1;               // passes over the items; 0 repeats until interrupted
  std::int64_t frames = kDefaultFrames;  // frames of each animated pattern in a pass
  double fps = kDefaultFps;              // 0: each frame as soon as the driver returns
  bool fps_given = false;                // --fps overrides an animation's own delays
  TextStyle text_style;                  // for every --text
  bool font_given = false;               // --font named a face, which GDI may not have
  bool notice_boxes = false;             // leave the driver's message boxes up for a person
  std::string ready_path;                // created once the port is open, removed at exit
  std::int64_t reset_wait_ms = kDefaultResetWaitMs;  // after the port opens, before the first frame; 0: none
  bool dry_run = false;
  bool show = false;
  bool checksum = false;   // add the pictures' FNV-1a 64 to the summary
  bool resources = false;  // print memory and handle figures after kResourceCheckFrame and after the last frame
  bool help = false;
  bool version = false;
  bool list_patterns = false;
  bool contrast_sweep = false;  // the items are the sweep's settings frames
};

struct ParsedCommandLine {
  Options options;
  std::string error;  // one line for a usage error; empty if the command line is good
  bool ok() const { return error.empty(); }
};

// `args` without the program name, as UTF-8.
ParsedCommandLine parse_command_line(std::span<const std::string> args);

std::string help_text();
std::string version_text();
std::string pattern_list_text();

}  // namespace morquill
