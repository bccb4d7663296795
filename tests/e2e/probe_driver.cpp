// A stand-in for morquill.dll that the end-to-end tests hand to morquill-send
// with --dll. It passes every call on to the real driver beside it, times each
// LCD_SendToGfxMemory call, takes the process's memory and handle figures
// after call 1000 and when LCD_CleanUp arrives (the port still open, every
// frame sent), and writes them to the file MORQUILL_PROBE_FIGURES names. So the
// tests read morquill-send's own calls without parsing what it prints.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module_path.h"
#include "morquill_host.h"
#include "probe_figures.h"
#include "process_resources.h"

namespace {

using morquill::e2e::Resources;
using morquill::host::Slots;

struct Probe {
  morquill::host::Entries driver;
  bool loaded = false;
  LARGE_INTEGER frequency{};
  unsigned long long calls = 0;
  std::vector<std::uint32_t> call_ticks;  // QueryPerformanceCounter ticks of each timed call
  std::vector<Resources> resources;       // after call 1000, then at clean-up
};

Probe g_probe;

[[noreturn]] void give_up(const std::string& message) {
  std::fprintf(stderr, "morquill_probe: %s\n", message.c_str());
  std::fflush(stderr);
  ExitProcess(3);
}

// The real driver, from the probe's own folder; the forwarded exports have
// usually loaded it already, and then this only finds it.
void load_driver() {
  if (g_probe.loaded) return;
  if (morquill::this_module_path().empty()) give_up("cannot find its own path");
  const std::wstring path = morquill::beside_this_module(L"morquill.dll");
  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) give_up("cannot load morquill.dll beside it");
  if (const char* missing = morquill::host::find_entries(module, g_probe.driver)) {
    give_up(std::string("morquill.dll has no export ") + missing);
  }
  QueryPerformanceFrequency(&g_probe.frequency);
  // Touched now, so that the log of call times does not show up as growth in the figures.
  g_probe.call_ticks.assign(morquill::e2e::kMaxCallTimes, 0);
  g_probe.call_ticks.clear();
  g_probe.resources.reserve(2);
  g_probe.loaded = true;
}

// The same figures as morquill-send's --resources, from the same code.
void take_resources() {
  Resources r;
  r.after_call = g_probe.calls;
  r.process = morquill::measure_process_resources();
  g_probe.resources.push_back(r);
}

void write_figures() {
  const char* ascii = morquill::e2e::kProbeFiguresVariable;
  const std::wstring name(ascii, ascii + std::strlen(ascii));
  wchar_t path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(name.c_str(), path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  FILE* file = _wfopen(path, L"w");
  if (file == nullptr) give_up("cannot write the figures file");
  std::fprintf(file, "%s %llu\n", morquill::e2e::kCallsWord, g_probe.calls);
  for (const Resources& r : g_probe.resources) {
    std::fprintf(file, "%s %llu %llu %llu %lu %lu\n", morquill::e2e::kResourcesWord, r.after_call,
                 static_cast<unsigned long long>(r.process.pagefile_bytes),
                 static_cast<unsigned long long>(r.process.working_set_bytes),
                 static_cast<unsigned long>(r.process.handle_count), static_cast<unsigned long>(r.process.fresh_handle));
  }
  const double ns_per_tick = 1e9 / static_cast<double>(g_probe.frequency.QuadPart);
  for (const std::uint32_t ticks : g_probe.call_ticks) {
    std::fprintf(file, "%s %.0f\n", morquill::e2e::kCallTimeWord, ticks * ns_per_tick);
  }
  if (std::fclose(file) != 0) give_up("cannot write the figures file");
}

}  // namespace

extern "C" {

void __stdcall LCD_SendToGfxMemory(const std::uint8_t* pixels, Slots<5> ignored) {
  load_driver();
  LARGE_INTEGER before;
  LARGE_INTEGER after;
  QueryPerformanceCounter(&before);
  g_probe.driver.send_to_gfx_memory(pixels, ignored);
  QueryPerformanceCounter(&after);
  ++g_probe.calls;
  if (g_probe.call_ticks.size() < morquill::e2e::kMaxCallTimes) {
    g_probe.call_ticks.push_back(static_cast<std::uint32_t>(after.QuadPart - before.QuadPart));
  }
  if (g_probe.calls == morquill::e2e::kResourceCheckCall) take_resources();
}

void __stdcall LCD_CleanUp() {
  load_driver();
  take_resources();
  g_probe.driver.clean_up();
  write_figures();
}

}  // extern "C"
