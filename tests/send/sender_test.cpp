// The run's schedule on a simulated clock: when each frame is handed to the
// driver, what a stop cuts short, and what the run counts as it goes.
#include "sender.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "patterns.h"
#include "picture_checksum.h"
#include "sequence.h"

namespace morquill {
namespace {

constexpr double kTolerance_s = 1e-9;

// Time passes only in waits and in the driver's calls.
class SimulatedPlatform final : public SendPlatform {
 public:
  std::vector<double> call_s;        // how long call i takes; 0 beyond
  std::vector<std::int64_t> notice_calls;  // calls (0 first) that raise a notice
  std::int64_t stop_in_call = 0;     // a stop is asked during this call (1 first); 0: never
  double stop_at_s = -1;             // a stop is asked at this time, also in a wait; < 0: never

  std::vector<double> sent_at_s;
  std::vector<std::uint64_t> frame_sums;  // each frame handed over, by its picture checksum
  std::vector<std::pair<std::int64_t, bool>> resources;
  std::vector<double> progress_at_s;

  double seconds() const override { return now_s_; }
  void wait_until(double deadline_s) override {
    if (stopped_ || deadline_s <= now_s_) return;
    if (stop_at_s >= 0 && stop_at_s < deadline_s) {
      now_s_ = std::max(now_s_, stop_at_s);
      stopped_ = true;
      return;
    }
    now_s_ = deadline_s;
  }
  bool stop_requested() const override { return stopped_; }
  bool hand_over(const PixelBlock& frame) override {
    const std::size_t call = sent_at_s.size();
    sent_at_s.push_back(now_s_);
    Fnv1a64 sum;
    sum.add_picture(frame.data());
    frame_sums.push_back(sum.value());
    if (call < call_s.size()) now_s_ += call_s[call];
    if (static_cast<std::int64_t>(call) + 1 == stop_in_call) stopped_ = true;
    for (const std::int64_t c : notice_calls) {
      if (c == static_cast<std::int64_t>(call)) return true;
    }
    return false;
  }
  void report_resources(std::int64_t frames, bool last) override { resources.emplace_back(frames, last); }
  void show_progress(std::int64_t, std::int64_t, double seconds) override { progress_at_s.push_back(seconds); }

