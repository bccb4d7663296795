// The Intel HEX reader: good files give the bytes at their addresses, and each
// kind of damage is refused with the line it is on, before any byte is sent.
#include <gtest/gtest.h>

#include <string>

#include "intel_hex.h"

namespace morquill::flash {
namespace {

// No data, address 0, type 01. The checksum brings the sum of a record's bytes to 0 modulo 256,
// here 0x01 + 0xff.
constexpr const char* kEof = ":00000001FF\n";

TEST(IntelHex, ReadsDataAtItsAddressesWithGapsErased) {
  // 4 bytes at 0x0000, 2 at 0x0010 (CRLF line ends, as Windows tools write them).
  const std::string text = ":0400000001020304F2\r\n:02001000AABB89\r\n:00000001FF\r\n";
  std::string error;
  const FlashImage image = read_intel_hex(text, kBelowOptiboot, error);
  ASSERT_TRUE(error.empty()) << error;
  // The end is one past the highest byte given: 0x10 + 2. Bytes 0x04 to 0x0f lie in the gap
  // between the records.
  ASSERT_EQ(image.end(), 0x12u);
  EXPECT_EQ(image.bytes[0], 0x01);
  EXPECT_EQ(image.bytes[3], 0x04);
  EXPECT_EQ(image.bytes[4], 0xff) << "a byte no record gives is erased flash";
  EXPECT_EQ(image.bytes[0x10], 0xaa);
  EXPECT_EQ(image.bytes[0x11], 0xbb);
}

TEST(IntelHex, ExtendedAddressRecordsMoveTheBase) {
  // 02: segment 0x0100 (base 0x1000); 04: linear 0x0000 back to 0.
  const std::string text = ":020000020100FB\n:01000000AA55\n:020000040000FA\n:01000100BB43\n" + std::string(kEof);
  std::string error;
  const FlashImage image = read_intel_hex(text, kBelowOptiboot, error);
  ASSERT_TRUE(error.empty()) << error;
  // The second data record lies below the first, so the end must come from the highest address and
  // not from the last record read: 0x0100 * 16 + 0 + 1 = 0x1001.
  ASSERT_EQ(image.end(), 0x1001u);
  EXPECT_EQ(image.bytes[0x1000], 0xaa);
  EXPECT_EQ(image.bytes[0x0001], 0xbb);
}

struct BadHex {
  const char* name;
  std::string text;
  std::string error;
};

class IntelHexRefuses : public testing::TestWithParam<BadHex> {};

// A refusal gives two things together: an image without bytes, so that no part of a bad file can
// be flashed, and the exact error text.
TEST_P(IntelHexRefuses, WithOneLineNamingTheFault) {
  std::string error;
  const FlashImage image = read_intel_hex(GetParam().text, kBelowOptiboot, error);
  EXPECT_TRUE(image.bytes.empty()) << GetParam().name;
  EXPECT_EQ(error, GetParam().error) << GetParam().name;
}

// The last page below optiboot ends at 0x7e00: one byte more does not fit.
const std::string kLastByteBelowBootloader = ":01" "7DFF" "00" "00" "83\n";
// The pieces are count, address, type, data and checksum, joined by the compiler. The checksum
// follows from 0x01 + 0x7e = 0x7f, and 0x100 - 0x7f = 0x81.
const std::string kFirstByteOfBootloader = ":01" "7E00" "00" "00" "81\n";

// Apart from the checksum row, records carry sums that match their bytes, so that the fault named
// is the one met. In the count row 0x05 + 0x01 + 0x02 + 0x03 + 0x04 = 0x0f, which wants the 0xf1
// it has.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntelHexRefuses,
    testing::Values(
        BadHex{"checksum", ":0400000001020304F3\n" + std::string(kEof),
               "line 1: checksum 0xf3, the record's bytes want 0xf2 (the file is damaged)"},
        BadHex{"no_colon", "0400000001020304F2\n" + std::string(kEof), "line 1: a record begins with ':', this line does not"},
        BadHex{"not_hex", ":04000000010203G4F2\n" + std::string(kEof), "line 1: 'G4' is not a hex byte"},
        BadHex{"count", ":0500000001020304F1\n" + std::string(kEof), "line 1: the record says 5 data bytes and holds 4"},
        BadHex{"cut_short", ":0400000001020304F2\n", "no end-of-file record: the file is cut short"},
        BadHex{"after_eof", ":0400000001020304F2\n" + std::string(kEof) + ":0400000001020304F2\n",
               "line 3: a record after the end-of-file record"},
        BadHex{"twice", ":0400000001020304F2\n:01000200AA53\n" + std::string(kEof), "line 2: a second record for 0x0002"},
        BadHex{"type", ":00000006FA\n" + std::string(kEof), "line 1: unknown record type 0x06"},
        BadHex{"empty", std::string(kEof), "no program in it (no data records)"},
        BadHex{"text_file", "hello\n", "line 1: a record begins with ':', this line does not"},
        BadHex{"too_large", kLastByteBelowBootloader + kFirstByteOfBootloader + kEof,
               "the program reaches 0x7e01, beyond the 32256 bytes of flash below the bootloader (line 2)"}),
    [](const testing::TestParamInfo<BadHex>& row) { return std::string(row.param.name); });

// The other side of the too_large row: a byte at 0x7dff makes the end 0x7e00, equal to the limit,
// and that is still accepted.
TEST(IntelHex, TheLastByteBelowTheBootloaderFits) {
  std::string error;
  const FlashImage image = read_intel_hex(kLastByteBelowBootloader + kEof, kBelowOptiboot, error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(image.end(), kBelowOptiboot);
}

}  // namespace
}  // namespace morquill::flash
