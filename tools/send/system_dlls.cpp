// Where morquill-send takes system DLLs from: System32, and nothing it imports
// that is not a KnownDLL.
#include "system_dlls.h"

#include <string>

namespace morquill {
namespace {

bool g_default_dirs_set = false;

}  // namespace

void search_system_dlls_in_system32() {
  // Windows 8 and later have it, Vista and 7 only with the update KB2533623: looked
  // up rather than imported, which would keep the exe from loading there at all.
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const auto set_default_dirs = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  g_default_dirs_set = set_default_dirs != nullptr &&
                       set_default_dirs(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR) != FALSE;
  // Without it, at least the current folder leaves the search.
  if (!g_default_dirs_set) SetDllDirectoryW(L"");
}

DWORD driver_load_flags() {
  return g_default_dirs_set ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                            : LOAD_WITH_ALTERED_SEARCH_PATH;
}

FineTimer::FineTimer() {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  const std::wstring path = std::wstring(folder, n) + L"\\winmm.dll";
  winmm_ = LoadLibraryExW(path.c_str(), nullptr, 0);
  if (winmm_ == nullptr) return;
  const auto begin_period =
      reinterpret_cast<PeriodFn>(reinterpret_cast<void*>(GetProcAddress(winmm_, "timeBeginPeriod")));
  const auto end_period = reinterpret_cast<PeriodFn>(reinterpret_cast<void*>(GetProcAddress(winmm_, "timeEndPeriod")));
  // TIMERR_NOERROR is 0.
  if (begin_period != nullptr && end_period != nullptr && begin_period(1) == 0) end_period_ = end_period;
}

FineTimer::~FineTimer() {
  if (end_period_ != nullptr) end_period_(1);
  if (winmm_ != nullptr) FreeLibrary(winmm_);
}

}  // namespace morquill
