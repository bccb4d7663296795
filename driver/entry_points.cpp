// The host's whole view of the driver: the twelve exported entry points and the
// unload. The two that do work hand over to the display link at once.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "frame.h"
#include "serial_port.h"

namespace morquill {

// Argument slots that this driver ignores. Passed by value, N slots occupy
// exactly 4 * N bytes of the stack, which a stdcall callee removes; the
// export list's @N decorations check the sizes at link time.
template <int N>
struct IgnoredSlots {
  std::uint32_t slot[N];
};

// The driver information record that DLL_GetInfo fills, 264 bytes.
constexpr std::size_t kInfoNameBytes = 256;
constexpr std::size_t kInfoRecordBytes = kInfoNameBytes + 8;
constexpr char kDriverName[] = "Zorvyne";
constexpr std::uint8_t kInfoFields[8] = {1, 0, 0, 1, 0, 0, 0, 6};
static_assert(sizeof kDriverName - 1 <= kInfoNameBytes);

}  // namespace morquill

using morquill::IgnoredSlots;

extern "C" {

// A host that switches display drivers unloads this one with FreeLibrary and
// may load it again: the port must not stay open in the process, or the new
// load could never open it, and the new load starts from no port, not open.
// The unload waits, within a bound, for a try at opening a lost port under
// way. At process exit (reserved not null) Windows closes every handle itself.
// Nothing else runs at load or unload.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) morquill::unload_port();
  return TRUE;
}

bool __stdcall LCD_IsReadyToReceive() {
  // Every write has completed by the time LCD_SendToGfxMemory returns.
  return true;
}

void __stdcall LCD_Customize(IgnoredSlots<5>) {}

std::uint8_t* __stdcall DLL_GetInfo(std::uint8_t* record) {
  using namespace morquill;
  std::uint8_t info[kInfoRecordBytes] = {};
  std::memcpy(info, kDriverName, sizeof kDriverName - 1);  // no terminator beyond the zeroes
  std::memcpy(info + kInfoNameBytes, kInfoFields, sizeof kInfoFields);
  std::memcpy(record, info, kInfoRecordBytes);
  return record;
}

void __stdcall LCD_SetIOPropertys(const char* port_name, IgnoredSlots<13>) {
  morquill::open_port(port_name);
}

void __stdcall LCD_CleanUp() {
  // The port stays open until the driver is unloaded or the process ends.
}

void __stdcall LCD_Init() {}

std::uint8_t __stdcall LCD_GetCGRAMChar(std::uint32_t code_slot) {
  // Every character maps to itself; the code is the slot's low byte.
  return static_cast<std::uint8_t>(code_slot);
}

void __stdcall LCD_SetCGRAMChar(IgnoredSlots<17>) {}

void __stdcall LCD_SetOutputAddress(IgnoredSlots<2>) {}

void __stdcall LCD_SendToGfxMemory(const std::uint8_t* pixels, IgnoredSlots<5>) {
  // The call's own frame: host threads sending at once never share one.
  std::uint8_t frame[morquill::kFrameBytes];
  morquill::encode_frame(pixels, frame);
  morquill::write_frame(frame);
}

void __stdcall LCD_SendToMemory(IgnoredSlots<1>) {}

void __stdcall LCD_SendToController(IgnoredSlots<1>) {}

}  // extern "C"
