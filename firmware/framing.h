// Where the frames on the line begin and end: the receiver's decisions, without
// any chip or time source, so that they also build and are tested natively.
//
// The frame's facts are wire.h's, which the host side includes too; how a
// frame is told from the line is this receiver's own.
//
// A frame is a lead byte 0x00 and 504 column bytes, any of which may be 0x00.
// The receiver is either in step (it knows where the next frame begins) or it
// hunts for the boundaries from evidence:
// - a silence (kSilenceUs with no byte) is a boundary, as on a quiet line;
// - a gap (kGapUs with no byte) before a 0x00 that comes a whole number of
//   frames after the previous gap marks that 0x00 as a lead (a host that
//   pauses between frames, if only once a second, leaves such gaps);
// - on a line without gaps, the lead is 0x00 at the same place in every frame:
//   a set of the 505 places that have been 0x00 in every frame so far shrinks
//   to the lead's alone, and that place is taken when it holds 0x00 for the
//   kLeadSightings-th time, every other place having been seen at least once.
// In step, each boundary is checked: the byte after a frame must be 0x00. A
// gap counts whatever found the step: at a lead it confirms the step; inside
// a frame it is a rival, and a later gap at the rival's place in its frame
// moves the step there. A gap inside a frame that began after a gap or a
// silence is a sender's hiccup for that frame, which is still shown; anywhere
// else the step is in doubt until a gap at a lead, or the set of places
// narrowed to the lead's alone, settles it. A framing error or an overrun
// keeps the count (an overrun's lost byte is counted in its place) but puts
// the step in doubt when the lead's neighbours have been 0x00 in every frame
// since the step was last confirmed: one byte more or less would then go
// unseen at the boundary check. In doubt nothing new is shown, so the glass
// keeps the last right picture rather than a shifted one. Frames are shown
// only in step and out of doubt; what no check can see, a byte lost or
// inserted on a line without gaps where the bytes beside the lead are blank,
// shows shifted until the next gap.
#pragma once

#include <stdint.h>

#include "wire.h"

namespace framing {

constexpr uint8_t kLeadByte = wire::kFrameLeadByte;
constexpr uint16_t kColumnBytes = wire::kFrameColumnBytes;
constexpr uint16_t kFrameBytes = wire::kFrameBytes;

// A quiet line for this long ends any frame (the driver's hosts pause between pictures).
constexpr uint32_t kSilenceUs = wire::kLineSilenceUs;
// A quiet line for this long before a byte's start bit is evidence of a
// boundary: well above the lag of the chip's own handling of the byte before
// (under two byte times, or the receiver would overrun), under the 0.6 ms
// between frames at 22.5 frames a second, so that a host at up to 22.5
// frames/s gives a hint with every frame.
constexpr uint32_t kGapUs = 250;
static_assert(kGapUs < kSilenceUs, "a gap is shorter than a silence");

// The last candidate place is trusted when it holds 0x00 for this many frames in a row.
constexpr uint8_t kLeadSightings = 2;

// What came before a byte on the line.
enum class Before : uint8_t {
  kNothing,  // less than a gap: the byte follows its predecessor
  kGap,      // a gap, shorter than a silence
};

class Receiver {
 public:
  Receiver();

  // The fast path, for a byte the caller knows came with no gap and no line
  // error, and only while !in_doubt(): while a frame is in progress and this
  // is not its last column byte, stores it and returns true; otherwise
  // returns false without reading `data`, and the byte needs take().
  [[gnu::always_inline]] bool take_column(const volatile uint8_t& data) {
    const uint16_t filled = filled_;
    if (filled >= kColumnBytes - 1) return false;
    columns_[filled] = data;  // filled < kColumnBytes - 1: inside the buffer
    filled_ = static_cast<uint16_t>(filled + 1);
    return true;
  }

  // In step but showing nothing new: every byte goes through take(), to the
  // set of places. Changes only in take() and silence().
  bool in_doubt() const { return doubt_; }

  // Any byte. `line_error`: the receiver saw a framing error in it (the frame
  // it belongs to is bad); `overrun`: the byte after it was lost.
  void take(uint8_t byte, Before before, bool line_error, bool overrun);

