// PBM and PNG output and the atomic replacement of output files.
#include "picture_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "reference_frames.h"
#include "temp_files.h"

namespace morquill {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::TempDir;

// Checks the PBM and PNG encoders, the atomic replacement of files and the names of recorded
// frames. Pictures come from the helpers in reference_frames.h; PBM output is compared with bytes
// laid out by hand, while PNG output is read back through stb_image and compared by colour. The
// write tests each work in a TempDir of their own and look at what is left in the folder as well
// as at the result.
constexpr std::size_t kPbmHeaderBytes = 9;  // "P4\n84 48\n"
// 84 pixels at one bit each take 10.5 bytes, rounded up to 11, so a whole file is 9 + 11 * 48 =
// 537 bytes.
constexpr std::size_t kPbmRowBytes = 11;

TEST(PbmTest, KnownPictureGivesKnownBytes) {
  Picture picture;
  test::set_dark(picture, 0, 0);
  test::set_dark(picture, 83, 0);
  test::set_dark(picture, 7, 1);
  test::set_dark(picture, 8, 1);
  test::set_dark(picture, 0, 47);
  test::set_dark(picture, 83, 47);

  std::string expected = "P4\n84 48\n";
  expected.append(kPbmRowBytes * kHeightPx, '\0');
  // Returns a reference into expected, which must not be resized from here on. at(47, 10) is index
  // 9 + 47 * 11 + 10 = 536, the last byte.
  const auto at = [&](int row, std::size_t byte) -> char& { return expected[kPbmHeaderBytes + static_cast<std::size_t>(row) * kPbmRowBytes + byte]; };
  at(0, 0) = static_cast<char>(0x80);
  at(0, 10) = 0x10;  // x = 83 is bit 3 from the left of the row's last byte
  // x = 7 is the lowest bit of byte 0 and x = 8 the highest of byte 1, so a reversed bit order or
  // a shift by one shows here.
  at(1, 0) = 0x01;
  at(1, 1) = static_cast<char>(0x80);
  at(47, 0) = static_cast<char>(0x80);
  at(47, 10) = 0x10;

  EXPECT_EQ(encode_pbm(picture), expected);
}

TEST(PbmTest, AllDarkLeavesThePaddingBitsClear) {
  Picture picture;
  picture.pixels.fill(1);
  const std::string pbm = encode_pbm(picture);
  ASSERT_EQ(pbm.size(), kPbmHeaderBytes + kPbmRowBytes * kHeightPx);
  for (int row = 0; row < kHeightPx; ++row) {
    const std::size_t start = kPbmHeaderBytes + static_cast<std::size_t>(row) * kPbmRowBytes;
    // Without the cast a signed char holding 0xff would compare as -1 and never equal 0xffU.
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(static_cast<unsigned char>(pbm[start + i]), 0xffU) << "row " << row;
    // Pixels 80 to 83 fill the upper four bits; the lower four belong to no pixel.
    EXPECT_EQ(static_cast<unsigned char>(pbm[start + 10]), 0xf0U) << "row " << row;
  }
}

// Row by row, three bytes per pixel. at() checks no range, so a test must assert width and height
// before calling it.
struct DecodedPng {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(int x, int y) const {
    const std::size_t i = static_cast<std::size_t>((y * width + x) * 3);
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Asks stb_image for three channels whatever the file stores, which at() relies on. A failed
// decode leaves rgb empty.
DecodedPng decode_png(const std::string& png) {
  DecodedPng out;
  int channels = 0;
  unsigned char* data = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                              static_cast<int>(png.size()), &out.width, &out.height, &channels, 3);
  if (data != nullptr) {
    out.rgb.assign(data, data + out.width * out.height * 3);
    stbi_image_free(data);
  }
  return out;
}

TEST(PngTest, EveryPixelHasItsColourAtScaleOne) {
  const Picture picture = test::random_picture(7);
  const DecodedPng png = decode_png(encode_png(picture, 1));
  ASSERT_EQ(png.width, kWidthPx);
  ASSERT_EQ(png.height, kHeightPx);
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) {
      // ASSERT stops at the first wrong pixel instead of reporting up to 4032 of them.
      ASSERT_EQ(png.at(x, y), picture.dark(x, y) ? kDarkPixelColour : kGlassColour) << "(" << x << ", " << y << ")";
    }
  }
}

