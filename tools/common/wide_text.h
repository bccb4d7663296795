// UTF-8 to UTF-16 and back, for the Windows calls that take wide text. Windows only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace morquill {

// Converts text between UTF-8 and UTF-16 with two calls to Windows each way: the first, given no
// buffer, returns the length needed, and the second fills a string of just that length.
inline std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

inline std::string narrow(std::wstring_view wide, UINT code_page = CP_UTF8) {
  // Answered here because the Windows call takes a length of 0 as an error, not as empty text.
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr,
                      nullptr);
  return text;
}

}  // namespace morquill
