// The --record folder as --replay reads it: PBM files back to pictures, the
// timing file, the fallback to file times, and names that lead elsewhere.
#include "recording.h"

#include <gtest/gtest.h>

#include <fstream>

#include "picture_files.h"
#include "reference_frames.h"
#include "temp_files.h"

namespace morquill {
namespace {

using test::TempDir;

// Builds small recordings in temporary folders, some whole and some damaged, and checks what
// load_recording, holds_recording and delete_recording make of them; the PBM coding is checked in
// memory. Table cases that need a folder make their own, so no files carry over from one case to
// the next. This helper replaces any earlier content, and its stream is closed by the end of the
// statement, so the bytes are there for the next call to read. It does not report a failed write.
void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Recording, PbmReadsBackWhatEncodePbmWrote) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    const Picture picture = test::random_picture(seed);
    Picture read;
    std::string error;
    ASSERT_TRUE(decode_pbm(encode_pbm(picture), read, error)) << error;
    EXPECT_EQ(read, picture) << "seed " << seed;
  }
  // A valid file to start from, so that the "cut short" row differs from it by one missing byte.
  const std::string pbm = encode_pbm(test::random_picture(4));
  // The "wrong size" row has all the pixel data its header asks for: a row of 100 pixels packs
  // into 13 bytes, and 60 rows make 780. Only the dimensions are left to object to.
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"plain PBM", "P1 84 48 0", "is not a binary PBM"},
      {"wrong size", "P4\n100 60\n" + std::string(780, '\0'), "is not an 84 x 48 picture"},
      {"cut short", pbm.substr(0, pbm.size() - 1), "is cut short"},
      {"empty", "", "is not a binary PBM"},
  };
  for (const auto& c : cases) {
    Picture picture;
    std::string error;
    EXPECT_FALSE(decode_pbm(c.bytes, picture, error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

TEST(Recording, TimingFileGivesOrderAndPace) {
  TempDir dir;
  // Only the timing file is written, so loading must not depend on the frame files being there.
  // The numbers jump from 2 to 10, which is allowed.
  write(dir / kTimingFileName, timing_line(1, 2.5) + timing_line(2, 2.75) + timing_line(10, 4.0));
  std::vector<RecordedFrame> frames;
  std::string error;
  ASSERT_TRUE(load_recording(dir.path(), frames, error)) << error;
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].path, dir / "frame-000001.pbm");
  EXPECT_EQ(frames[2].path, dir / "frame-000010.pbm");
  // The first time, 2.5, is taken off each one: 2.75 becomes 0.25 and 4.0 becomes 1.5.
  EXPECT_DOUBLE_EQ(frames[0].at_s, 0.0) << "times count from the first frame";
  EXPECT_NEAR(frames[1].at_s, 0.25, 1e-6);
  EXPECT_NEAR(frames[2].at_s, 1.5, 1e-6);
}

// A run killed while writing a timing line leaves it without its '\n': the
// frames before it play, the cut line is left out and said so.
TEST(Recording, ACutShortLastTimingLineIsDroppedWithAWarning) {
  const struct {
    const char* name;
    // What follows the two whole lines, with no '\n' of its own. In the first row "0.7" would read
    // as a good number, so only the missing '\n' shows that digits may be lost.
    std::string cut;
  } cases[] = {
      {"cut in the time", "frame-000003.pbm 0.7"},
      {"cut in the name", "frame-00"},
      {"a time cut to nothing", "frame-000003.pbm "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write(dir / kTimingFileName, timing_line(1, 0.25) + timing_line(2, 0.5) + c.cut);
    std::vector<RecordedFrame> frames;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(load_recording(dir.path(), frames, error, &warnings)) << error;
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].path, dir / "frame-000002.pbm");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("line 3 is cut short"), std::string::npos) << warnings[0];
  }
}

// Killed before its first line was whole: the frame files are what there is.
TEST(Recording, ATimingFileWithNoWholeLineFallsBackToTheFrameFiles) {
  TempDir dir;
  // The only line is a cut one, so dropping it leaves no frames from the timing file. Loading
  // still succeeds, with one warning, because the folder holds a frame file.
  write(dir / kTimingFileName, "frame-0000");
  write(dir / record_file_name(1), encode_pbm(Picture{}));
  std::vector<RecordedFrame> frames;
  std::vector<std::string> warnings;
  std::string error;
  ASSERT_TRUE(load_recording(dir.path(), frames, error, &warnings)) << error;
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(warnings.size(), 1u);
}

