// What a run sends once every argument has become pictures: the sources in
// the order given, each with its frames of a pass, and the run's frame counts.
// No platform code: sources.cpp (Windows) reads and draws the pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "picture.h"

namespace morquill {

// One frame of a picture or text, and how long it stays on the display.
struct Still {
  PixelBlock pixels{};
  int delay_ms = 0;      // an animation's own delay; 0: the --fps period
  std::string announce;  // printed as it goes (a settings frame's line); empty: nothing
};

// What one item of the command line sends: stills, or a pattern drawn per frame.
struct Source {
  const SequenceItem* item = nullptr;
  std::string name;           // the file as shown in messages
  std::vector<Still> stills;  // a picture's frames, a text, or a still pattern's only frame
  int width_px = 0;           // of the file as decoded, or of the text as drawn
  int height_px = 0;
  std::string face;           // the font a text was drawn with
  std::int64_t frames = 0;    // in one pass: set by count_frames

  bool animated() const { return item->pattern != nullptr && item->pattern->animated; }
};

struct Sequence {
  std::vector<Source> sources;
  std::int64_t frames_per_pass = 0;
  std::int64_t total_frames = 0;  // over all passes; 0: until interrupted (--repeat 0)

  // More than one frame goes out, so a rate means something.
  bool has_many_frames() const { return frames_per_pass > 0 && total_frames != 1; }
};

// Sets each source's frames of a pass (an animated pattern's --frames, or its
// stills) and the sequence's counts, once for the run. False with `error` set
// when the passes hold more frames than a count can (kMaxRunFrames).
bool count_frames(Sequence& sequence, const Options& options, std::string& error);

// "a.png: 84 x 48 picture, 1205 of 4032 pixels set", as --dry-run and --show
// print each source. No newline.
std::string describe(const Source& source, const Options& options);

// "morquill-send: dry run: 86 frames a pass, 2 passes; nothing sent". No newline.
std::string dry_run_line(const Sequence& sequence, const Options& options);

// "1 frame", "2 frames".
std::string count_text(std::int64_t count, const char* one, const char* many);

}  // namespace morquill