  // kSilenceUs passed with no byte: whatever frame was in progress ends, and
  // the next byte is a lead.
  void silence() {
    mode_ = Mode::kAfterSilence;
    filled_ = kColumnBytes;
    doubt_ = false;
    rival_ = kNoGap;
  }

  // A whole frame's 504 column bytes in wire order, waiting to be shown, or
  // null. Reception does not touch it until release().
  const uint8_t* ready() const { return ready_; }
  void release() { ready_ = nullptr; }
  // The ready frame's buffer, for a picture of the firmware's own in its
  // place (the card instead of a settings frame) until release().
  uint8_t* ready_to_overwrite() { return const_cast<uint8_t*>(ready_); }
  // A frame's buffer that reception leaves alone until its second frame:
  // for a picture of the firmware's own before reception starts.
  uint8_t* spare() { return frames_[1]; }

 private:
  enum class Mode : uint8_t {
    kAfterSilence,  // the next byte is a lead, or the frame is bad
    kInFrame,       // receiving a frame's column bytes
    kExpectLead,    // a frame has just ended; the next byte must be a lead
    kHunting,       // boundaries unknown: gathering evidence
  };
  // A place in the frame (0 the lead) or a distance from a gap, where none counts.
  static constexpr uint16_t kNoGap = 0xffff;
  static constexpr uint8_t kCandidateBytes = (kFrameBytes + 7) / 8;

  // take() for one byte on the line.
  void step(uint8_t byte, Before before, bool line_error);
  // `after_gap`: the lead came after a gap or a silence.
  void start_frame(bool after_gap, bool line_error);
  void end_frame();
  // A byte in step at `offset` (0 the lead) came after a gap.
  void gap_in_step(uint16_t offset);
  // Nothing new is shown until a gap at a lead or the set of places settles it.
  void doubt();
  // The step is as it was found: shown again, the rival gone.
  void confirm();
  // Hunting from the next byte on; `gap_phase` is that byte's distance from
  // the latest gap, in bytes modulo a frame, or kNoGap.
  void start_hunt(uint16_t gap_phase);
  // `value_known`: the byte's value can count as evidence (no line error, not a refused lead).
  void hunt(uint8_t byte, Before before, bool value_known);
  // The set of places, every one a candidate again.
  void fill_candidates();
  // `byte` seen at `place`: true if that place is still a candidate and holds 0x00.
  bool sight(uint8_t byte, uint16_t place);

  // The small members first, within reach of the chip's short displacements.
  // The frame in progress: columns_[0, filled_) are its column bytes so far.
  // filled_ == kColumnBytes whenever no frame is in progress, so that
  // take_column() needs no other test. columns_ is never ready_.
  uint8_t* columns_;
  uint16_t filled_ = kColumnBytes;
  const uint8_t* volatile ready_ = nullptr;

  Mode mode_ = Mode::kHunting;
  // Of the frame in progress (or just ended): its lead came after a gap or a
  // silence, a byte of it had a line error.
  bool lead_after_gap_ = false;
  bool bad_ = false;
  // In step: nothing new is shown (see doubt()).
  bool doubt_ = false;
  // In step: the bytes beside the lead (the last column byte of the frame
  // before and the first of this one) have been 0x00 in every frame since
  // the step was last confirmed.
  bool neighbours_blank_ = false;
  // In step: the place in the frame of the latest gap that was not at a lead, or kNoGap.
  uint16_t rival_ = kNoGap;
  // In step: the place in the frame of the latest byte that came after a gap, or kNoGap.
  uint16_t gap_place_ = kNoGap;

  // Hunting. gap_phase_: the next byte's distance from the latest byte that
  // came after a gap, in bytes modulo a frame, kNoGap when no gap was seen.
  // The candidate set: bit p of candidates_ (byte p / 8, bit p % 8) is set
  // while place p of the 505 has been 0x00 every time; place_ is the next byte's place; passes_ counts whole rounds
  // of the 505 places since the set was last full. candidates_left_ == 0:
  // the set is to be filled again. In doubt the same set, with place 0 the lead.
  uint16_t gap_phase_ = kNoGap;
  uint16_t candidates_left_ = 0;
  uint16_t place_ = 0;
  uint8_t passes_ = 0;
  uint8_t candidates_[kCandidateBytes];

  uint8_t frames_[2][kColumnBytes];
};

}  // namespace framing