TEST(Recording, AFolderHoldsARecordingByItsTimingFileOrAFrameFile) {
  TempDir timing_only, frame_only, neither;
  // An empty timing file is enough for holds_recording, which does not ask whether any frame can
  // be played.
  write(timing_only / kTimingFileName, "");
  write(frame_only / record_file_name(12), encode_pbm(Picture{}));
  write(neither / "notes.txt", "frame-000001.pbm is only mentioned here");
  // Has the prefix and the ending of a frame file but no number between them, so it neither counts
  // as a recording nor gets deleted.
  write(neither / "frame-notes.pbm", "");
  EXPECT_TRUE(holds_recording(timing_only.path()));
  EXPECT_TRUE(holds_recording(frame_only.path()));
  EXPECT_FALSE(holds_recording(neither.path()));
  std::string error;
  // Finding nothing to delete is a success, and the files that are not part of a recording stay.
  ASSERT_TRUE(delete_recording(neither.path(), error)) << error;
  EXPECT_TRUE(std::filesystem::exists(neither / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(neither / "frame-notes.pbm"));
  ASSERT_TRUE(delete_recording(frame_only.path(), error)) << error;
  EXPECT_FALSE(holds_recording(frame_only.path()));
}

// Each bad line here ends in '\n', so it cannot pass for one cut short by a killed run. A whole
// line that is wrong refuses the entire recording instead of being dropped with a warning.
TEST(Recording, BadTimingFilesAndEmptyFoldersAreRefused) {
  const struct {
    const char* name;
    std::string timing;
  } cases[] = {
      {"a path that leads out", "../../etc/passwd 0.0\n"},
      {"an absolute path", "/etc/passwd 0.0\n"},
      {"no time", "frame-000001.pbm\n"},
      {"a negative time", "frame-000001.pbm -1\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write(dir / kTimingFileName, c.timing);
    std::vector<RecordedFrame> frames;
    std::string error;
    EXPECT_FALSE(load_recording(dir.path(), frames, error)) << c.name;
    EXPECT_NE(error.find("line 1"), std::string::npos) << c.name << ": " << error;
  }
  TempDir empty;
  std::vector<RecordedFrame> frames;
  std::string error;
  EXPECT_FALSE(load_recording(empty.path(), frames, error));
  EXPECT_NE(error.find("holds no recorded frames"), std::string::npos) << error;
  // A folder that is missing gets a different message from one that is there but empty.
  EXPECT_FALSE(load_recording(empty / "missing", frames, error));
  EXPECT_NE(error.find("no such folder"), std::string::npos) << error;
}

TEST(Recording, WithoutTimingFileFramesGoInNumberOrderByTheirFileTimes) {
  TempDir dir;
  const auto base = std::filesystem::file_time_type::clock::now();
  // Frame number and offset in milliseconds, written out of order. 1000000 has more than the six
  // digits that smaller numbers are padded to, so its name grows longer.
  const std::pair<std::uint64_t, int> files[] = {{2, 300}, {1, 0}, {1000000, 900}};
  for (const auto& [number, offset_ms] : files) {
    write(dir / record_file_name(number), encode_pbm(Picture{}));
    // Has to come after the write, which sets the file's time anew.
    std::filesystem::last_write_time(dir / record_file_name(number), base + std::chrono::milliseconds(offset_ms));
  }
  write(dir / "notes.txt", "not a frame");
  std::vector<RecordedFrame> frames;
  std::string error;
  ASSERT_TRUE(load_recording(dir.path(), frames, error)) << error;
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].path.filename(), "frame-000001.pbm");
  EXPECT_EQ(frames[1].path.filename(), "frame-000002.pbm");
  EXPECT_EQ(frames[2].path.filename(), "frame-1000000.pbm");
  // Frame 1 is the zero point, so an offset of 300 ms reads as 0.3 s. The tolerance of a
  // millisecond leaves room for file systems that store times more coarsely than the clock.
  EXPECT_NEAR(frames[1].at_s, 0.3, 1e-3);
  EXPECT_NEAR(frames[2].at_s, 0.9, 1e-3);
}

}  // namespace
}  // namespace morquill
