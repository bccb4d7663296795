// The hardware guide's wiring (its table and its picture) is the one the
// firmware's pin definitions give: a pin moved in the firmware and not in the
// guide, or the other way round, fails here.
#include "wiring.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_files.h"

#ifndef MORQUILL_SOURCE_DIR
#error "MORQUILL_SOURCE_DIR must name the source tree"
#endif
#ifndef MORQUILL_WIRING_OUT
#error "MORQUILL_WIRING_OUT must name the file the expected wiring is written to"
#endif

namespace morquill::docs {
namespace {

const std::filesystem::path kSource = MORQUILL_SOURCE_DIR;
// The guide that shows the wiring (and, from it, README.txt).
const std::filesystem::path kGuide = "docs/hardware.md";

// Every header of the firmware, since the pins may move between them.
std::string firmware_headers() {
  std::string text;
  // The listing's order is unspecified and subfolders are not entered; order does not matter,
  // since draw_wiring looks pins up by name.
  for (const auto& entry : std::filesystem::directory_iterator(kSource / "firmware")) {
    if (entry.path().extension() == ".h") text += test::read_file(entry.path()) + "\n";
  }
  return text;
}

TEST(Wiring, GuideShowsTheFirmwaresPins) {
  std::string error;
  const auto wiring = draw_wiring(parse_pins(firmware_headers()), error);
  ASSERT_TRUE(wiring) << error;
  const std::string guide = test::read_file(kSource / kGuide);
  const std::string picture = "```\n" + wiring->picture + "```\n";
  const bool table_shown = guide.find(wiring->table) != std::string::npos;
  const bool picture_shown = guide.find(picture) != std::string::npos;
  if (!table_shown || !picture_shown) {
    std::ofstream(MORQUILL_WIRING_OUT) << wiring->table << "\n" << picture;
  }
  EXPECT_TRUE(table_shown) << kGuide.string() << " lacks the wiring table the firmware's pins give; it is in "
                           << MORQUILL_WIRING_OUT << ":\n"
                           << wiring->table;
  EXPECT_TRUE(picture_shown) << kGuide.string() << " lacks the wiring picture the firmware's pins give; it is in "
                             << MORQUILL_WIRING_OUT << ":\n"
                             << picture;
}

// The drawing follows the pins, not a copy of today's: a made-up board.
TEST(Wiring, FollowsThePinDefinitions) {
  // Definitions stand out of drawing order, one has spaces inside _BV( ), and kColumns has no _BV,
  // so parse_pins passes over it.
  const std::string header =
      "constexpr uint8_t kRes = _BV(PD7);  // moved\n"
      "constexpr uint8_t kDc = _BV(PC1);\n"
      "constexpr uint8_t kSce = _BV( PB2 );\n"
      "constexpr uint8_t kSdin = _BV(PB3);\n"
      "constexpr uint8_t kSclk = _BV(PB5);\n"
      "constexpr uint8_t kColumns = 84;\n";
  std::string error;
  const auto wiring = draw_wiring(parse_pins(header), error);
  ASSERT_TRUE(wiring) << error;
  EXPECT_NE(wiring->table.find("| D7 | PD7 | RES (RST) |"), std::string::npos) << wiring->table;
  EXPECT_NE(wiring->table.find("| A1 | PC1 | D/C (DC) |"), std::string::npos) << wiring->table;
  // Port B counts from D8, so PB2 is D10, and it alone of these three has a chip role to show.
  EXPECT_NE(wiring->table.find("| D10 | PB2 (SS) | SCE (CE, CS) |"), std::string::npos) << wiring->table;
  EXPECT_NE(wiring->picture.find("D7 PD7"), std::string::npos) << wiring->picture;
  EXPECT_NE(wiring->picture.find("A1 PC1"), std::string::npos) << wiring->picture;
}

TEST(Wiring, RefusesAMissingOrDoubledPin) {
  const struct {
    const char* name;
    const char* header;
    const char* error;
  } cases[] = {
      {"no SCLK",
       "constexpr uint8_t kRes = _BV(PB0); constexpr uint8_t kDc = _BV(PB1); constexpr uint8_t kSce = _BV(PB2);"
       "constexpr uint8_t kSdin = _BV(PB3);",
       "no pin definition kSclk"},
      {"RES twice",
       "constexpr uint8_t kRes = _BV(PB0); constexpr uint8_t kRes = _BV(PB4); constexpr uint8_t kDc = _BV(PB1);"
       "constexpr uint8_t kSce = _BV(PB2); constexpr uint8_t kSdin = _BV(PB3); constexpr uint8_t kSclk = _BV(PB5);",
       "kRes is defined twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(draw_wiring(parse_pins(c.header), error));
    // Only part of the message is matched, as the missing-pin error goes on after the name.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace morquill::docs
