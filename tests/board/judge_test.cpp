// The frame judge on its own, natively, with a clock of the test's: which
// frames it counts shown, late, missed or excused, and which pictures on the
// glass it counts never sent, at the edges of its limits; and the breaches'
// texts that quote those limits.
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "judge.h"

namespace morquill::board {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kUs = 1'000;
// The firmware's SPI writes a RAM byte every microsecond or two; the glass
// is judged once its input has been quiet a while.
constexpr std::int64_t kRamByteNs = kUs;
constexpr std::int64_t kQuietNs = 100 * kUs;

Ram picture(int n) {
  Ram ram;
  for (std::size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<std::uint8_t>((n * 37 + static_cast<int>(i)) | 1);
  return ram;
}
const Ram kBlank{};

// Bytes of a frame [from, to) that meet a fate other than arriving intact.
struct Hit {
  int from = 0;
  int to = 0;
  ByteFate fate = ByteFate::kTaken;
  bool damaged = false;
};

// The line, the receiver and the controller as the judge hears of them.
class Bench {
 public:
  // The host writes a whole frame, and its bytes arrive back to back from
  // now. Returns its end (its last stop bit).
  std::int64_t send(const Ram& ram, Hit hit = {}) {
    const std::int32_t frame = judge.frame_begun();
    for (std::uint32_t i = 0; i < kFrameBytes; ++i) judge.frame_byte_written(frame);
    judge.frame_written(frame, ram);
    for (int i = 0; i < static_cast<int>(kFrameBytes); ++i) {
      const bool hit_here = i >= hit.from && i < hit.to;
      arrive({frame, hit_here && hit.damaged, false, hit_here ? hit.fate : ByteFate::kTaken});
    }
    return now;
  }
  // The host begins a frame and gives it up after `bytes`, which then arrive.
  void abandon(int bytes) {
    const std::int32_t frame = judge.frame_begun();
    for (int i = 0; i < bytes; ++i) judge.frame_byte_written(frame);
    judge.frame_abandoned(frame, now);
    for (int i = 0; i < bytes; ++i) arrive({frame, false, false, ByteFate::kTaken});
  }
  // Bytes of no frame.
  void noise(int bytes) {
    for (int i = 0; i < bytes; ++i) arrive({-1, false, false, ByteFate::kTaken});
  }
  // The firmware writes a whole RAM, its last byte `after_ns` from now;
  // once the SPI is quiet the glass shows `ram`, or (not `lit`) no RAM at all.
  void show(const Ram& ram, std::int64_t after_ns = kMs, bool lit = true) {
    now += after_ns - (kRamBytes - 1) * kRamByteNs;
    write(kRamBytes, true);
    judge.glass_settled(lit ? &ram : nullptr, now);
  }
  // Data bytes for the controller, which it takes into RAM if `stored`
  // (not while it is not selected, say); then the glass settles on `ram`.
  void rewrite(const Ram& ram, int bytes, bool stored) {
    write(bytes, stored);
    judge.glass_settled(&ram, now);
  }
  void wait(std::int64_t ns) {
    now += ns;
    judge.time_passes(now);
  }

  BreachLog breaches;
  FrameJudge judge{breaches};
  std::int64_t now = 0;

 private:
  void write(int bytes, bool stored) {
    for (int i = 0; i < bytes; ++i) {
      if (i > 0) now += kRamByteNs;
      judge.data_shifted(stored, now);
    }
    now += kQuietNs;
  }
  void arrive(const ArrivedByte& byte) {
    now += kByteNs;
    judge.byte_arrived(byte, now);
  }
};

struct Case {
  const char* name;
  void (*run)(Bench&);
  std::uint64_t shown, missed, excused, never_sent;
  std::vector<BoardBreach> breaches;
  std::int64_t first_latency_ns = -1;  // of the first frame shown; -1: not checked
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const Case kCases[] = {
    // When a frame counts as shown, and how late.
    {"shown 1 ms after its end", [](Bench& b) { b.send(picture(1)); b.show(picture(1), kMs); }, 1, 0, 0, 0, {}, kMs},
    {"shown at the deadline", [](Bench& b) { b.send(picture(1)); b.show(picture(1), kShowDeadlineNs); },
     1, 0, 0, 0, {}, kShowDeadlineNs},
    {"shown 1 ns after the deadline", [](Bench& b) { b.send(picture(1)); b.show(picture(1), kShowDeadlineNs + 1); },
     1, 0, 0, 0, {BoardBreach::kFrameLate}, kShowDeadlineNs + 1},
    {"written while the glass shows no RAM",
     [](Bench& b) {
       b.send(picture(1));
       b.show(picture(1), kMs, false);
       b.wait(kGiveUpNs + 1);
     },
     0, 1, 0, 0, {BoardBreach::kFrameNotShown}},
    {"not yet given up at the give-up time", [](Bench& b) { b.send(picture(1)); b.wait(kGiveUpNs); },
     0, 0, 0, 0, {}},
    {"never shown", [](Bench& b) { b.send(picture(1)); b.wait(kGiveUpNs + 1); },
     0, 1, 0, 0, {BoardBreach::kFrameNotShown}},
    {"a later frame shown first",
     [](Bench& b) { b.send(picture(1)); b.send(picture(2)); b.show(picture(2)); },
     1, 1, 0, 0, {BoardBreach::kFrameNotShown}},
    // The picture already on the glass counts only once a whole RAM has
    // gone into the controller after the frame's end.
    {"a repeated picture written again but for one byte",
     [](Bench& b) {
       b.send(picture(1));
       b.show(picture(1));
       b.send(picture(1));
       b.rewrite(picture(1), kRamBytes - 1, true);
       b.wait(kGiveUpNs + 1);
     },
     1, 1, 0, 0, {BoardBreach::kFrameNotShown}},
    {"a repeated picture written again while the controller took none of it",
     [](Bench& b) {
       b.send(picture(1));
       b.show(picture(1));
       b.send(picture(1));
       b.rewrite(picture(1), kRamBytes, false);
       b.wait(kGiveUpNs + 1);
     },
     1, 1, 0, 0, {BoardBreach::kFrameNotShown}},
    {"a repeated picture written again",
     [](Bench& b) {
       b.send(picture(1));
       b.show(picture(1));
       b.send(picture(1));
       b.rewrite(picture(1), kRamBytes, true);
     },
     2, 0, 0, 0, {}},

    // What a damage excuses.
    {"noise excuses the next frames, and no more",
     [](Bench& b) {
       b.noise(3);
       for (int i = 0; i <= kGraceFrames; ++i) b.send(picture(i));
       b.wait(kGiveUpNs + 1);
     },
     0, 1, kGraceFrames, 0, {BoardBreach::kFrameNotShown}},
    {"a damaged frame is not judged, the next one excused",
     [](Bench& b) {
       b.send(picture(1), {100, 101, ByteFate::kTaken, true});
       b.send(picture(2));
       b.wait(kGiveUpNs + 1);
     },
     0, 0, 1, 0, {}},
    {"a byte lost on the line excuses the next frame",
     [](Bench& b) {
       b.send(picture(1), {100, 101, ByteFate::kLostOnLine, true});
       b.send(picture(2));
       b.wait(kGiveUpNs + 1);
     },
     0, 0, 1, 0, {}},
    {"an overrun is the firmware's: it excuses nothing",
     [](Bench& b) {
       b.send(picture(1), {100, 101, ByteFate::kOverrun, false});
       b.send(picture(2));
       b.wait(kGiveUpNs + 1);
     },
     0, 1, 0, 0, {BoardBreach::kFrameNotShown}},
    {"an abandoned frame is noise",
     [](Bench& b) {
       b.abandon(100);
       b.send(picture(2));
       b.wait(kGiveUpNs + 1);
     },
     0, 0, 1, 0, {}},
    {"a start mid-stream excuses the next frame",
     [](Bench& b) {
       b.send(picture(1), {0, 200, ByteFate::kReceiverOff, false});
       b.send(picture(2));
       b.wait(kGiveUpNs + 1);
     },
     0, 0, 1, 0, {}},

    // Pictures never sent.
    {"a start mid-stream excuses no picture",
     [](Bench& b) {
       b.send(picture(1), {0, 200, ByteFate::kReceiverOff, false});
       b.show(picture(9));
     },
     0, 0, 0, 1, {BoardBreach::kStrayPicture}},
    {"a picture never sent, no damage", [](Bench& b) { b.show(picture(9)); }, 0, 0, 0, 1, {BoardBreach::kStrayPicture}},
    {"a picture never sent within its window after noise",
     [](Bench& b) {
       b.noise(10);
       b.wait(kDamagedPictureWindowNs - kMs - kQuietNs);
       b.show(picture(9));
     },
     0, 0, 0, 1, {}},
    {"a picture never sent after its window",
     [](Bench& b) {
       b.noise(10);
       b.wait(kDamagedPictureWindowNs);
       b.show(picture(9));
     },
     0, 0, 0, 1, {BoardBreach::kStrayPicture}},
    {"a second picture never sent after one damage",
     [](Bench& b) {
       b.noise(10);
       b.show(picture(8));
       b.show(picture(9));
     },
     0, 0, 0, 2, {BoardBreach::kStrayPicture}},
    {"a frame's worth of noise excuses one picture more",
     [](Bench& b) {
       b.noise(static_cast<int>(kFrameBytes));
       b.show(picture(8));
       b.show(picture(9));
     },
     0, 0, 0, 2, {}},
    {"the same stray twice counts once",
     [](Bench& b) {
       b.show(picture(9));
       b.show(picture(9));
     },
     0, 0, 0, 1, {BoardBreach::kStrayPicture}},
    {"a damaged frame's picture is sent, not stray",
     [](Bench& b) {
       b.send(picture(1), {100, 101, ByteFate::kTaken, true});
       b.show(picture(1));
     },
     0, 0, 0, 0, {}},
    {"blank RAM is no picture", [](Bench& b) { b.show(kBlank); }, 0, 0, 0, 0, {}},
};

class Judge : public testing::TestWithParam<Case> {};

TEST_P(Judge, Decides) {
  const Case& c = GetParam();
  Bench bench;
  c.run(bench);
  const FrameJudge& judge = bench.judge;
  EXPECT_EQ(judge.shown().size(), c.shown);
  EXPECT_EQ(judge.frames_missed(), c.missed);
  EXPECT_EQ(judge.frames_excused(), c.excused);
  EXPECT_EQ(judge.never_sent_pictures(), c.never_sent);
  std::vector<BoardBreach> got;
  for (const BoardBreachRecord& r : bench.breaches.records()) got.push_back(r.breach);
  EXPECT_EQ(got, c.breaches);
  if (c.first_latency_ns >= 0 && !judge.shown().empty()) {
    EXPECT_EQ(judge.shown()[0].latency_ns(), c.first_latency_ns);
  }
}

INSTANTIATE_TEST_SUITE_P(Events, Judge, testing::ValuesIn(kCases), [](const testing::TestParamInfo<Case>& param) {
  std::string name;
  for (const char* p = param.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// The line's counts over a mix of what can befall frames and bytes.
TEST(JudgeCounts, CountsFramesBytesAndDamages) {
  Bench b;
  b.send(picture(1));                                         // whole
  b.send(picture(2), {10, 11, ByteFate::kLostOnLine, true});  // damaged (a damage): one byte lost
  b.noise(3);                                                 // a damage, after intact bytes
  b.abandon(7);                                               // 7 bytes of noise more, in the same run: no new damage
  b.send(picture(3), {0, 5, ByteFate::kReceiverOff, false});  // damaged: a start mid-stream, a damage of its own kind
  const LineCounts& n = b.judge.line_counts();
  EXPECT_EQ(n.frames, 3u);
  EXPECT_EQ(n.whole, 1u);
  EXPECT_EQ(n.damaged, 2u);
  EXPECT_EQ(n.abandoned, 1u);
  EXPECT_EQ(n.noise_bytes, 10u);
  EXPECT_EQ(n.lost_bytes, 6u);
  EXPECT_EQ(n.damages, 3u);
}

// The texts that quote a limit, as a person reads them: made from the
// constants, they must still come out in the unit a person would use.
TEST(BreachTexts, QuoteTheirLimitsInPlainUnits) {
  const struct {
    const char* text;
    const char* expected;
  } kTexts[] = {
      {breach_name(BoardBreach::kOverrun), "receiver overrun (2-byte buffer full)"},
      {breach_name(BoardBreach::kBaudRate), "UART rate outside the receiver's tolerance of 115200 baud"},
      {breach_name(BoardBreach::kFrameFormat), "UART not set to 8N1"},
      {breach_name(BoardBreach::kStartUpLate), "controller not started within 200 ms of the firmware's start"},
      {breach_name(BoardBreach::kFrameLate), "frame shown more than 2 ms after its last byte"},
      {breach_name(Breach::kShortReset), "reset pulse shorter than 100 ns"},
      {breach_name(Breach::kClockTooFast), "SCLK above 4 MHz"},
  };
  for (const auto& t : kTexts) EXPECT_STREQ(t.text, t.expected);
}

}  // namespace
}  // namespace morquill::board
