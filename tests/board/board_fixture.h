// The firmware on the simulated board, and pictures and frames to send it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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

// Loads the firmware of the build and powers the board up; the start-up
// itself is checked by its own test.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    board_ = Board::load(MORQUILL_FIRMWARE, error);
    ASSERT_TRUE(board_) << error << " (make firmware builds it)";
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