 private:
  double now_s_ = 0;
  bool stopped_ = false;
};

// One item of a sequence: an animated pattern, or a picture of as many
// frames as it has delays (0: none of its own).
struct Part {
  const char* pattern = nullptr;
  std::vector<int> delays_ms;
};

// The sources of `parts`, their items kept in `options`, frames counted as a run counts them.
Sequence sequence_of(Options& options, const std::vector<Part>& parts) {
  options.items.clear();
  for (const Part& part : parts) {
    if (part.pattern != nullptr) {
      options.items.push_back({SequenceItem::Kind::kPattern, part.pattern, find_pattern(part.pattern)});
    } else {
      options.items.push_back({SequenceItem::Kind::kFile, "a.gif", nullptr});
    }
  }
  Sequence sequence;
  int still_number = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Source& source = sequence.sources.emplace_back();
    source.item = &options.items[i];
    for (const int delay_ms : parts[i].delays_ms) {
      Still& still = source.stills.emplace_back();
      still.delay_ms = delay_ms;
      still.pixels[static_cast<std::size_t>(still_number++)] = 1;  // each still its own picture
    }
  }
  std::string error;
  EXPECT_TRUE(count_frames(sequence, options, error)) << error;
  return sequence;
}

std::uint64_t sum_of(const PixelBlock& pixels) {
  Fnv1a64 sum;
  sum.add_picture(pixels.data());
  return sum.value();
}

TEST(Sender, EachFrameGoesAtItsTime) {
  const struct {
    const char* name;
    double fps;
    bool fps_given;
    std::vector<Part> parts;
    std::vector<double> call_s;
    std::vector<double> sent_at_s;
    double seconds;  // the last frame's period is waited out too
  } kCases[] = {
      {"a frame every period", 10, true, {{nullptr, {0, 0, 0}}}, {}, {0, 0.1, 0.2}, 0.3},
      {"an animation's own delays", 10, false, {{nullptr, {300, 100}}}, {}, {0, 0.3}, 0.4},
      {"--fps overrides the delays", 20, true, {{nullptr, {300, 100}}}, {}, {0, 0.05}, 0.1},
      {"a still without a delay among delayed ones", 10, false, {{nullptr, {300, 0}}}, {}, {0, 0.3}, 0.4},
      {"--fps 0: as soon as the driver returns", 0, true, {{nullptr, {0, 0, 0}}}, {0.01, 0.01, 0.01},
       {0, 0.01, 0.02}, 0.03},
      {"an animated pattern, frame by frame", 10, false, {{"bar", {}}}, {}, {0, 0.1, 0.2}, 0.3},
      // Behind by less than a period: the schedule holds and the run catches up.
      {"a slow call caught up", 10, true, {{nullptr, {0, 0, 0, 0}}}, {0.15}, {0, 0.15, 0.2, 0.3}, 0.4},
      // Behind by more: the schedule starts anew from the late frame, with no
      // burst of the frames it missed.
      {"a stalled call", 10, true, {{nullptr, {0, 0, 0, 0, 0}}}, {0.35}, {0, 0.35, 0.45, 0.55, 0.65}, 0.75},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.fps = c.fps;
    options.fps_given = c.fps_given;
    options.frames = 3;
    const Sequence sequence = sequence_of(options, c.parts);
    SimulatedPlatform platform;
    platform.call_s = c.call_s;
    const RunResult result = send_sequence(sequence, options, platform);
    ASSERT_EQ(platform.sent_at_s.size(), c.sent_at_s.size());
    for (std::size_t i = 0; i < c.sent_at_s.size(); ++i) {
      EXPECT_NEAR(platform.sent_at_s[i], c.sent_at_s[i], kTolerance_s) << "frame " << i;
    }
    EXPECT_NEAR(result.seconds, c.seconds, kTolerance_s);
    EXPECT_EQ(result.frames, static_cast<std::int64_t>(c.sent_at_s.size()));
  }
}

// A stop ends the run after the frame under way, cuts a wait short, and the
// last period is not waited out after it.
TEST(Sender, AStopEndsTheRunAfterTheFrameUnderWay) {
  const struct {
    const char* name;
    double fps;
    std::int64_t stop_in_call;
    double stop_at_s;
    std::int64_t frames;
    double seconds;
  } kCases[] = {
      {"during the third call", 10, 3, -1, 3, 0.2},
      {"during a ten-second wait", 0.1, 0, 3.0, 1, 3.0},
      {"at once, at --fps 0", 0, 1, -1, 1, 0.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.fps = c.fps;
    options.fps_given = true;
    options.repeat = 0;  // until interrupted
    const Sequence sequence = sequence_of(options, {{nullptr, {0}}});
    SimulatedPlatform platform;
    platform.stop_in_call = c.stop_in_call;
    platform.stop_at_s = c.stop_at_s;
    const RunResult result = send_sequence(sequence, options, platform);
    EXPECT_EQ(result.frames, c.frames);
    EXPECT_NEAR(result.seconds, c.seconds, kTolerance_s);
  }
}

// Every pass sends every source's frames in order: a picture's stills as
// they were prepared (already inverted there), an animated pattern drawn anew
// for each frame of --frames and inverted here.
TEST(Sender, PassesSendEverySourceInOrder) {
  Options options;
  options.fps = 0;
  options.frames = 3;
  options.repeat = 2;
  options.convert.invert = true;
  const Sequence sequence = sequence_of(options, {{nullptr, {0}}, {"bar", {}}, {nullptr, {0, 0}}});
  EXPECT_EQ(sequence.frames_per_pass, 6);
  EXPECT_EQ(sequence.total_frames, 12);

  std::vector<std::uint64_t> pass;
  pass.push_back(sum_of(sequence.sources[0].stills[0].pixels));
  for (std::int64_t f = 0; f < 3; ++f) {
    PixelBlock bar{};
    draw_pattern(*find_pattern("bar"), f, 0.0, bar);
    invert_picture(bar);
    pass.push_back(sum_of(bar));
  }
  for (const Still& still : sequence.sources[2].stills) pass.push_back(sum_of(still.pixels));
  std::vector<std::uint64_t> expected = pass;
  expected.insert(expected.end(), pass.begin(), pass.end());

  SimulatedPlatform platform;
  const RunResult result = send_sequence(sequence, options, platform);
  EXPECT_EQ(platform.frame_sums, expected);
  EXPECT_EQ(result.frames, 12);
}

// Call times on the run's own clock, the frames whose call raised a notice,
// the checksum of what was handed over, the resource figures after frame
// 1000 and after the last, and a progress line at most every 0.1 s.
TEST(Sender, WhatTheRunCounts) {
  Options options;
  options.fps = 0;
  options.frames = 1200;
  options.checksum = true;
  options.resources = true;
  const Sequence sequence = sequence_of(options, {{"noise", {}}});
  SimulatedPlatform platform;
  platform.call_s.assign(1200, 0.002);
  platform.call_s[7] = 0.010;
  platform.notice_calls = {5, 7};
  const RunResult result = send_sequence(sequence, options, platform);

  EXPECT_EQ(result.frames, 1200);
  EXPECT_EQ(result.not_written, 2);
  const CallTimes calls = result.call_times.summary();
  EXPECT_EQ(calls.calls, 1200);
  EXPECT_NEAR(calls.max_ms, 10.0, 1e-6);
  EXPECT_NEAR(calls.median_ms, 2.0, 2.0 / 2048);
  EXPECT_NEAR(result.seconds, 1199 * 0.002 + 0.010, kTolerance_s);

  Fnv1a64 handed;
  for (std::int64_t f = 0; f < 1200; ++f) {
    PixelBlock noise{};
    draw_pattern(*find_pattern("noise"), f, 0.0, noise);
    handed.add_picture(noise.data());
  }
  ASSERT_TRUE(result.picture_checksum.has_value());
  EXPECT_EQ(*result.picture_checksum, handed.value());

  const std::vector<std::pair<std::int64_t, bool>> resources = {{1000, false}, {1200, true}};
  EXPECT_EQ(platform.resources, resources);

  ASSERT_FALSE(platform.progress_at_s.empty());
  EXPECT_GE(platform.progress_at_s.front(), kFirstProgressS);
  for (std::size_t i = 1; i < platform.progress_at_s.size(); ++i) {
    EXPECT_GE(platform.progress_at_s[i] - platform.progress_at_s[i - 1], kProgressPeriodS - kTolerance_s);
  }
}

}  // namespace
}  // namespace morquill
