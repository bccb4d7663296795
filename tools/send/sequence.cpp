// A run's frame counts and the lines that describe what it would send.
#include "sequence.h"

#include "pacing.h"

namespace morquill {

// Only exactly 1 takes the singular, so a count of 0 reads "0 frames".
std::string count_text(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Fills in the counts the rest of the run relies on: send_sequence loops to each source's
// `frames`, and dry_run_line prints `frames_per_pass`. On failure those two are already
// overwritten, while `total_frames` keeps its old value.
bool count_frames(Sequence& sequence, const Options& options, std::string& error) {
  sequence.frames_per_pass = 0;
  for (Source& source : sequence.sources) {
    // An animated pattern runs for options.frames; any other source sends each of its stills once.
    // One single-image file and an animated pattern with options.frames at 10 make 11 frames a
    // pass.
    source.frames = source.animated() ? options.frames : static_cast<std::int64_t>(source.stills.size());
    sequence.frames_per_pass += source.frames;
  }
  const std::optional<std::int64_t> total = run_frames(sequence.frames_per_pass, options.repeat);
  if (!total) {
    error = "too many frames: " + count_text(options.repeat, "pass", "passes") + " of " +
            count_text(sequence.frames_per_pass, "frame", "frames") + " is more than " +
            std::to_string(kMaxRunFrames) + "; --repeat 0 sends until interrupted";
    return false;
  }
  sequence.total_frames = *total;
  return true;
}

// Apart from an animated pattern and a settings frame, the source must already hold at least one
// still, since stills.front() is read unchecked.
std::string describe(const Source& source, const Options& options) {
  const SequenceItem& item = *source.item;
  auto set_text = [](const PixelBlock& pixels) {
    return std::to_string(count_set_pixels(pixels)) + " of " + std::to_string(kPictureBytes) + " pixels set";
  };
  if (item.kind == SequenceItem::Kind::kFile) {
    std::string line = source.name + ": " + std::to_string(source.width_px) + " x " +
                       std::to_string(source.height_px) + " picture";
    // The source keeps the picture's own size, so a 100 x 60 file reads "100 x 60 picture, fitted
    // to 84 x 48".
    if (source.width_px != kWidthPx || source.height_px != kHeightPx) {
      line += ", fitted to " + std::to_string(kWidthPx) + " x " + std::to_string(kHeightPx);
    }
    // One set-pixel count cannot speak for several frames, so their number is given instead.
    if (source.stills.size() > 1) {
      return line + ", " + count_text(static_cast<std::int64_t>(source.stills.size()), "frame", "frames");
    }
    return line + ", " + set_text(source.stills.front().pixels);
  }
  if (item.kind == SequenceItem::Kind::kText) {
    return "text: " + std::to_string(source.width_px) + " x " + std::to_string(source.height_px) + " px in " +
           source.face + " " + std::to_string(options.text_style.font_px) + " px, " +
           set_text(source.stills.front().pixels);
  }
  // Has to come before the lines below, which dereference item.pattern.
  if (item.kind == SequenceItem::Kind::kSettings) return item.text + ": a settings frame";
  // Returns before stills.front() is reached: send_sequence draws these frames as it goes, not
  // from stills.
  if (item.pattern->animated) {
    return item.text + ": animated pattern, " + count_text(options.frames, "frame", "frames") + " a pass";
  }
  return item.text + ": pattern, " + set_text(source.stills.front().pixels);
}

// Call after count_frames, which sets the per-pass count.
std::string dry_run_line(const Sequence& sequence, const Options& options) {
  return "morquill-send: dry run: " + count_text(sequence.frames_per_pass, "frame", "frames") + " a pass, " +
         (options.repeat == 0 ? std::string("repeated until interrupted")
                              : count_text(options.repeat, "pass", "passes")) +
         "; nothing sent";
}

}  // namespace morquill
