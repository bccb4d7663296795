// The system DLL morquill-send loads itself, winmm.dll (no KnownDLL, so not
// imported); the search itself is restricted before wmain
// (tools/common/safe_start.cpp), whose full_path_load_flags() loads the driver.
#include "system_dlls.h"

#include "safe_start.h"

namespace morquill {
namespace {

using PeriodFn = UINT(WINAPI*)(UINT);

PeriodFn g_begin_period = nullptr;
PeriodFn g_end_period = nullptr;

template <typename Fn>
Fn function_of(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

void load_system_dlls_from_system32() {
  const HMODULE winmm = load_system_library(L"winmm.dll");
  if (winmm == nullptr) return;
  g_begin_period = function_of<PeriodFn>(winmm, "timeBeginPeriod");
  g_end_period = function_of<PeriodFn>(winmm, "timeEndPeriod");
}

// TIMERR_NOERROR is 0.
FineTimer::FineTimer()
    : active_(g_begin_period != nullptr && g_end_period != nullptr && g_begin_period(1) == 0) {}

FineTimer::~FineTimer() {
  if (active_) g_end_period(1);
}

}  // namespace morquill
