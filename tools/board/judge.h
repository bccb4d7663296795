// The frame judge: from the frames the host declares on the line, the bytes
// that reach the chip's receiver, the data bytes that reach the controller
// and what the glass then holds, all in simulated nanoseconds, it decides
// which frames were shown and how late, which were missed with or without an
// excuse, and which pictures on the glass were never sent. No platform code.
//
// It judges only the frames whose every byte reached the receiver intact,
// and forgives the firmware a few frames after each damage it could not
// have foreseen (a start in the middle of a stream, a byte lost, inserted or
// corrupted on the line, bytes that are no frame).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "board_breach.h"
#include "display_controller.h"
#include "line.h"

namespace morquill::board {

// A byte on a line at `baud`, rounded down.
constexpr std::int64_t line_byte_ns(std::uint32_t baud) { return kLineBitsPerByte * 1'000'000'000LL / baud; }
// A byte and a whole frame on the line at its own rate.
inline constexpr std::int64_t kByteNs = line_byte_ns(kLineBaud);  // 86.8 us, rounded down
inline constexpr std::int64_t kFrameNs = std::int64_t{kFrameBytes} * kLineBitsPerByte * 1'000'000'000 / kLineBaud;
// A frame not shown this long after its end counts as never shown.
inline constexpr std::int64_t kGiveUpNs = 10'000'000;
// After a damage, this many of the frames that follow it need not be shown:
// the firmware is finding the frame boundaries again.
inline constexpr int kGraceFrames = 5;
// A picture never sent may reach the glass once per damage (and once more
// for each frame's worth of noise in a run of it), within this long of it:
// the damaged frame itself, shown at its (guessed) end, a frame's bytes
// later, with perhaps a gap shorter than the silence among them.
inline constexpr std::int64_t kDamagedPictureWindowNs = kFrameNs + kLineSilenceNs + kShowDeadlineNs;

// What a frame the host wrote carries.
enum class FrameContent : std::uint8_t {
  kPicture,   // a picture, to be shown
  kSigned,    // a picture with the settings frame's signature (and a bad check): shown after its check
  kSettings,  // a settings frame the firmware follows: never shown, the card may follow it
  kIgnored,   // a settings frame the firmware cannot follow: neither shown nor followed
};

// What became of a frame the host wrote.
struct FrameRecord {
  Ram ram{};                   // the picture the host meant, as display RAM
  std::int64_t first_ns = -1;  // its lead byte's stop bit on the line
  std::int64_t end_ns = -1;    // its last byte's stop bit; -1 until then
  std::int64_t shown_ns = -1;  // its last RAM byte in the controller; -1 if never shown
  std::uint32_t bytes = 0;     // of kFrameBytes written so far
  std::uint32_t arrived = 0;   // of them, brought to the chip by the line so far (lost ones too)
  bool abandoned = false;      // the host never finished it (a cut-short write)
  bool damaged = false;        // a line fault hit it, or the chip missed one of its bytes
  bool excused = false;        // within kGraceFrames after a damage
  FrameContent content = FrameContent::kPicture;
  bool whole() const { return end_ns >= 0 && !damaged && !abandoned; }
  std::int64_t latency_ns() const { return shown_ns - end_ns; }
};

struct ShownFrame {
  std::int64_t end_ns;    // the frame's last byte, at its stop bit
  std::int64_t shown_ns;  // its last RAM byte in the controller
  std::int64_t latency_ns() const { return shown_ns - end_ns; }
};

// The line as the bench saw it.
struct LineCounts {
  std::uint64_t frames = 0;       // frames the host wrote in full
  std::uint64_t whole = 0;        // of them, received whole by the chip
  std::uint64_t damaged = 0;      // hit by a line fault or missed in part by the chip
  std::uint64_t abandoned = 0;    // frames the host began and never finished
  std::uint64_t noise_bytes = 0;  // bytes that belong to no frame
  std::uint64_t lost_bytes = 0;   // bytes the chip's receiver never took (off, or a line fault)
  std::uint64_t damages = 0;      // damage episodes: starts mid-stream, line faults, runs of noise
  std::uint64_t settings = 0;     // of the whole frames, settings frames (followed or ignored), which are never shown
};

// What became of a byte on the line at its stop bit.
enum class ByteFate : std::uint8_t {
  kTaken,        // into the receive buffer
  kLostOnLine,   // a line fault: it never reached the chip
  kReceiverOff,  // the receiver was off at its start bit (the firmware not yet started)
  kOverrun,      // the receive buffer was full
};

// One byte as it reaches the chip.
struct ArrivedByte {
  std::int32_t frame = -1;  // the frame_begun() index it belongs to, or -1: no frame's byte
  bool damaged = false;     // a line fault made or changed it
  bool inserted = false;    // not the host's: counts for no frame's length
  ByteFate fate = ByteFate::kTaken;
};

class FrameJudge {
 public:
  // Breaches go to `breaches`, which must outlive the judge.
  explicit FrameJudge(BreachLog& breaches) : breaches_(breaches) {}

  // The host's side, when it writes: a frame begins (its index for the
  // bytes of it), each of its bytes, and either the picture it carries once
  // all kFrameBytes are written or the host giving it up short.
  std::int32_t frame_begun();
  void frame_byte_written(std::int32_t frame) { ++frames_[static_cast<std::size_t>(frame)].bytes; }
  void frame_written(std::int32_t frame, const Ram& ram, FrameContent content = FrameContent::kPicture) {
    frames_[static_cast<std::size_t>(frame)].ram = ram;
    frames_[static_cast<std::size_t>(frame)].content = content;
  }
  // The bytes already written stay on the line as noise; the chip cannot
  // tell them from a frame's start.
  void frame_abandoned(std::int32_t frame, std::int64_t now_ns);

  // The chip's side: a byte at its stop bit, a data byte shifted into the
  // controller (`stored`: the controller took it into RAM), and the glass
  // once the controller's input has settled (null while it shows no RAM;
  // `turned`: the board turns pictures upside down, so a frame's RAM is its
  // picture turned).
  void byte_arrived(const ArrivedByte& byte, std::int64_t now_ns);
  void data_shifted(bool stored, std::int64_t now_ns);
  void glass_settled(const Ram* ram, std::int64_t now_ns, bool turned = false);
  // The firmware has a card (FirmwareSize::has_card); without one, every
  // picture no frame had counts as never sent.
  void firmware_has_card(bool has_card) { has_card_ = has_card; }
  // The firmware starts: the card may show until the first frame is.
  void firmware_started() { card_may_show_ = has_card_; }
  // Frames that ended more than kGiveUpNs before `now_ns` and are still not shown are missed.
  void time_passes(std::int64_t now_ns);

  // Every frame the host declared, in order.
  const std::vector<FrameRecord>& frames() const { return frames_; }
  const std::vector<ShownFrame>& shown() const { return shown_; }
  const LineCounts& line_counts() const { return counts_; }
  // Whole frames never shown: those without an excuse are also breaches.
  std::uint64_t frames_missed() const { return missed_; }
  std::uint64_t frames_excused() const { return excused_missed_; }
  // Pictures that reached the glass though no frame had them.
  std::uint64_t never_sent_pictures() const { return never_sent_; }
  // Of the pictures no frame had, those the card excuses: at the firmware's
  // start before the first frame shown, and after a settings frame before
  // the next picture shown.
  std::uint64_t cards() const { return cards_; }

 private:
  // A line fault or noise may put one picture never sent on the glass;
  // bytes the receiver missed while off (the firmware starting mid-stream)
  // excuse frames but no picture. A run of bytes of one kind is one damage.
  enum class DamageKind : std::uint8_t { kNone, kLine, kReceiverOff };
  struct Damage {
    std::int64_t from_ns;
    std::int64_t to_ns;
    // Pictures never sent it may yet put on the glass: one, and one more for
    // each frame's worth of noise in it (the chip cannot tell noise that
    // looks like a frame from one); none for a start mid-stream.
    int pictures_left;
    std::uint64_t bytes = 1;
  };
  struct Awaiting {
    std::size_t frame;
    std::uint64_t data_bytes_at_end;  // data bytes shifted into the controller by the frame's end
  };

  void damage(DamageKind kind, std::int64_t now_ns);
  void frame_byte_arrived(const ArrivedByte& byte, bool taken, std::int64_t now_ns);
  void miss(std::size_t frame, std::int64_t now_ns);

  BreachLog& breaches_;
  std::vector<FrameRecord> frames_;
  std::deque<Awaiting> awaiting_;       // whole frames not yet shown, oldest first
  std::vector<ShownFrame> shown_;
  std::vector<Damage> damages_;
  int grace_left_ = 0;
  DamageKind last_damage_ = DamageKind::kNone;  // of the byte that arrived last
  LineCounts counts_;
  std::uint64_t missed_ = 0;
  std::uint64_t excused_missed_ = 0;
  std::uint64_t never_sent_ = 0;
  std::uint64_t cards_ = 0;
  bool has_card_ = false;
  bool card_may_show_ = false;
  std::uint64_t data_bytes_ = 0;
  std::int64_t last_data_ns_ = 0;
  Ram judged_ram_{};  // the glass at the last judgement
  bool judged_once_ = false;
};

}  // namespace morquill::board
