// The end-of-run summary of morquill-screen, as one line and as JSON.
#include "report.h"

#include <cstdio>

namespace morquill {

namespace {

// Both forms of the summary are built the same way: a fixed part is formatted into a local buffer
// and copied to a string, then each checksum that is present is appended. They share
// frames_per_second, so the line and the JSON differ only in rounding.
unsigned long long ull(std::uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

double frames_per_second(const RunSummary& summary) {
  // A run of no measurable length reports 0 instead of dividing by zero, which would put "inf" or
  // "nan" in the JSON.
  return summary.seconds > 0 ? static_cast<double>(summary.counts.frames) / summary.seconds : 0.0;
}

std::string summary_line(const RunSummary& summary) {
  char line[256];
  int n = std::snprintf(line, sizeof line,
                        "morquill-screen: %llu %s, %llu bad, %llu partial, %llu bytes, %.2f s, %.1f frames/s",
                        ull(summary.counts.frames), summary.counts.frames == 1 ? "frame" : "frames",
                        ull(summary.counts.bad), ull(summary.counts.partial),
                        ull(summary.counts.bytes), summary.seconds, frames_per_second(summary));
  // snprintf returns the length the whole text needs, even if it was cut, so the buffer must stay
  // large enough for the longest line.
  std::string out(line, n > 0 ? static_cast<std::size_t>(n) : 0);
  // This tests whether a checksum was asked for, not its value, so a checksum of 0 is still
  // printed.
  if (summary.checksum) {
    std::snprintf(line, sizeof line, ", fnv1a64 %016llx", ull(*summary.checksum));
    out += line;
  }
  if (summary.picture_checksum) {
    std::snprintf(line, sizeof line, ", picture fnv1a64 %016llx", ull(*summary.picture_checksum));
    out += line;
  }
  return out;
}

std::string summary_json(const RunSummary& summary) {
  char json[384];
  // The object stays open here so that the optional members can follow; the closing brace comes
  // last.
  int n = std::snprintf(json, sizeof json,
                        "{\"frames\": %llu, \"bad\": %llu, \"partial\": %llu, \"bytes\": %llu, "
                        "\"dropped_bytes\": %llu, \"seconds\": %.3f, \"frames_per_second\": %.3f",
                        ull(summary.counts.frames), ull(summary.counts.bad), ull(summary.counts.partial),
                        ull(summary.counts.bytes), ull(summary.counts.dropped_bytes), summary.seconds,
                        frames_per_second(summary));
  std::string out(json, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (summary.checksum) {
    std::snprintf(json, sizeof json, ", \"fnv1a64\": \"%016llx\"", ull(*summary.checksum));
    out += json;
  }
  if (summary.picture_checksum) {
    std::snprintf(json, sizeof json, ", \"picture_fnv1a64\": \"%016llx\"", ull(*summary.picture_checksum));
    out += json;
  }
  out += "}\n";
  return out;
}

}  // namespace morquill