// At scale 4, pixel (x, y) starts at (4x, 4y) and is a 3 by 3 block, with its fourth column and
// row left as glass.
TEST(PngTest, ScaledPixelsAreBlocksWithAGapOfGlass) {
  Picture picture;
  test::set_dark(picture, 83, 47);
  test::set_dark(picture, 1, 0);
  const DecodedPng png = decode_png(encode_png(picture, 4));
  ASSERT_EQ(png.width, kWidthPx * 4);
  ASSERT_EQ(png.height, kHeightPx * 4);
  EXPECT_EQ(png.at(4, 0), kDarkPixelColour);
  EXPECT_EQ(png.at(6, 2), kDarkPixelColour);
  EXPECT_EQ(png.at(7, 0), kGlassColour);  // the gap to the right
  EXPECT_EQ(png.at(4, 3), kGlassColour);  // the gap below
  EXPECT_EQ(png.at(3, 0), kGlassColour);  // pixel (0, 0) is clear
  // Pixel (83, 47) starts at (332, 188); its gap corner (335, 191) is the last pixel of the 336 by
  // 192 image.
  EXPECT_EQ(png.at(332, 188), kDarkPixelColour);
  EXPECT_EQ(png.at(335, 191), kGlassColour);
}

TEST(PngTest, ScaleOutOfRangeGivesNothing) {
  EXPECT_TRUE(encode_png(Picture{}, 0).empty());
  EXPECT_TRUE(encode_png(Picture{}, kMaxScalePx + 1).empty());
}

TEST(AtomicWriteTest, ReplacesTheFileAndLeavesNoTmp) {
  TempDir dir;
  const std::string path = (dir.path() / "latest.pbm").string();
  std::string error;
  ASSERT_TRUE(write_file_atomically(path, "old contents", error)) << error;
  ASSERT_TRUE(write_file_atomically(path, "new", error)) << error;
  EXPECT_EQ(read_file(path), "new");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  // The count also catches a temporary file left under some other name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A viewer that opened the old file must go on reading the whole old file:
// the new one comes in under the name, never truncates the old one in place.
TEST(AtomicWriteTest, AReaderOfTheOldFileKeepsTheWholeOldFile) {
  TempDir dir;
  const std::string path = (dir.path() / "latest.png").string();
  const std::string old_contents(4096, 'o');
  std::string error;
  ASSERT_TRUE(write_file_atomically(path, old_contents, error)) << error;
  // The open descriptor keeps the old file's data alive after its name points elsewhere.
  const int reader = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  struct stat before {};
  ::fstat(reader, &before);

  ASSERT_TRUE(write_file_atomically(path, std::string(10, 'n'), error)) << error;
  // Twice the old size, so a file that had grown would show in n.
  std::string seen(8192, '\0');
  const ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
  ::close(reader);
  ASSERT_EQ(n, static_cast<ssize_t>(old_contents.size()));
  seen.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(seen, old_contents);

  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // The new file was made while reader still held the old inode, so that number could not have
  // been reused.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(path), std::string(10, 'n'));
}

TEST(AtomicWriteTest, MissingDirectoryIsAOneLineError) {
  TempDir dir;
  const std::string path = (dir.path() / "no-such-dir" / "latest.pbm").string();
  std::string error;
  EXPECT_FALSE(write_file_atomically(path, "x", error));
  EXPECT_NE(error.find("no-such-dir"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

TEST(AtomicWriteTest, FailedRenameLeavesNoTmp) {
  TempDir dir;
  const fs::path target = dir.path() / "a-directory";
  fs::create_directory(target);
  fs::create_directory(target / "inside");  // rename() cannot replace a non-empty directory
  std::string error;
  // The parent folder exists here, unlike in the missing-directory test, so a temporary file can
  // be made before the rename fails.
  EXPECT_FALSE(write_file_atomically(target.string(), "x", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
}

// Each case is checked in both directions; 999999 and 1000000 sit on either side of the step to
// seven digits.
TEST(RecordFileNameTest, NumbersAreSixDigitsAndGrowPastThem) {
  const struct {
    std::uint64_t frame;
    const char* name;
  } kCases[] = {{1, "frame-000001.pbm"}, {42, "frame-000042.pbm"}, {999999, "frame-999999.pbm"},
                {1000000, "frame-1000000.pbm"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(record_file_name(c.frame), c.name) << c.frame;
    EXPECT_EQ(frame_number_of(c.name), c.frame) << c.name;
  }
}

// A replay finds frames without a timing file by these names alone: anything
// else in the folder must not pass for a frame.
TEST(RecordFileNameTest, OtherNamesAreNoFrame) {
  for (const char* name : {"frame-.pbm", "frame-12.png", "frame-12", "frame12.pbm", "frame-1x.pbm", "frame--1.pbm",
                           "frame- 12.pbm", "Frame-000001.pbm", "frame-99999999999999999999.pbm", ".pbm", ""}) {
    // 0 can mean "no frame" because numbering starts at 1. A strtoull-style parse would accept the
    // sign in "frame--1.pbm" and the space in "frame- 12.pbm", and the long run of nines exceeds
    // 64 bits, so it must be refused, not wrapped or clamped.
    EXPECT_EQ(frame_number_of(name), 0u) << '"' << name << '"';
  }
}

}  // namespace
}  // namespace morquill
