// Where the module that includes this header lies, and the files beside it:
// morquill-send loads the driver beside it, and in the build's bin folder,
// which holds the DLL, the test programs and the tools, a test program (or a
// test DLL such as the end-to-end probe) finds what it loads and copies there.
// Each module that includes this gets its own copy of these functions, so
// "this module" is the program or DLL whose code calls them. Windows only.
#pragma once

#include <windows.h>

#include <string>

namespace morquill {

// The full path of this module's file; empty if Windows cannot say.
inline std::wstring this_module_path() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&this_module_path), &self)) {
    return {};
  }
  // A path that does not fit comes back cut and fills the buffer: grow it and ask again.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// `file` in this module's folder.
inline std::wstring beside_this_module(const wchar_t* file) {
  std::wstring path = this_module_path();
  path.resize(path.find_last_of(L"\\/") + 1);
  return path + file;
}

}  // namespace morquill
