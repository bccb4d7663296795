// Parses morquill-board's timeline files.
#include "timeline.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace morquill::board {
namespace {

constexpr double kMaxWaitMs = 3'600'000;  // an hour of silence is plenty
constexpr unsigned long kMaxRepeat = 10'000'000;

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

}  // namespace

bool parse_timeline(const std::string& text, const std::string& base_dir, std::vector<TimelineStep>& steps,
                    std::string& error) {
  steps.clear();
  steps.emplace_back();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    if (word == "wait") {
      std::string ms_text, extra;
      if (!(words >> ms_text) || (words >> extra)) return fail("wait takes one number of milliseconds");
      char* end = nullptr;
      const double ms = std::strtod(ms_text.c_str(), &end);
      if (*end != '\0' || !(ms >= 0) || ms > kMaxWaitMs) return fail("bad wait \"" + ms_text + "\" (0 to 3600000 ms)");
      steps.back().quiet_ns += static_cast<std::int64_t>(std::llround(ms * 1e6));
      steps.emplace_back();
    } else if (word == "repeat") {
      std::string count_text, byte_text, extra;
      if (!(words >> count_text >> byte_text) || (words >> extra)) return fail("repeat takes a count and a hex byte");
      char* end = nullptr;
      const unsigned long count = std::strtoul(count_text.c_str(), &end, 10);
      std::uint8_t value = 0;
      if (*end != '\0' || count_text[0] == '-' || count > kMaxRepeat) return fail("bad count \"" + count_text + "\"");
      if (!parse_hex_byte(byte_text, value)) return fail("bad hex byte \"" + byte_text + "\"");
      steps.back().bytes.insert(steps.back().bytes.end(), count, value);
    } else if (word == "bytes") {
      std::string path, extra;
      if (!(words >> path) || (words >> extra)) return fail("bytes takes one file name");
      if (path[0] != '/' && !base_dir.empty()) path = base_dir + "/" + path;
      std::ifstream file(path, std::ios::binary);
      if (!file) return fail("cannot read " + path);
      steps.back().bytes.insert(steps.back().bytes.end(), std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>());
    } else {
      do {
        std::uint8_t value = 0;
        if (!parse_hex_byte(word, value)) return fail("\"" + word + "\" is not a hex byte nor wait, repeat, bytes");
        steps.back().bytes.push_back(value);
      } while (words >> word);
    }
  }
  if (steps.back().bytes.empty() && steps.back().quiet_ns == 0) steps.pop_back();
  return true;
}

}  // namespace morquill::board
