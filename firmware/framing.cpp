// The receiver's decisions: in step, checking each boundary; hunting, from gaps
// and from the place of the lead byte.
#include "framing.h"

namespace framing {

Receiver::Receiver() : columns_(frames_[0]) {}

void Receiver::take(uint8_t byte, Before before, bool line_error, bool overrun) {
  const bool after_gap = before == Before::kGap;
  switch (mode_) {
    case Mode::kInFrame: {
      const uint16_t offset = static_cast<uint16_t>(filled_ + 1);
      if (after_gap) {
        if (!lead_after_gap_ && previous_after_gap_) {
          // A frame began without a gap after one that began after a gap, and
          // has one inside: the gaps still fall where frames begin, so this
          // frame's lead was a column byte.
          start_hunt(kNoGap);
          hunt(byte, before, !line_error);
          return;
        }
        // Otherwise a gap inside a frame does not cut it.
        gap_inside_ = true;
        gap_offset_ = offset;
      }
      if (filled_ < kColumnBytes) columns_[filled_++] = byte;
      if (line_error) bad_ = true;
      if (overrun) {
        start_hunt(kNoGap);
      } else if (filled_ == kColumnBytes) {
        end_frame();
      }
      return;
    }
    case Mode::kExpectLead:
      // A byte with a line error may have been the lead: its frame is bad, the
      // count still holds. After a frame that began after a gap and had one
      // inside, the next lead must come after a gap too: had a byte gone
      // missing, that inner gap was the boundary.
      if ((byte == kLeadByte || line_error) && (after_gap || !(gap_inside_ && lead_after_gap_))) {
        start_frame(after_gap, line_error, overrun);
        return;
      }
      start_hunt(gap_offset_ == kNoGap ? kNoGap : static_cast<uint16_t>(kFrameBytes - gap_offset_));
      // This byte is not a lead where one belonged: that place proves nothing.
      hunt(byte, before, false);
      return;
    case Mode::kAfterSilence:
      if (byte == kLeadByte || line_error) {
        start_frame(true, line_error, overrun);
        return;
      }
      start_hunt(kNoGap);
      hunt(byte, Before::kGap, true);
      return;
    case Mode::kHunting:
      hunt(byte, before, !line_error);
      if (overrun) start_hunt(kNoGap);
      return;
  }
}

void Receiver::start_frame(bool after_gap, bool line_error, bool overrun) {
  if (overrun) {
    // The byte after this lead is lost: the count would be one off.
    start_hunt(kNoGap);
    return;
  }
  // A frame found by hunting has no frame in step before it.
  previous_after_gap_ = mode_ == Mode::kExpectLead && lead_after_gap_;
  mode_ = Mode::kInFrame;
  filled_ = 0;
  lead_after_gap_ = after_gap;
  gap_inside_ = false;
  bad_ = line_error;
  gap_offset_ = after_gap ? 0 : kNoGap;
}

void Receiver::end_frame() {
  mode_ = Mode::kExpectLead;
  // The writer needs about 1.1 ms of the 44 ms a frame takes to arrive, so it
  // is free by now; were it not, this frame would be dropped.
  if (bad_ || ready_) return;
  ready_ = columns_;
  columns_ = columns_ == frames_[0] ? frames_[1] : frames_[0];
}

void Receiver::start_hunt(uint16_t bytes_since_gap) {
  mode_ = Mode::kHunting;
  filled_ = kColumnBytes;
  bytes_since_gap_ = bytes_since_gap;
  candidates_left_ = 0;
}

void Receiver::hunt(uint8_t byte, Before before, bool value_known) {
  if (before == Before::kGap) {
    if (value_known && byte == kLeadByte && bytes_since_gap_ == kFrameBytes) {
      // Two gaps exactly a frame apart, and a lead after the second.
      start_frame(true, false, false);
      return;
    }
    bytes_since_gap_ = 0;
  }

  if (candidates_left_ == 0) {
    // Every place a candidate again, this byte in place 0. The set empties
    // when no place held 0x00 in every frame: a byte was lost or inserted, or
    // these bytes are no frames.
    for (uint8_t& bits : candidates_) bits = 0xff;
    candidates_[kCandidateBytes - 1] = static_cast<uint8_t>((1u << (kFrameBytes % 8)) - 1);  // places 0 to 504 only
    candidates_left_ = kFrameBytes;
    place_ = 0;
    place_mask_ = 1;
    passes_ = 0;
  }
  uint8_t& bits = candidates_[place_ >> 3];
  if (value_known && (bits & place_mask_)) {
    if (byte != kLeadByte) {
      bits = static_cast<uint8_t>(bits & ~place_mask_);
      --candidates_left_;
    } else if (candidates_left_ == 1 && passes_ >= kLeadSightings - 1) {
      // The only place that was 0x00 in every frame, now for the kLeadSightings-th time.
      start_frame(before == Before::kGap, false, false);
      return;
    }
  }

  if (bytes_since_gap_ != kNoGap) {
    // Farther than a frame from a gap, a gap no longer tells where frames begin.
    bytes_since_gap_ = bytes_since_gap_ < kFrameBytes ? static_cast<uint16_t>(bytes_since_gap_ + 1) : kNoGap;
  }
  place_mask_ = static_cast<uint8_t>(place_mask_ << 1);
  if (!place_mask_) place_mask_ = 1;
  if (++place_ == kFrameBytes) {
    place_ = 0;
    place_mask_ = 1;
    if (passes_ < kLeadSightings - 1) ++passes_;
  }
}

}  // namespace framing
