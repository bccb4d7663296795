// The display's end of the end-to-end line: read on a thread of its own with
// morquill-screen's frame reader, each frame decoded with its decoder and
// compared with the picture expected at that place of the sequence.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame_decoder.h"
#include "frame_reader.h"

namespace morquill::e2e {

// Frame i (0 first) of `frames` must show pictures[i % pictures.size()],
// which is called names[i % pictures.size()] in messages.
struct ExpectedSequence {
  std::vector<Picture> pictures;
  std::vector<std::string> names;
  std::uint64_t frames = 0;
};

struct FarEndReport {
  FrameCounts counts;
  std::uint64_t differing = 0;  // frames in place that did not show their picture
  std::uint64_t extra = 0;      // frames after the last one expected
  std::optional<std::uint64_t> first_differing_frame;  // 1 first
  Picture first_differing_picture;                     // what it showed
  std::optional<std::uint64_t> first_fault_after;      // frames delivered before the first bad or partial one
  std::vector<Frame> kept;      // the first frames as they arrived, as many as asked for
  double first_to_last_s = 0;   // from the arrival of the first frame to that of the last
  std::string error;            // why reading stopped early, if it did

  // Exactly what went wrong, frame by frame: counts, the first frame that
  // differs and a map of its pixel difference. Empty when nothing did.
  std::string faults(const ExpectedSequence& expected) const;
};

class FarEnd {
 public:
  FarEnd(ExpectedSequence expected, std::size_t keep_frames);
  ~FarEnd();
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  // Opens the tty raw and starts reading; false with the reason in `error`.
  bool start(const std::string& tty_path, std::string& error);

  std::uint64_t bytes_so_far() const { return bytes_.load(); }
  std::uint64_t frames_so_far() const { return frames_.load(); }

  // After the sender has ended: waits until every expected frame is in or the
  // line has brought nothing for `quiet_s`, then a moment longer so that
  // extra frames show, and stops reading.
  FarEndReport finish(double quiet_s);

 private:
  void read_loop();
  void on_frame(const Frame& frame);
  std::int64_t now_ns() const;

  ExpectedSequence expected_;
  std::size_t keep_frames_;
  FrameReader reader_;
  FarEndReport report_;  // the reading thread's until it is joined
  std::int64_t first_frame_us_ = -1;
  std::int64_t last_frame_us_ = -1;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> frames_{0};
};

// "17 of 4032 pixels differ, the first at (5, 9), set in the picture and
// clear on arrival", then the picture as 48 lines: '#' set in both, '.' clear
// in both, '+' set only on arrival, '-' set only in the picture.
std::string picture_difference(const Picture& expected, const Picture& arrived);

}  // namespace morquill::e2e
