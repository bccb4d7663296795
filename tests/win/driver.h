// Loads the built morquill.dll the way a host does and finds its exports by name.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace morquill::test {

// The exports' stdcall types with their argument slots, as a host declares them.
using IsReadyToReceiveFn = std::uint8_t(__stdcall*)();
using CustomizeFn = void(__stdcall*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                     std::uint32_t);
using GetInfoFn = std::uint8_t*(__stdcall*)(std::uint8_t*);
using SetIOPropertysFn = void(__stdcall*)(const char*, std::uint32_t, std::uint32_t,
                                          std::uint32_t, std::uint32_t, std::uint32_t,
                                          std::uint32_t, std::uint32_t, std::uint32_t,
                                          std::uint32_t, std::uint32_t, std::uint32_t,
                                          std::uint32_t, std::uint32_t);
using VoidFn = void(__stdcall*)();
using GetCGRAMCharFn = std::uint8_t(__stdcall*)(std::uint32_t);
using SendToGfxMemoryFn = void(__stdcall*)(const std::uint8_t*, std::uint32_t, std::uint32_t,
                                           std::uint32_t, std::uint32_t, std::uint32_t);

// The DLL beside the test program (both land in the build's bin folder).
inline std::wstring driver_path() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  dir.resize(dir.find_last_of(L"\\/") + 1);
  return dir + L"morquill.dll";
}

// One load of the driver. Unloading it and loading it again starts from
// zeroed module state, as a fresh host process would.
struct Driver {
  HMODULE module = nullptr;
  IsReadyToReceiveFn is_ready_to_receive = nullptr;
  GetInfoFn get_info = nullptr;
  SetIOPropertysFn set_io_propertys = nullptr;
  VoidFn clean_up = nullptr;
  VoidFn init = nullptr;
  GetCGRAMCharFn get_cgram_char = nullptr;
  SendToGfxMemoryFn send_to_gfx_memory = nullptr;

  bool load() {
    module = LoadLibraryW(driver_path().c_str());
    if (module == nullptr) return false;
    is_ready_to_receive = find<IsReadyToReceiveFn>("LCD_IsReadyToReceive");
    get_info = find<GetInfoFn>("DLL_GetInfo");
    set_io_propertys = find<SetIOPropertysFn>("LCD_SetIOPropertys");
    clean_up = find<VoidFn>("LCD_CleanUp");
    init = find<VoidFn>("LCD_Init");
    get_cgram_char = find<GetCGRAMCharFn>("LCD_GetCGRAMChar");
    send_to_gfx_memory = find<SendToGfxMemoryFn>("LCD_SendToGfxMemory");
    return is_ready_to_receive && get_info && set_io_propertys && clean_up && init &&
           get_cgram_char && send_to_gfx_memory;
  }

  void unload() {
    if (module != nullptr) FreeLibrary(module);
    module = nullptr;
  }

  void open(const char* port) { set_io_propertys(port, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }
  void send(const std::uint8_t* pixels) { send_to_gfx_memory(pixels, 0, 0, 0, 0, 0); }

  template <typename Fn>
  Fn find(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
};

}  // namespace morquill::test
