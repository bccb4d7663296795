// What a Windows process holds at one moment, taken alike by morquill-send's
// --resources and the end-to-end probe, so that their figures mean the same.
// The figures themselves have no platform code (the native tests read them);
// taking them is Windows only.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif

namespace morquill {

struct ProcessResources {
  std::uint64_t pagefile_bytes = 0;     // PagefileUsage: private memory committed (Wine: anonymous resident)
  std::uint64_t working_set_bytes = 0;  // WorkingSetSize
  std::uint32_t handle_count = 0;       // GetProcessHandleCount (Wine reports 0)
  std::uint32_t fresh_handle = 0;       // the value a handle created now gets: it grows when handles leak
};

#ifdef _WIN32
// A figure the system does not give stays 0.
inline ProcessResources measure_process_resources() {
  ProcessResources r;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    r.pagefile_bytes = counters.PagefileUsage;
    r.working_set_bytes = counters.WorkingSetSize;
  }
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles)) r.handle_count = handles;
  // Handle values are handed out lowest free first, so a fresh one lands
  // higher only when handles have been left open since the last look.
  const HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (fresh != nullptr) {
    r.fresh_handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(fresh));
    CloseHandle(fresh);
  }
  return r;
}
#endif

}  // namespace morquill
