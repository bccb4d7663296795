// System DLLs from System32 only: a DLL of the same name planted beside
// morquill-send.exe or in the current folder is never loaded in its place.
#pragma once

#include <windows.h>

namespace morquill {

// From here on every DLL loaded by name (and every dependency of one) comes
// from System32 or the exe's own folder. Called first thing in wmain; the
// modules the exe imports are all KnownDLLs, which Windows maps from System32.
void search_system_dlls_in_system32();

// LoadLibraryExW's flags for a driver given by its full path: its own
// dependencies from its folder and the folders above, none from elsewhere.
DWORD driver_load_flags();

// The system timer at a 1 ms period while it lives, so that paced frames
// leave on time; winmm.dll, which is no KnownDLL, loaded from System32 by
// its full path rather than imported. Does nothing when that fails.
class FineTimer {
 public:
  FineTimer();
  ~FineTimer();
  FineTimer(const FineTimer&) = delete;
  FineTimer& operator=(const FineTimer&) = delete;

 private:
  using PeriodFn = UINT(WINAPI*)(UINT);
  HMODULE winmm_ = nullptr;
  PeriodFn end_period_ = nullptr;
};

}  // namespace morquill
