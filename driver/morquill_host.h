// morquill.dll as a host sees it: the twelve entry points with their stdcall
// argument slots, the information record, and a loader that finds the exports
// by name. Hosts (morquill-send) and the Windows tests include this header.
// The driver's own side is morquill.def and entry_points.cpp; the @N decorations
// in the export list and the ABI test's own table are independent checks,
// kept on purpose, that the two sides agree.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

namespace morquill::host {

// N 32-bit argument slots passed by value occupy exactly 4 * N bytes of the
// stack, which the stdcall callee removes. Slots the driver ignores are zeros.
template <int N>
struct Slots {
  std::uint32_t slot[N];
};

// DLL_GetInfo's record: the driver name, ANSI and NUL-padded, then eight
// one-byte fields whose meaning the host defines.
inline constexpr std::size_t kInfoNameBytes = 256;
inline constexpr std::size_t kInfoFieldBytes = 8;
inline constexpr std::size_t kInfoRecordBytes = kInfoNameBytes + kInfoFieldBytes;

// The block LCD_SendToGfxMemory reads: one byte per pixel, rows of 84 bytes.
inline constexpr std::size_t kPixelBlockBytes = 10000;

using IsReadyToReceiveFn = std::uint8_t(__stdcall*)();  // one-byte boolean
using CustomizeFn = void(__stdcall*)(Slots<5>);
using GetInfoFn = std::uint8_t*(__stdcall*)(std::uint8_t* record);
using SetIOPropertysFn = void(__stdcall*)(const char* port_name, Slots<13>);
using CleanUpFn = void(__stdcall*)();
using InitFn = void(__stdcall*)();
using GetCGRAMCharFn = std::uint8_t(__stdcall*)(std::uint32_t code);  // the code in the low byte
using SetCGRAMCharFn = void(__stdcall*)(Slots<17>);
using SetOutputAddressFn = void(__stdcall*)(Slots<2>);
using SendToGfxMemoryFn = void(__stdcall*)(const std::uint8_t* pixels, Slots<5>);
using SendToMemoryFn = void(__stdcall*)(Slots<1>);
using SendToControllerFn = void(__stdcall*)(Slots<1>);

struct Entries {
  IsReadyToReceiveFn is_ready_to_receive = nullptr;
  CustomizeFn customize = nullptr;
  GetInfoFn get_info = nullptr;
  SetIOPropertysFn set_io_propertys = nullptr;
  CleanUpFn clean_up = nullptr;
  InitFn init = nullptr;
  GetCGRAMCharFn get_cgram_char = nullptr;
  SetCGRAMCharFn set_cgram_char = nullptr;
  SetOutputAddressFn set_output_address = nullptr;
  SendToGfxMemoryFn send_to_gfx_memory = nullptr;
  SendToMemoryFn send_to_memory = nullptr;
  SendToControllerFn send_to_controller = nullptr;

  // The two calls a host makes, with the ignored slots zeroed.
  void open(const char* port_name) const { set_io_propertys(port_name, Slots<13>{}); }
  void send(const std::uint8_t* pixels) const { send_to_gfx_memory(pixels, Slots<5>{}); }
};

template <typename Fn>
struct Export {
  const char* name;
  Fn Entries::*entry;
};

// Every export by name, in ordinal order: the one list the loader walks.
inline constexpr std::tuple kExports{
    Export<IsReadyToReceiveFn>{"LCD_IsReadyToReceive", &Entries::is_ready_to_receive},
    Export<CustomizeFn>{"LCD_Customize", &Entries::customize},
    Export<GetInfoFn>{"DLL_GetInfo", &Entries::get_info},
    Export<SetIOPropertysFn>{"LCD_SetIOPropertys", &Entries::set_io_propertys},
    Export<CleanUpFn>{"LCD_CleanUp", &Entries::clean_up},
    Export<InitFn>{"LCD_Init", &Entries::init},
    Export<GetCGRAMCharFn>{"LCD_GetCGRAMChar", &Entries::get_cgram_char},
    Export<SetCGRAMCharFn>{"LCD_SetCGRAMChar", &Entries::set_cgram_char},
    Export<SetOutputAddressFn>{"LCD_SetOutputAddress", &Entries::set_output_address},
    Export<SendToGfxMemoryFn>{"LCD_SendToGfxMemory", &Entries::send_to_gfx_memory},
    Export<SendToMemoryFn>{"LCD_SendToMemory", &Entries::send_to_memory},
    Export<SendToControllerFn>{"LCD_SendToController", &Entries::send_to_controller},
};
inline constexpr std::size_t kExportCount = std::tuple_size_v<decltype(kExports)>;
static_assert(kExportCount == 12);

// Fills entries from a loaded module. Returns the name of the first export
// the module lacks, or nullptr when all twelve were found.
inline const char* find_entries(HMODULE module, Entries& entries) {
  const char* missing = nullptr;
  std::apply(
      [&](const auto&... row) {
        auto find = [&](const auto& e) {
          using Fn = std::remove_reference_t<decltype(entries.*(e.entry))>;
          FARPROC address = GetProcAddress(module, e.name);
          entries.*(e.entry) = reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
          if (address == nullptr && missing == nullptr) missing = e.name;
        };
        (find(row), ...);
      },
      kExports);
  return missing;
}

}  // namespace morquill::host
