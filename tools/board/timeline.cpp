// Parses morquill-board's timeline files and plays them onto the board's line.
#include "timeline.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace morquill::board {
namespace {

// Being checked before the conversion to nanoseconds, this limit also keeps the result in range:
// 3'600'000 ms is 3.6e12 ns, far below what std::int64_t holds.
constexpr std::int64_t kMaxWaitMs = 3'600'000;  // an hour of silence is plenty
// Bounds fault offsets as well as repeat counts, since both are read by parse_count; the limit
// itself is accepted.
constexpr unsigned long kMaxRepeat = 10'000'000;

// Takes one or two digits in either case, without a 0x prefix. Each digit shifts the earlier one
// up four bits: "3c" gives 3, then 3 * 16 + 12 = 60, and "5" gives 5. `value` is written only on
// success.
bool parse_hex_byte(const std::string& token, std::uint8_t& value) {
  if (token.empty() || token.size() > 2) return false;
  unsigned v = 0;
  for (char c : token) {
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  value = static_cast<std::uint8_t>(v);
  return true;
}

// std::strtoul accepts a minus sign and wraps the number round, so a huge negative text could come
// out as a small count; hence the look at text[0]. A number too large for the type comes back as
// ULONG_MAX, which the limit refuses. `count` is overwritten even when the result is false.
bool parse_count(const std::string& text, unsigned long& count) {
  char* end = nullptr;
  count = std::strtoul(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && text[0] != '-' && count <= kMaxRepeat;
}

}  // namespace

// Reads line by line, picks a branch by the first word and appends to `steps`. The first bad line
// ends the parse, and the steps before it stay in `steps`, so a caller must go by the result.
// `error` is written only on failure.
bool parse_timeline(const std::string& text, const std::string& base_dir, std::vector<TimelineStep>& steps,
                    std::string& error) {
  steps.clear();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // Bytes that are no frame, gathered into one step until something else comes.
  const auto noise = [&]() -> std::vector<std::uint8_t>& {
    // "00 ff" on one line and "3c" on the next make one step of three bytes; a wait between them
    // makes two steps. The new step relies on kBytes being the default kind. The reference is good
    // only until `steps` grows again.
    if (steps.empty() || steps.back().kind != TimelineStep::Kind::kBytes) steps.push_back({});
    return steps.back().bytes;
  };
  while (std::getline(lines, line)) {
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // file.
    ++number;
    // Returns false so that a branch can set the error and leave in one statement.
    const auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string word, extra;
    if (!(words >> word)) continue;
    const auto read_file = [&](std::string path, std::vector<std::uint8_t>& out) {
      // The path came from >>, so it has at least one character. With base_dir "t", "a/b.bin"
      // becomes "t/a/b.bin"; with an empty base_dir it stays relative to the working directory.
      if (path[0] != '/' && !base_dir.empty()) path = base_dir + "/" + path;
      std::ifstream file(path, std::ios::binary);
      if (!file) return fail("cannot read " + path);
      out.insert(out.end(), std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      return true;
    };
    if (word == "wait") {
      std::string ms_text;
      if (!(words >> ms_text) || (words >> extra)) return fail("wait takes one number of milliseconds");
      char* end = nullptr;
      const double ms = std::strtod(ms_text.c_str(), &end);
      // Written as !(ms >= 0) because std::strtod also reads "nan", which fails every comparison
      // and would slip past ms < 0. Infinity falls to the upper limit.
      if (*end != '\0' || !(ms >= 0) || ms > double(kMaxWaitMs)) {
        return fail("bad wait \"" + ms_text + "\" (0 to " + std::to_string(kMaxWaitMs) + " ms)");
      }
      TimelineStep step;
      step.kind = TimelineStep::Kind::kQuiet;
      // 0.5 ms becomes 500'000 ns. Rounding keeps a product that lands just under a whole number
      // from losing a nanosecond.
      step.quiet_ns = static_cast<std::int64_t>(std::llround(ms * 1e6));
      steps.push_back(step);
    } else if (word == "repeat") {
      std::string count_text, byte_text;
      if (!(words >> count_text >> byte_text) || (words >> extra)) return fail("repeat takes a count and a hex byte");
      unsigned long count = 0;
      std::uint8_t value = 0;
      if (!parse_count(count_text, count)) return fail("bad count \"" + count_text + "\"");
      if (!parse_hex_byte(byte_text, value)) return fail("bad hex byte \"" + byte_text + "\"");
      // Both calls give the same vector: whichever runs first adds the step if one is needed, and
      // the other then finds it last.
      noise().insert(noise().end(), count, value);
    } else if (word == "bytes" || word == "frames") {
      std::string path;
      if (!(words >> path) || (words >> extra)) return fail(word + " takes one file name");
      std::vector<std::uint8_t> bytes;
      if (!read_file(path, bytes)) return false;
      if (word == "bytes") {
        noise().insert(noise().end(), bytes.begin(), bytes.end());
      } else {
        // play_timeline cuts the step into frames without checking its length, so only whole
        // multiples may pass: with 505-byte frames, 1010 bytes are two frames.
        if (bytes.empty() || bytes.size() % kFrameBytes != 0) {
          return fail(path + " holds " + std::to_string(bytes.size()) + " bytes, not whole frames of " +
                      std::to_string(kFrameBytes));
        }
        TimelineStep step;
        step.kind = TimelineStep::Kind::kFrames;
        step.bytes = std::move(bytes);
        steps.push_back(std::move(step));
      }
    } else if (word == "frame") {
      TimelineStep step;
      step.kind = TimelineStep::Kind::kFrames;
      // The whole frame must stand on one line, as the words end with it.
      while (words >> word) {
        std::uint8_t value = 0;
        if (!parse_hex_byte(word, value)) return fail("\"" + word + "\" is not a hex byte");
        step.bytes.push_back(value);
      }
      if (step.bytes.size() != kFrameBytes) {
        return fail("frame has " + std::to_string(step.bytes.size()) + " bytes, not " + std::to_string(kFrameBytes));
      }
      steps.push_back(std::move(step));
    } else if (word == "open") {
      if (words >> extra) return fail("open takes nothing");
      TimelineStep step;
      step.kind = TimelineStep::Kind::kOpen;
      steps.push_back(step);
    } else if (word == "power-cycle") {
      if (words >> extra) return fail("power-cycle takes nothing");
      TimelineStep step;
      step.kind = TimelineStep::Kind::kPowerCycle;
      steps.push_back(step);
    } else if (word == "lose" || word == "insert" || word == "corrupt" || word == "framing-error") {
      const bool has_value = word == "insert" || word == "corrupt";
      std::string offset_text, value_text;
      unsigned long offset = 0;
      TimelineStep step;
      step.kind = TimelineStep::Kind::kFault;
      // The order matters: the value is read only for insert and corrupt, so for lose and
      // framing-error a second word lands in `extra` and is refused.
      if (!(words >> offset_text) || (has_value && !(words >> value_text)) || (words >> extra)) {
        return fail(word + (has_value ? " takes a byte offset and a hex byte" : " takes a byte offset"));
      }
      if (!parse_count(offset_text, offset)) return fail("bad offset \"" + offset_text + "\"");
      if (has_value && !parse_hex_byte(value_text, step.fault.value)) return fail("bad hex byte \"" + value_text + "\"");
      step.offset = offset;
      step.fault.kind = word == "lose"      ? LineFault::Kind::kLose
                        : word == "insert"  ? LineFault::Kind::kInsert
                        : word == "corrupt" ? LineFault::Kind::kCorrupt
                                            : LineFault::Kind::kFramingError;
      steps.push_back(step);
    } else {
      // `word` already holds the first token, so it is tested before another is read. Every
      // command is longer than two characters and so can't pass for a hex byte; a misspelt one
      // ends up in this error.
      do {
        std::uint8_t value = 0;
        if (!parse_hex_byte(word, value)) {
          return fail("\"" + word + "\" is not a hex byte nor wait, repeat, bytes, frame, frames, open, power-cycle, "
                      "lose, insert, corrupt, framing-error");
        }
        noise().push_back(value);
      } while (words >> word);
    }
  }
  return true;
}

// Faults reach the board in their place among the steps, ahead of the bytes listed after them.
void play_timeline(const std::vector<TimelineStep>& steps, Board& board) {
  for (const TimelineStep& step : steps) {
    switch (step.kind) {
      case TimelineStep::Kind::kBytes: board.send(step.bytes); break;
      case TimelineStep::Kind::kFrames:
        // Needs a length that is a multiple of kFrameBytes, or the last slice would run past the
        // end; steps built without parse_timeline must keep to this too.
        for (std::size_t at = 0; at < step.bytes.size(); at += kFrameBytes) {
          board.send_frame({step.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            step.bytes.begin() + static_cast<std::ptrdiff_t>(at + kFrameBytes)});
        }
        break;
      case TimelineStep::Kind::kQuiet: board.quiet(step.quiet_ns); break;
      case TimelineStep::Kind::kFault: board.line_fault(step.offset, step.fault); break;
      case TimelineStep::Kind::kOpen:
        // The open happens when the line gets there, not when the file is read.
        board.run_until(board.line_done_ns());
        board.port_opened();
        break;
      case TimelineStep::Kind::kPowerCycle:
        // As for open, the simulation first catches up with the line, so that the power goes off
        // after the earlier steps' bytes and not in their midst.
        board.run_until(board.line_done_ns());
        board.power_cycle(kPowerOffNs);
        break;
    }
  }
}

}  // namespace morquill::board
