// The firmware on the simulated board, and pictures and frames to send it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board.h"
#include "frame.h"
#include "frame_decoder.h"

namespace morquill::board {

inline std::vector<std::uint8_t> frame_of(const Picture& picture) {
  std::vector<std::uint8_t> frame(kFrameBytes);
  encode_frame(picture.pixels.data(), frame.data());
  return frame;
}

inline Picture random_picture(std::uint32_t seed) {
  std::mt19937 random(seed);
  Picture picture;
  for (auto& p : picture.pixels) p = static_cast<std::uint8_t>(random() & 1);
  return picture;
}

// Mostly clear, like a few words of text: about one column byte in eight has
// a pixel set, so most bytes on the line are 0x00, as the lead byte is.
inline Picture sparse_picture(std::uint32_t seed) {
  std::mt19937 random(seed);
  Picture picture;
  for (int band = 0; band < kBands; ++band) {
    for (int x = 0; x < kWidthPx; ++x) {
      if (random() % 8 != 0) continue;
      const int y = band * 8 + static_cast<int>(random() % 8);
      picture.pixels[static_cast<std::size_t>(y * kWidthPx + x)] = 1;
    }
  }
  return picture;
}

inline std::string ascii(const Picture& picture) {
  std::string s;
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) s += picture.dark(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

// Failed assertions of the running test so far.
inline int failures_so_far() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
  return failed;
}

// A case that failed (more failures than `failures_before`) leaves the
// board's waves (RES, SCE, D/C, SCLK, SDIN, RX) as a VCD file in the build
// tree, and says where.
inline void leave_trace_if_failed(const Board& board, std::string name, int failures_before = 0) {
  if (failures_so_far() <= failures_before) return;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  std::filesystem::create_directories(MORQUILL_TRACE_DIR);
  const std::string path = std::string(MORQUILL_TRACE_DIR) + "/" + name + ".vcd";
  std::string error;
  if (board.write_trace(path, error)) {
    std::printf("board: the waves of this case are in %s\n", path.c_str());
  } else {
    std::printf("board: %s\n", error.c_str());
  }
}

inline std::string current_test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Loads the firmware of the build and powers the board up; the start-up
// itself is checked by its own test.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    board_ = Board::load(MORQUILL_FIRMWARE, error);
    ASSERT_TRUE(board_) << error << " (make firmware builds it)";
    board_->start_trace();
  }

  void TearDown() override {
    if (board_) leave_trace_if_failed(*board_, current_test_name());
  }

  void power_up() { board_->run_until(kStartUpDeadlineNs + 10'000'000); }

  // Sends a frame and returns when its last byte has left the line.
  std::int64_t send_frame(const Picture& picture) {
    board_->send_frame(frame_of(picture));
    return board_->line_done_ns();
  }

  void expect_glass(const Picture& picture, const char* what) {
    const Picture glass = board_->display().glass();
    EXPECT_TRUE(glass == picture) << what << ": the glass shows\n" << ascii(glass) << "instead of\n" << ascii(picture);
  }

  void expect_no_breach() {
    for (const std::string& line : board_->breach_lines()) ADD_FAILURE() << "breach at " << line;
  }

  std::unique_ptr<Board> board_;
};

}  // namespace morquill::board
