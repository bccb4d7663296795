// One run of morquill-screen: frames from the line (or a recording) through
// the frame reader, out to the picture files, the recording, the live view
// and the summary. Every time in it is a monotonic_ns() reading.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frame_decoder.h"
#include "frame_reader.h"
#include "options.h"
#include "picture_checksum.h"
#include "rate_window.h"
#include "recording.h"

namespace morquill {

// One line on stderr, "morquill-screen: " and `line`.
void say(const std::string& line);

class Screen {
 public:
  explicit Screen(const ScreenOptions& options);
  // The exit status.
  int run();

 private:
  // The exit status when the run cannot start, 0 when it is ready.
  int prepare(sigset_t& poll_mask);
  void loop(const sigset_t& poll_mask);
  void replay(const sigset_t& poll_mask);
  void read_available(bool poll_said_readable);
  void on_frame(const Frame& frame);
  // Whether the run is over (a stop signal, the frame limit, an error, the deadline).
  bool over(std::int64_t now_ns) const;
  void service_outputs(std::int64_t now_ns, bool final);
  void write_files();
  void redraw(std::int64_t now_ns, bool final);
  std::int64_t next_wake_ns(std::int64_t now_ns) const;
  bool has_files() const { return !options_.png_path.empty() || !options_.pbm_path.empty(); }
  Picture latest_picture() const { return received_.frames != 0 ? decode_frame(received_.latest) : Picture{}; }

  const ScreenOptions& options_;
  std::string fatal_;  // first error after the device was opened; ends the run

  struct Run {
    std::int64_t start_ns = 0;
    std::int64_t deadline_ns = 0;  // 0: no --timeout
  } run_;

  // The line's device and the reader that splits its bytes into frames; a
  // replay feeds the recorded frames through the same reader.
  struct Line {
    explicit Line(FrameReader::FrameSink sink) : reader(std::move(sink)) {}
    int fd = -1;  // none when replaying
    FrameReader reader;
  } line_;

  // What has arrived: the latest frame, how many, and their checksums.
  struct Received {
    Frame latest{};
    std::uint64_t frames = 0;  // latest is the last picture of the first `frames` (settings frames are no pictures)
    Fnv1a64 checksum;
    Fnv1a64 picture_checksum;
  } received_;

  // --png and --pbm: which frame they hold and when they were written.
  struct Files {
    std::uint64_t frame = 0;
    std::int64_t written_ns = 0;
  } files_;

  // The live view in place on a terminal, and what it shows now.
  struct View {
    bool live = false;  // stdout is a terminal: draw in place
    bool colour = false;
    std::uint64_t drawn_frame = 0;
    std::string drawn_status;
    std::int64_t drawn_ns = 0;
    bool drawn_too_small = false;
    RateWindow rate;
  } view_;

  // --record's timing file, written a line a frame; and --replay's frames.
  struct Recording {
    ~Recording() {
      if (timing != nullptr) std::fclose(timing);
    }
    std::FILE* timing = nullptr;
    std::vector<RecordedFrame> replayed;
  } recording_;

  // --ready-file, removed at the end so that it never starts the next sender too soon.
  struct ReadyFile {
    ~ReadyFile();
    std::string path;  // empty until made
  } ready_;
};

}  // namespace morquill
