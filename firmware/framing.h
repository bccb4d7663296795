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
// - a gap (kGapUs with no byte) before a 0x00 that comes exactly one frame
//   after the previous gap marks that 0x00 as a lead;
// - on a line without gaps, the lead is 0x00 at the same place in every frame:
//   a set of the 505 places that have been 0x00 in every frame so far shrinks
//   to the lead's alone, and that place is taken when it holds 0x00 for the
//   kLeadSightings-th time, every other place having been seen at least once.
// In step, each boundary is checked: the byte after a frame must be 0x00. Where
// a frame began after a gap (or a silence), the gaps must stay at the
// boundaries: after such a frame with a gap inside, the next lead must come
// after a gap too, and a frame that follows such a frame without a gap must
// have none inside. Otherwise a gap inside a frame does not cut it (frames
// back to back may have a sender's hiccup in them).
// Frames are shown only in step; a frame whose boundaries are only a guess
// never is.
#pragma once

#include <stdint.h>

#include "wire.h"

namespace framing {

constexpr uint8_t kLeadByte = wire::kFrameLeadByte;
constexpr uint16_t kColumnBytes = wire::kFrameColumnBytes;
constexpr uint16_t kFrameBytes = wire::kFrameBytes;

// A quiet line for this long ends any frame (the driver's hosts pause between pictures).
constexpr uint32_t kSilenceUs = wire::kLineSilenceUs;
// A quiet line for this long is evidence of a boundary: far longer than the
// few byte times bytes of one write may lag on the way, shorter than the
// 6.2 ms between frames at 20 frames a second.
constexpr uint32_t kGapUs = 2000;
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
  // error: while a frame is in progress and this is not its last column byte,
  // stores it and returns true; otherwise returns false without reading
  // `data`, and the byte needs take().
  [[gnu::always_inline]] bool take_column(const volatile uint8_t& data) {
    const uint16_t filled = filled_;
    if (filled >= kColumnBytes - 1) return false;
    columns_[filled] = data;  // filled < kColumnBytes - 1: inside the buffer
    filled_ = static_cast<uint16_t>(filled + 1);
    return true;
  }

  // Any byte. `line_error`: the receiver saw a framing error in it (the frame
  // it belongs to is bad); `overrun`: a byte after it was lost (so is the step).
  void take(uint8_t byte, Before before, bool line_error, bool overrun);

  // kSilenceUs passed with no byte: whatever frame was in progress ends, and
  // the next byte is a lead.
  void silence() {
    mode_ = Mode::kAfterSilence;
    filled_ = kColumnBytes;
  }

  // A whole frame's 504 column bytes in wire order, waiting to be shown, or
  // null. Reception does not touch it until release().
  const uint8_t* ready() const { return ready_; }
  void release() { ready_ = nullptr; }

 private:
  enum class Mode : uint8_t {
    kAfterSilence,  // the next byte is a lead, or the frame is bad
    kInFrame,       // receiving a frame's column bytes
    kExpectLead,    // a frame has just ended; the next byte must be a lead
    kHunting,       // boundaries unknown: gathering evidence
  };
  // bytes_since_gap_ when no gap is near enough to count.
  static constexpr uint16_t kNoGap = 0xffff;
  static constexpr uint8_t kCandidateBytes = (kFrameBytes + 7) / 8;

  void start_frame(bool after_gap, bool line_error, bool overrun);
  void end_frame();
  // Hunting from the next byte on; `bytes_since_gap` is that byte's distance from the latest gap.
  void start_hunt(uint16_t bytes_since_gap);
  // `value_known`: the byte's value can count as evidence (no line error, not a refused lead).
  void hunt(uint8_t byte, Before before, bool value_known);

  // The small members first, within reach of the chip's short displacements.
  // The frame in progress: columns_[0, filled_) are its column bytes so far.
  // filled_ == kColumnBytes whenever no frame is in progress, so that
  // take_column() needs no other test. columns_ is never ready_.
  uint8_t* columns_;
  uint16_t filled_ = kColumnBytes;
  const uint8_t* volatile ready_ = nullptr;

  Mode mode_ = Mode::kHunting;
  // Of the frame in progress (or just ended): its lead came after a gap or a
  // silence, so did the lead of the frame in step before it, a byte inside it
  // came after a gap, a byte of it had a line error.
  bool lead_after_gap_ = false;
  bool previous_after_gap_ = false;
  bool gap_inside_ = false;
  bool bad_ = false;
  // Frame offset (0 the lead) of the latest byte after a gap in the frame, or kNoGap.
  uint16_t gap_offset_ = kNoGap;

  // Hunting. bytes_since_gap_: bytes since the latest byte that came after a
  // gap (that byte is 0), kNoGap when none counts. The candidate set: bit p of
  // candidates_ (byte p / 8, bit p % 8, place_mask_ for place_) is set while
  // place p of the 505 has been 0x00 every time; place_ is the next byte's
  // place; passes_ counts whole rounds of the 505 places since the set was
  // last full. candidates_left_ == 0: the set is to be filled again.
  uint16_t bytes_since_gap_ = kNoGap;
  uint16_t candidates_left_ = 0;
  uint16_t place_ = 0;
  uint8_t place_mask_ = 1;
  uint8_t passes_ = 0;
  uint8_t candidates_[kCandidateBytes];

  uint8_t frames_[2][kColumnBytes];
};

}  // namespace framing
