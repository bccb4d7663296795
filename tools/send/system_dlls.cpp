// Where morquill-send takes system DLLs from: System32, and nothing it imports
// that is not a KnownDLL.
#include "system_dlls.h"

#include <string>

namespace morquill {
namespace {

using PeriodFn = UINT(WINAPI*)(UINT);

bool g_default_dirs_set = false;
PeriodFn g_begin_period = nullptr;
PeriodFn g_end_period = nullptr;

template <typename Fn>
Fn function_of(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

void load_system_dlls_from_system32() {
  // Windows 8 and later have it, Vista and 7 only with the update KB2533623: looked
  // up rather than imported, which would keep the exe from loading there at all.
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const auto set_default_dirs =
      function_of<SetDefaultDllDirectoriesFn>(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
  g_default_dirs_set = set_default_dirs != nullptr &&
                       set_default_dirs(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR) != FALSE;
  // Without it, at least the current folder leaves the search.
  if (!g_default_dirs_set) SetDllDirectoryW(L"");

  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  // Kept for the process's life, as an imported DLL is.
  const HMODULE winmm = LoadLibraryExW((std::wstring(folder, n) + L"\\winmm.dll").c_str(), nullptr, 0);
  if (winmm == nullptr) return;
  g_begin_period = function_of<PeriodFn>(winmm, "timeBeginPeriod");
  g_end_period = function_of<PeriodFn>(winmm, "timeEndPeriod");
}

DWORD driver_load_flags() {
  return g_default_dirs_set ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                            : LOAD_WITH_ALTERED_SEARCH_PATH;
}

// TIMERR_NOERROR is 0.
FineTimer::FineTimer()
    : active_(g_begin_period != nullptr && g_end_period != nullptr && g_begin_period(1) == 0) {}

FineTimer::~FineTimer() {
  if (active_) g_end_period(1);
}

}  // namespace morquill
