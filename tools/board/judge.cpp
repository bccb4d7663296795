// The frame judge: which frames were shown, missed or excused, and which pictures were never sent.
#include "judge.h"

#include <algorithm>

namespace morquill::board {

std::int32_t FrameJudge::frame_begun() {
  frames_.emplace_back();
  return static_cast<std::int32_t>(frames_.size() - 1);
}

void FrameJudge::frame_abandoned(std::int32_t frame, std::int64_t now_ns) {
  frames_[static_cast<std::size_t>(frame)].abandoned = true;
  ++counts_.abandoned;
  damage(DamageKind::kLine, now_ns);
}

void FrameJudge::damage(DamageKind kind, std::int64_t now_ns) {
  if (last_damage_ == kind && !damages_.empty()) {
    Damage& d = damages_.back();
    d.to_ns = now_ns;
    if (kind == DamageKind::kLine && ++d.bytes % kFrameBytes == 0) ++d.pictures_left;
  } else {
    damages_.push_back({now_ns, now_ns, kind == DamageKind::kLine ? 1 : 0});
    ++counts_.damages;
  }
  last_damage_ = kind;
  grace_left_ = kGraceFrames;
}

void FrameJudge::byte_arrived(const ArrivedByte& byte, std::int64_t now_ns) {
  const bool noise = byte.frame < 0 || frames_[static_cast<std::size_t>(byte.frame)].abandoned;
  if (byte.damaged || noise) {
    if (noise) ++counts_.noise_bytes;
    damage(DamageKind::kLine, now_ns);
  }
  const bool intact = !byte.damaged && !noise;
  switch (byte.fate) {
    case ByteFate::kLostOnLine: break;
    case ByteFate::kReceiverOff:
      if (intact) damage(DamageKind::kReceiverOff, now_ns);
      break;
    case ByteFate::kOverrun:
    case ByteFate::kTaken:
      // Taken or not, the receiver was there to take it: no start mid-stream.
      if (intact) last_damage_ = DamageKind::kNone;
      break;
  }
  const bool taken = byte.fate == ByteFate::kTaken;
  if (!taken) ++counts_.lost_bytes;
  frame_byte_arrived(byte, taken, now_ns);
}

// A frame is complete once its last byte has arrived: whole if the chip took
// every byte of it as the host wrote it.
void FrameJudge::frame_byte_arrived(const ArrivedByte& byte, bool taken, std::int64_t now_ns) {
  if (byte.frame < 0) return;
  const auto index = static_cast<std::size_t>(byte.frame);
  FrameRecord& f = frames_[index];
  if (f.first_ns < 0) {
    f.first_ns = now_ns;
    if (grace_left_ > 0) {
      f.excused = true;
      --grace_left_;
    }
  }
  if (!taken || byte.damaged) f.damaged = true;
  if (byte.inserted || ++f.arrived != kFrameBytes) return;
  f.end_ns = now_ns;
  ++counts_.frames;
  if (f.whole()) {
    ++counts_.whole;
    if (f.content == FrameContent::kPicture || f.content == FrameContent::kSigned) {
      awaiting_.push_back({index, data_bytes_});
    } else {
      ++counts_.settings;
      if (f.content == FrameContent::kSettings) card_may_show_ = has_card_;
    }
  } else if (f.damaged) {
    ++counts_.damaged;
  }
}

void FrameJudge::data_shifted(bool stored, std::int64_t now_ns) {
  if (stored) ++data_bytes_;
  last_data_ns_ = now_ns;
}

// What the glass holds now is a picture the user sees. It is a frame's,
// shown (once a whole RAM's worth of data has gone in since that frame
// ended); or one shown before; or blank RAM; or a picture never sent.
void FrameJudge::glass_settled(const Ram* ram, std::int64_t now_ns, bool turned) {
  time_passes(now_ns);
  if (!ram) return;
  const auto ram_of = [turned](const FrameRecord& f) { return turned ? turned_ram(f.ram) : f.ram; };
  for (std::size_t i = 0; i < awaiting_.size(); ++i) {
    const Awaiting& a = awaiting_[i];
    if (ram_of(frames_[a.frame]) != *ram || data_bytes_ - a.data_bytes_at_end < kRamBytes) continue;
    for (std::size_t j = 0; j < i; ++j) miss(awaiting_[j].frame, now_ns);
    FrameRecord& f = frames_[a.frame];
    f.shown_ns = last_data_ns_;
    shown_.push_back({f.end_ns, f.shown_ns});
    const std::int64_t deadline_ns = kShowDeadlineNs + (f.content == FrameContent::kSigned ? kSettingsCheckNs : 0);
    if (f.latency_ns() > deadline_ns) breaches_.record(BoardBreach::kFrameLate, now_ns);
    awaiting_.erase(awaiting_.begin(), awaiting_.begin() + static_cast<std::ptrdiff_t>(i + 1));
    judged_ram_ = *ram;
    judged_once_ = true;
    card_may_show_ = false;
    return;
  }
  if (judged_once_ && *ram == judged_ram_) return;
  judged_ram_ = *ram;
  judged_once_ = true;
  if (std::all_of(ram->begin(), ram->end(), [](std::uint8_t b) { return b == 0; })) return;
  // A frame's picture shown again, or shown although the bench could not
  // judge its frame (damaged, or given up on), is no stray.
  constexpr std::size_t kRecentFrames = 64;
  for (std::size_t k = frames_.size(); k-- > 0 && frames_.size() - k <= kRecentFrames;) {
    if (frames_[k].bytes == kFrameBytes && frames_[k].content != FrameContent::kSettings && frames_[k].content != FrameContent::kIgnored && ram_of(frames_[k]) == *ram) {
      return;
    }
  }
  if (card_may_show_) {
    ++cards_;
    return;
  }
  ++never_sent_;
  for (auto it = damages_.rbegin(); it != damages_.rend(); ++it) {
    if (it->pictures_left > 0 && now_ns >= it->from_ns && now_ns <= it->to_ns + kDamagedPictureWindowNs) {
      --it->pictures_left;
      return;
    }
  }
  breaches_.record(BoardBreach::kStrayPicture, now_ns);
}

void FrameJudge::miss(std::size_t frame, std::int64_t now_ns) {
  if (frames_[frame].excused) {
    ++excused_missed_;
  } else {
    ++missed_;
    breaches_.record(BoardBreach::kFrameNotShown, now_ns);
  }
}

void FrameJudge::time_passes(std::int64_t now_ns) {
  while (!awaiting_.empty() && now_ns - frames_[awaiting_.front().frame].end_ns > kGiveUpNs) {
    miss(awaiting_.front().frame, now_ns);
    awaiting_.pop_front();
  }
}

}  // namespace morquill::board
