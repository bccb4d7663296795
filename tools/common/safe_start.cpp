// The DLL search of a shipped program restricted to System32 before any of
// its code runs: a DLL of any name planted beside the exe or in the current
// folder is never loaded. The exe's own imports are KnownDLLs, which Windows
// maps from System32 in any case; everything loaded later is loaded by name
// (or as a dependency) after this. Compiled without the stack protector, like
// the guard it runs beside.
#include "safe_start.h"

#include <string>

namespace {

bool g_restricted = false;

void NTAPI restrict_dll_search(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_PROCESS_ATTACH) return;
  // Windows 8 and later have it, Vista and 7 only with the update KB2533623:
  // looked up rather than imported, which would keep the exe from loading there.
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const auto set_default_dirs = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  g_restricted = set_default_dirs != nullptr && set_default_dirs(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
  // Without it, at least the current folder leaves the search.
  if (!g_restricted) SetDllDirectoryW(L"");
}

}  // namespace

extern "C" {
// Before the runtime's own TLS callback and every constructor (see stack_guard.cpp).
extern const IMAGE_TLS_DIRECTORY _tls_used;
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK morquill_restrict_dll_search =
    restrict_dll_search;
}

namespace morquill {
namespace {
__attribute__((used)) const void* const keep_tls_directory = &_tls_used;
}  // namespace

HMODULE load_system_library(const wchar_t* name) {
  if (g_restricted) return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Unrestricted (Vista or 7 without the update): by its full path, its
  // dependencies searched from System32 first.
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  return LoadLibraryExW((std::wstring(folder, n) + L"\\" + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

DWORD full_path_load_flags() { return g_restricted ? LOAD_LIBRARY_SEARCH_SYSTEM32 : LOAD_WITH_ALTERED_SEARCH_PATH; }

}  // namespace morquill
