// The "\\.\" prefix rule for port names, as the driver and morquill-send apply it.
#include "port_name.h"

#include <gtest/gtest.h>

#include <string>

namespace morquill {
namespace {

struct PortNameCase {
  const char* name;
  const char* port_name;  // what the host passes
  const char* opened;     // what is opened; nullptr: the name as given (the same pointer)
};

// The expected paths are written out literally, independent of the prefix constant.
const PortNameCase kCases[] = {
    {"low_port", "COM1", "\\\\.\\COM1"},
    {"two_digits", "COM14", "\\\\.\\COM14"},
    {"three_digits", "COM256", "\\\\.\\COM256"},
    {"port_zero", "COM0", "\\\\.\\COM0"},
    {"lower_case", "com14", "\\\\.\\com14"},
    {"mixed_case", "cOm7", "\\\\.\\cOm7"},
    {"no_digits", "COM", nullptr},
    {"trailing_colon", "COM14:", nullptr},
    {"already_prefixed", "\\\\.\\COM14", nullptr},
    {"letter_after_digits", "COM1a", nullptr},
    {"letter_before_digits", "COMa1", nullptr},
    {"leading_space", " COM1", nullptr},
    {"trailing_space", "COM1 ", nullptr},
    {"other_device", "LPT1", nullptr},
    {"similar_word", "COMPUTER", nullptr},
    {"empty", "", nullptr},
    {"disk_file", "C:\\frames.bin", nullptr},
    {"null", nullptr, nullptr},
};

TEST(PortName, ComNamesGetTheDevicePrefixAndNothingElseDoes) {
  for (const PortNameCase& c : kCases) {
    SCOPED_TRACE(c.name);
    char path[kDevicePathChars];
    const char* opened = device_path(c.port_name, path);
    if (c.opened == nullptr) {
      EXPECT_EQ(opened, c.port_name) << "the name must pass unchanged";
      EXPECT_FALSE(is_com_port_name(c.port_name));
    } else {
      ASSERT_EQ(opened, static_cast<const char*>(path));
      EXPECT_STREQ(opened, c.opened);
      EXPECT_TRUE(is_com_port_name(c.port_name));
    }
  }
}

// The longest name that fits the buffer with its prefix and terminator is
// prefixed; one digit more and it is passed on as given, never cut.
TEST(PortName, NamesTooLongForThePathPassUnchanged) {
  const std::size_t longest = kDevicePathChars - 1 - 4;  // minus terminator and "\\.\"
  const std::string fits = "COM" + std::string(longest - 3, '7');
  const std::string too_long = fits + "7";
  char path[kDevicePathChars];

  const char* opened = device_path(fits.c_str(), path);
  ASSERT_EQ(opened, static_cast<const char*>(path));
  EXPECT_EQ(std::string(opened), "\\\\.\\" + fits);

  EXPECT_EQ(device_path(too_long.c_str(), path), too_long.c_str());
  const std::string huge = "COM" + std::string(4096, '1');
  EXPECT_EQ(device_path(huge.c_str(), path), huge.c_str());
}

}  // namespace
}  // namespace morquill
