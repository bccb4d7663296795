// The serial port: the only code that talks to the Windows serial calls.
#include "serial_port.h"

#include <windows.h>

#include <cstdint>

#include "geometry.h"
#include "notice.h"
#include "port_name.h"

namespace morquill {
namespace {

// Fixed line settings; the host's own port settings do not change them.
constexpr DWORD kInputQueueBytes = 1024;
constexpr DWORD kOutputQueueBytes = 1024;
constexpr DWORD kBaudRate = 115200;
constexpr BYTE kByteSize = 8;
constexpr DWORD kReadIntervalTimeoutMs = 50;
constexpr DWORD kReadTotalTimeoutMultiplierMs = 1;
constexpr DWORD kReadTotalTimeoutConstantMs = 50;
// A stalled write gives up after 10 ms per byte plus 10 ms.
constexpr DWORD kWriteTotalTimeoutMultiplierMs = 10;
constexpr DWORD kWriteTotalTimeoutConstantMs = 10;

const wchar_t kCreateFileFailed[] = L"error: CreateFile";
const wchar_t kCommStateFailed[] = L"error: GetCommState";
const wchar_t kSetCommStateFailed[] = L"error: SetCommState";
const wchar_t kGetTimeoutsFailed[] = L"error: GetCommTimeouts";
const wchar_t kSetTimeoutsFailed[] = L"error: SetCommTimeouts";
const wchar_t kWriteFailed[] = L"Не удалось произвести запись в порт";

// All of the port's state, zeroed at load; no other code keeps a copy.
struct PortState {
  HANDLE handle;       // from the last CreateFileA: null before any attempt, negative after a failed one
  BOOL open;           // set once an attempt got a usable handle; never cleared
  DWORD bytes_written; // filled in by every write
  bool opening;        // an open is under way (its notices keep dispatching the host's messages)
  bool write_failure_shown;  // the current run of failed writes has had its notice
};

constinit PortState g_port{};
constinit std::uint8_t g_frame[kFrameBytes]{};

// A handle is compared as a signed 32-bit value: INVALID_HANDLE_VALUE (-1) is negative.
bool is_failed_handle(HANDLE handle) {
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(handle)) < 0;
}

// Applies the fixed line settings and time-outs. Each failure is shown and
// configuration goes on: the port is then used with whatever settings it has.
void configure(HANDLE handle) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  bool dcb_filled = false;
  if (!SetupComm(handle, kInputQueueBytes, kOutputQueueBytes)) {
    show_notice(kCommStateFailed);
  } else if (!GetCommState(handle, &dcb)) {
    show_notice(kCommStateFailed);
  } else {
    dcb_filled = true;
  }
  if (!dcb_filled) {
    // Never apply what a failed call may have left: a zeroed block in binary
    // mode, the only mode Windows supports.
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    dcb.fBinary = TRUE;
  }
  dcb.BaudRate = kBaudRate;
  dcb.ByteSize = kByteSize;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  // Left set by an earlier program, the first line error would stop every
  // later write until ClearCommError, which this driver never calls.
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(handle, &dcb)) show_notice(kSetCommStateFailed);

  COMMTIMEOUTS timeouts{};
  if (!GetCommTimeouts(handle, &timeouts)) show_notice(kGetTimeoutsFailed);
  timeouts.ReadIntervalTimeout = kReadIntervalTimeoutMs;
  timeouts.ReadTotalTimeoutMultiplier = kReadTotalTimeoutMultiplierMs;
  timeouts.ReadTotalTimeoutConstant = kReadTotalTimeoutConstantMs;
  timeouts.WriteTotalTimeoutMultiplier = kWriteTotalTimeoutMultiplierMs;
  timeouts.WriteTotalTimeoutConstant = kWriteTotalTimeoutConstantMs;
  if (!SetCommTimeouts(handle, &timeouts)) show_notice(kSetTimeoutsFailed);
}

void open_unguarded(const char* port_name) {
  char path[kDevicePathChars];
  g_port.handle = CreateFileA(device_path(port_name, path), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (is_failed_handle(g_port.handle)) {
    show_notice(kCreateFileFailed);
    return;
  }
  // Frames never go into a disk file: a name like "C:\frames.bin" is not a display.
  if (GetFileType(g_port.handle) == FILE_TYPE_DISK) {
    CloseHandle(g_port.handle);
    g_port.handle = INVALID_HANDLE_VALUE;
    show_notice(kCreateFileFailed);
    return;
  }
  configure(g_port.handle);
  g_port.open = TRUE;
  g_port.write_failure_shown = false;
}

}  // namespace

std::uint8_t* frame_buffer() { return g_frame; }

void open_port(const char* port_name) {
  // A call from the host's message handlers while this open shows a notice
  // finds the port not yet open; it must not replace the handle being set up.
  if (g_port.open || g_port.opening) return;
  g_port.opening = true;
  open_unguarded(port_name);
  g_port.opening = false;
}

void write_frame() {
  // Before any open the handle is null, after a failed one negative: the write fails.
  const BOOL ok = WriteFile(g_port.handle, g_frame, kFrameBytes, &g_port.bytes_written, nullptr);
  // A short count is the write time-out elapsing: the display got no whole frame.
  if (ok && g_port.bytes_written == kFrameBytes) {
    g_port.write_failure_shown = false;
    return;
  }
  // One notice per run of failures: a host that sends on a timer would
  // otherwise raise a new box the moment the user dismisses the last one.
  if (g_port.write_failure_shown) return;
  g_port.write_failure_shown = true;
  show_notice(kWriteFailed);
}

}  // namespace morquill
