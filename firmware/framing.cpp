// The receiver's decisions: in step, checking each boundary and weighing each
// gap; in doubt, showing nothing new; hunting, from gaps and from the place of
// the lead byte.
#include "framing.h"

namespace framing {

Receiver::Receiver() : columns_(frames_[0]) {}

void Receiver::take(uint8_t byte, Before before, bool line_error, bool overrun) {
  step(byte, before, line_error);
  // The byte after this one was lost on the chip: it still had its place on
  // the line, so it is counted there, as a byte of unknown value.
  if (overrun) step(kLeadByte, Before::kNothing, true);
}

void Receiver::step(uint8_t byte, Before before, bool line_error) {
  const bool after_gap = before == Before::kGap;
  switch (mode_) {
    case Mode::kInFrame: {
      const uint16_t place = static_cast<uint16_t>(filled_ + 1);
      if (after_gap) {
        if (place == rival_ && byte == kLeadByte && !line_error) {
          // A second gap at the same place of its frame: frames begin here.
          start_frame(true, false);
          return;
        }
        gap_in_step(place);
      }
      if (line_error) {
        bad_ = true;
        if (neighbours_blank_) doubt();
      } else if (doubt_ && candidates_left_ != 0) {
        sight(byte, place);
      }
      columns_[filled_++] = byte;
      if (filled_ == kColumnBytes) end_frame();
      return;
    }
    case Mode::kExpectLead:
      // A byte with a line error may have been the lead: its frame is bad, the
      // count still holds.
      if (byte == kLeadByte || line_error) {
        if (line_error && neighbours_blank_) doubt();
        // Without a gap while a gap elsewhere still disagrees with the step.
        if (!after_gap && rival_ != kNoGap) doubt();
        start_frame(after_gap, line_error);
        return;
      }
      start_hunt(gap_place_ == kNoGap ? kNoGap : static_cast<uint16_t>((kFrameBytes - gap_place_) % kFrameBytes));
      // This byte is not a lead where one belonged: that place proves nothing.
      hunt(byte, before, false);
      return;
    case Mode::kAfterSilence:
      if (byte == kLeadByte || line_error) {
        start_frame(true, line_error);
        return;
      }
      start_hunt(kNoGap);
      hunt(byte, Before::kGap, true);
      return;
    case Mode::kHunting:
      hunt(byte, before, !line_error);
      return;
  }
}

void Receiver::gap_in_step(uint16_t place) {
  gap_place_ = place;
  rival_ = place;
  // A frame that began at a gap or a silence keeps its step: its lead was
  // where the count said, so this is a sender's hiccup, and the next lead
  // shows whether it was.
  if (!lead_after_gap_) doubt();
}

void Receiver::doubt() {
  if (!doubt_) candidates_left_ = 0;  // the set fills at the next lead
  doubt_ = true;
}

void Receiver::confirm() {
  doubt_ = false;
  rival_ = kNoGap;
  neighbours_blank_ = true;
}

void Receiver::start_frame(bool after_gap, bool line_error) {
  if (mode_ != Mode::kExpectLead) {
    // Found afresh: no step before it to doubt or to rival.
    doubt_ = false;
    rival_ = kNoGap;
    neighbours_blank_ = true;
  }
  if (after_gap) {
    gap_place_ = 0;
    confirm();
  } else if (doubt_) {
    // Every place but the lead's held something other than 0x00 in the
    // frames since the doubt began: the step is the only one the bytes allow.
    if (candidates_left_ == 1) {
      confirm();
    } else if (candidates_left_ == 0) {
      fill_candidates();
    }
  }
  mode_ = Mode::kInFrame;
  filled_ = 0;
  lead_after_gap_ = after_gap;
  bad_ = line_error;
}

void Receiver::end_frame() {
  mode_ = Mode::kExpectLead;
  if (bad_) return;
  if (columns_[0] != kLeadByte || columns_[kColumnBytes - 1] != kLeadByte) neighbours_blank_ = false;
  // The writer needs about 1.1 ms of the 44 ms a frame takes to arrive, so it
  // is free by now; were it not, this frame would be dropped.
  if (doubt_ || ready_) return;
  ready_ = columns_;
  columns_ = columns_ == frames_[0] ? frames_[1] : frames_[0];
}

void Receiver::start_hunt(uint16_t gap_phase) {
  mode_ = Mode::kHunting;
  filled_ = kColumnBytes;
  doubt_ = false;
  gap_phase_ = gap_phase;
  candidates_left_ = 0;
}

void Receiver::fill_candidates() {
  for (uint8_t& bits : candidates_) bits = 0xff;
  candidates_[kCandidateBytes - 1] = static_cast<uint8_t>((1u << (kFrameBytes % 8)) - 1);  // places 0 to 504 only
  candidates_left_ = kFrameBytes;
}

bool Receiver::sight(uint8_t byte, uint16_t place) {
  uint8_t& bits = candidates_[place >> 3];
  const uint8_t mask = static_cast<uint8_t>(1u << (place & 7));
  if (!(bits & mask)) return false;
  if (byte == kLeadByte) return true;
  bits = static_cast<uint8_t>(bits & ~mask);
  --candidates_left_;
  return false;
}

void Receiver::hunt(uint8_t byte, Before before, bool value_known) {
  if (before == Before::kGap) {
    if (value_known && byte == kLeadByte && gap_phase_ == 0) {
      // Two gaps a whole number of frames apart, and a lead after the second.
      start_frame(true, false);
      return;
    }
    gap_phase_ = 0;
    // Bytes before a gap may be no frames at all (noise, a cut-short write):
    // the places count afresh from it, this byte in place 0.
    candidates_left_ = 0;
  }

  if (candidates_left_ == 0) {
    // Every place a candidate again, this byte in place 0. The set empties
    // when no place held 0x00 in every frame: a byte was lost or inserted, or
    // these bytes are no frames.
    fill_candidates();
    place_ = 0;
    passes_ = 0;
  }
  // The only place that was 0x00 in every frame, now for the kLeadSightings-th time.
  if (value_known && sight(byte, place_) && candidates_left_ == 1 && passes_ >= kLeadSightings - 1) {
    start_frame(before == Before::kGap, false);
    return;
  }

  if (gap_phase_ != kNoGap && ++gap_phase_ == kFrameBytes) gap_phase_ = 0;
  if (++place_ == kFrameBytes) {
    place_ = 0;
    if (passes_ < kLeadSightings - 1) ++passes_;
  }
}

}  // namespace framing
