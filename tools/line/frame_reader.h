// Splits the byte stream from the serial line into whole display frames. No platform code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "line.h"

namespace morquill {

using Frame = std::array<std::uint8_t, kFrameBytes>;

struct FrameCounts {
  std::uint64_t frames = 0;         // whole frames delivered
  std::uint64_t bad = 0;            // frames whose lead byte was not kFrameLeadByte
  std::uint64_t partial = 0;        // runs of bytes cut short by silence
  std::uint64_t bytes = 0;          // every byte consumed
  std::uint64_t dropped_bytes = 0;  // bytes of bad and partial frames
};

// Fed chunks as they are read, with the monotonic time of the read in
// nanoseconds, so that a gap is measured as it was, not rounded to a tick (a
// silence of kLineSilenceNs is exact, however the times fall). Frames are
// back to back unless the line goes quiet, so they are split by count; silence
// is the only resynchronisation point. After a bad lead byte everything up to
// the next silence is dropped, since the reader cannot know where a frame starts.
//
// Silence is only what the caller has seen on the line: idle() after finding
// nothing to read. A chunk is never preceded by silence, however long after
// the previous one it is fed: a reader that was descheduled finds bytes that
// waited in the tty buffer all along, and the line was never quiet.
//
// Invariants: counts().bytes == kFrameBytes * counts().frames +
// counts().dropped_bytes + pending_bytes(); feed() never counts a partial nor
// ends a discard; idle() never delivers a frame nor counts a bad one.
class FrameReader {
 public:
  using FrameSink = std::function<void(const Frame&)>;

  explicit FrameReader(FrameSink sink);

  // Consumes bytes until all `n` are used or the frame limit is reached, and
  // returns how many were consumed. `now_ns` is taken after the read that
  // returned them; it only sets the silence deadline.
  std::size_t feed(const std::uint8_t* data, std::size_t n, std::int64_t now_ns);

  // Precondition: the line had nothing to read from the last feed() until
  // `now_ns` (a poll that timed out, a read that found nothing), with `now_ns`
  // taken before that look. Ends the frame in progress, or the discard, once
  // the last byte is at least kLineSilenceNs old.
  void idle(std::int64_t now_ns);

  // After this many frames feed() consumes nothing more; 0 means no limit.
  void set_frame_limit(std::uint64_t frames) { frame_limit_ = frames; }
  bool limit_reached() const { return frame_limit_ != 0 && counts_.frames >= frame_limit_; }

  // When idle() can first end the frame in progress (or the discard after a
  // bad lead byte); the caller polls no longer than this. Meaningless when
  // !waiting_for_silence().
  std::int64_t silence_deadline_ns() const { return last_byte_ns_ + kLineSilenceNs; }
  bool waiting_for_silence() const { return pending_ != 0 || discarding_; }

  std::size_t pending_bytes() const { return pending_; }
  bool discarding() const { return discarding_; }
  const FrameCounts& counts() const { return counts_; }

 private:
  void end_at_silence();

  FrameSink sink_;
  Frame buffer_{};
  std::size_t pending_ = 0;  // bytes of buffer_ in use; the first is kFrameLeadByte
  bool discarding_ = false;  // a bad lead byte was seen and no silence since
  std::int64_t last_byte_ns_ = 0;  // now_ns of the last feed() that brought bytes
  std::uint64_t frame_limit_ = 0;
  FrameCounts counts_;
};

}  // namespace morquill
