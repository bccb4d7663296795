// The version resource of the shipped binaries, read back the way Windows'
// file properties read it: GetFileVersionInfo and VerQueryValue.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "module_path.h"

namespace morquill::test {
namespace {

// The build's version (NUMBER-dev+gHASH after the version commit), which the
// strings carry, and its number, which the fixed file version carries; both
// handed to this test by CMake.
const std::wstring kVersion = L"" MORQUILL_VERSION;
const std::wstring kVersionNumber = L"" MORQUILL_VERSION_NUMBER;

struct BinaryCase {
  const wchar_t* file;
  const wchar_t* description_starts;  // the file description begins so
};

const BinaryCase kBinaries[] = {
    {L"morquill.dll", L"morquill display driver"},
    {L"morquill-send.exe", L"morquill-send"},
};

std::string narrow(const std::wstring& w) {
  // Lossy on purpose: anything from 128 up becomes '?', which is enough here because the result
  // only goes into messages and test names, never into a comparison.
  std::string s;
  for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
  return s;
}

// "1.2.3" as the four 16-bit parts of VS_FIXEDFILEINFO, the fourth 0.
std::vector<unsigned> version_parts(const std::wstring& v) {
  std::vector<unsigned> parts;
  unsigned part = 0;
  // The added dot closes the last part, which would otherwise never be pushed: "1.2.3" gives 1, 2,
  // 3, and the padding below makes it 1, 2, 3, 0.
  for (wchar_t c : v + L".") {
    if (c == L'.') {
      parts.push_back(part);
      part = 0;
    } else {
      // Holds for decimal digits only, so the version must be plain numbers between dots, with no
      // suffix such as "-rc1".
      part = part * 10 + static_cast<unsigned>(c - L'0');
    }
  }
  while (parts.size() < 4) parts.push_back(0);
  return parts;
}

class VersionResource : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(VersionResource, NamesTheFileProductAndVersion) {
  const BinaryCase& c = GetParam();
  const std::wstring path = beside_this_module(c.file);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_NE(size, 0u) << narrow(path) << " has no version resource, error " << GetLastError();
  std::vector<std::uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_bytes = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_bytes));
  ASSERT_GE(fixed_bytes, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const std::vector<unsigned> parts = version_parts(kVersionNumber);
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), parts[0]);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), parts[1]);
  EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), parts[2]);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), parts[3]);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

  // The strings of the first language the resource lists.
  struct Translation {
    WORD language;
    WORD code_page;
  };
  Translation* translations = nullptr;
  UINT translation_bytes = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translations), &translation_bytes));
  ASSERT_GE(translation_bytes, sizeof(Translation));
  wchar_t block[64];
  std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translations[0].language,
                translations[0].code_page);
  auto value = [&](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT chars = 0;
    const std::wstring key = std::wstring(block) + name;
    if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &chars) ||
        text == nullptr) {
      return std::wstring(L"<none>");
    }
    return std::wstring(text);
  };
  EXPECT_EQ(value(L"ProductName"), L"morquill");
  EXPECT_EQ(value(L"FileVersion"), kVersion);
  EXPECT_EQ(value(L"ProductVersion"), kVersion);
  EXPECT_EQ(value(L"OriginalFilename"), c.file);
  const std::wstring description = value(L"FileDescription");
  EXPECT_EQ(description.rfind(c.description_starts, 0), 0u) << narrow(description);
  std::printf("%s: %s, version %s\n", narrow(c.file).c_str(), narrow(description).c_str(),
              narrow(value(L"FileVersion")).c_str());
}

INSTANTIATE_TEST_SUITE_P(Shipped, VersionResource, ::testing::ValuesIn(kBinaries),
                         [](const ::testing::TestParamInfo<BinaryCase>& row) {
                           // The file name with '_' for what a test name cannot hold.
                           std::string name = narrow(row.param.file);
                           // GoogleTest takes only letters, digits and underscores here:
                           // morquill-send.exe becomes morquill_send_exe. Names must also stay
                           // distinct after the replacement, or the suite refuses the duplicate.
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace morquill::test
