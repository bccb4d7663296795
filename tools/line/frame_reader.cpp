// Splits the byte stream from the serial line into whole display frames.
#include "frame_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace morquill {

// feed() gathers chunks in one buffer and hands it to the sink whenever it fills, so a frame may
// span several calls and one call may deliver several. A wrong first byte starts a discard
// instead. Only idle(), through end_at_silence(), ends that discard or gives up a partial frame.
FrameReader::FrameReader(FrameSink sink) : sink_(std::move(sink)) {}

void FrameReader::end_at_silence() {
  if (pending_ != 0) {
    ++counts_.partial;
    counts_.dropped_bytes += pending_;
    pending_ = 0;
  }
  discarding_ = false;
}

void FrameReader::idle(std::int64_t now_ns) {
  if (waiting_for_silence() && now_ns - last_byte_ns_ >= kLineSilenceNs) end_at_silence();
}

std::size_t FrameReader::feed(const std::uint8_t* data, std::size_t n, std::int64_t now_ns) {
  if (n == 0 || limit_reached()) return 0;
  last_byte_ns_ = now_ns;

  std::size_t used = 0;
  while (used < n && !limit_reached()) {
    if (discarding_) {
      // Nothing in this chunk can end the discard: only silence does.
      counts_.dropped_bytes += n - used;
      used = n;
      break;
    }
    if (pending_ == 0 && data[used] != kFrameLeadByte) {
      ++counts_.bad;
      discarding_ = true;
      // No byte is used up here; the next pass drops this one with the rest of the chunk.
      continue;
    }
    const std::size_t take = std::min(n - used, kFrameBytes - pending_);
    std::memcpy(buffer_.data() + pending_, data + used, take);
    pending_ += take;
    used += take;
    if (pending_ == kFrameBytes) {
      pending_ = 0;
      ++counts_.frames;
      // The sink gets buffer_ itself, which the next frame overwrites.
      if (sink_) sink_(buffer_);
    }
  }
  counts_.bytes += used;
  return used;
}

}  // namespace morquill
