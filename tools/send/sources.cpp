// Pictures from files and folders, text drawn with GDI, and still patterns drawn once.
#include "sources.h"

#include <windows.h>

#include <cstdint>

#include "board_setup.h"
#include "patterns.h"
#include "picture_codecs.h"
#include "picture_file.h"
#include "text_picture.h"
#include "wide_text.h"

namespace morquill {
namespace {

// The source must already be in the list with its name set, because the error text starts with
// that name. Each image the decoder hands to the callback appends one still, so an animation
// leaves several in one source. After a failure, the stills added so far stay in it.
bool decode_bytes(const std::vector<std::uint8_t>& bytes, const Options& options, Source& source, std::string& error) {
  PictureError picture_error;
  bool converted = true;
  const bool decoded = decode_picture(
      bytes,
      [&](const Image& image) {
        // Overwritten for each image, so an animation ends up with the size of its last one.
        source.width_px = image.width_px;
        source.height_px = image.height_px;
        Still& still = source.stills.emplace_back();
        still.delay_ms = image.delay_ms;
        // Kept outside the callback and tested beside the decoder's own result, so a failed
        // conversion fails the call whatever decode_picture returns after it.
        converted = convert_image(image, options.convert, still.pixels, picture_error);
        return converted;
      },
      picture_error);
  if (!decoded || !converted) {
    error = source.name + " " + picture_error.message;
    return false;
  }
  return true;
}

void add_pattern(const SequenceItem& item, const Options& options, std::vector<Source>& sources) {
  Source& source = sources.emplace_back();
  // A pointer into options.items, not a copy: the options must outlive the sources, and their
  // items must not move meanwhile.
  source.item = &item;
  source.name = item.text;
  if (item.pattern->animated) return;  // drawn frame by frame as it is sent
  Still& still = source.stills.emplace_back();
  draw_pattern(*item.pattern, 0, 0.0, still.pixels);
  // Patterns do not pass through convert_image, so the inversion is applied here.
  if (options.convert.invert) invert_picture(still.pixels);
}

bool add_text(const SequenceItem& item, const Options& options, std::vector<Source>& sources, std::string& error) {
  DrawnText drawn;
  // Drawn before a source is appended, so text that does not fit leaves the list as it was.
  if (!draw_text(item.text, options.text_style, drawn, error)) return false;
  if (options.convert.invert) invert_picture(drawn.pixels);
  Source& source = sources.emplace_back();
  source.item = &item;
  source.name = "text";
  source.stills.push_back({drawn.pixels, 0, {}});
  source.width_px = drawn.width_px;
  source.height_px = drawn.height_px;
  source.face = drawn.face;
  return true;
}

// A file, each picture of a folder, or standard input ("-").
bool add_files(const SequenceItem& item, const Options& options, std::vector<Source>& sources, std::string& error) {
  std::vector<std::uint8_t> bytes;
  // Tested before any path handling, so a file really called "-" has to be given another way, such
  // as "./-".
  if (item.text == "-") {
    Source& source = sources.emplace_back();
    source.item = &item;
    source.name = "standard input";
    return read_standard_input(bytes, error) && decode_bytes(bytes, options, source, error);
  }
  // The one conversion of a name: the command line's UTF-8 to the path the system takes.
  const PictureFile given{widen(item.text), item.text};
  std::vector<PictureFile> files;
  if (is_folder(given.path)) {
    if (!folder_pictures(given, files, error)) return false;
  } else {
    files.push_back(given);
  }
  // The first file that fails ends the loop. Its source and those before it stay in the list.
  for (const PictureFile& file : files) {
    Source& source = sources.emplace_back();
    source.item = &item;
    source.name = file.shown;
    if (!read_picture_file(file, bytes, error) || !decode_bytes(bytes, options, source, error)) return false;
  }
  return true;
}

}  // namespace

// Sources come out in the order of the items, though a folder may add several for one item. The
// list is usable only after true; after false it may hold a partial run.
bool prepare_sources(const Options& options, std::vector<Source>& sources, std::string& error) {
  sources.clear();
  for (const SequenceItem& item : options.items) {
    switch (item.kind) {
      case SequenceItem::Kind::kPattern:
        add_pattern(item, options, sources);
        break;
      case SequenceItem::Kind::kText:
        if (!add_text(item, options, sources, error)) return false;
        break;
      case SequenceItem::Kind::kFile:
        if (!add_files(item, options, sources, error)) return false;
        break;
      case SequenceItem::Kind::kSettings: {
        // Never inverted: the frame must arrive exactly as the format says.
        Source& source = sources.emplace_back();
        source.item = &item;
        source.name = item.text;
        source.stills.push_back({settings_picture(item.request), item.delay_ms, item.text});
        break;
      }
    }
  }
  return true;
}

std::optional<std::string> font_warning(std::span<const Source> sources, const Options& options) {
  if (!options.font_given) return std::nullopt;
  for (const Source& source : sources) {
    // Only drawn text sets a face, so files and patterns are passed over. TRUE ignores case:
    // "small fonts" matches "Small Fonts". The first mismatch is reported, so several texts still
    // give one warning.
    if (!source.face.empty() && CompareStringOrdinal(widen(source.face).c_str(), -1,
                                                     widen(options.text_style.font).c_str(), -1, TRUE) != CSTR_EQUAL) {
      return "warning: font " + options.text_style.font + " is not installed; --text is drawn in " + source.face;
    }
  }
  return std::nullopt;
}

}  // namespace morquill
