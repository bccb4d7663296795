// The serial port: the only code that talks to the Windows serial calls.
#include "serial_port.h"

#include <windows.h>

#include <cstdint>

#include "geometry.h"
#include "line_dcb.h"
#include "notice.h"
#include "port_name.h"

namespace morquill {
namespace {

// Fixed line settings (the format itself is line.h's); the host's own port
// settings do not change them.
constexpr DWORD kInputQueueBytes = 1024;
constexpr DWORD kOutputQueueBytes = 1024;
constexpr DWORD kReadIntervalTimeoutMs = 50;
constexpr DWORD kReadTotalTimeoutMultiplierMs = 1;
constexpr DWORD kReadTotalTimeoutConstantMs = 50;
// A stalled write gives up after 10 ms per byte plus 10 ms.
constexpr DWORD kWriteTotalTimeoutMultiplierMs = 10;
constexpr DWORD kWriteTotalTimeoutConstantMs = 10;

// The settings applied when the port's own could not be read. Windows refuses
// a block whose XON and XOFF characters are equal, and XON/XOFF limits must
// fit in the input queue even with XON/XOFF off.
constexpr char kXonChar = 0x11;
constexpr char kXoffChar = 0x13;
constexpr WORD kXonLimBytes = kInputQueueBytes / 4;
constexpr WORD kXoffLimBytes = kInputQueueBytes / 4;
static_assert(kXonLimBytes + kXoffLimBytes <= kInputQueueBytes);

// After a write failed on an opened port (a USB adapter pulled out), the same
// port is opened again at most this often, until it is back.
constexpr ULONGLONG kReopenIntervalMs = 1000;

const wchar_t kCreateFileFailed[] = L"error: CreateFile";
const wchar_t kCommStateFailed[] = L"error: GetCommState";
const wchar_t kSetCommStateFailed[] = L"error: SetCommState";
const wchar_t kGetTimeoutsFailed[] = L"error: GetCommTimeouts";
const wchar_t kSetTimeoutsFailed[] = L"error: SetCommTimeouts";
const wchar_t kWriteFailed[] = L"Не удалось произвести запись в порт";

// All of the port's state, zeroed at load; no other code keeps a copy.
struct PortState {
  // Null before any open, negative after a failed one; set only once an open is done.
  HANDLE handle;
  BOOL open;           // set once an attempt got a usable handle; never cleared
  DWORD bytes_written; // filled in by every write
  bool opening;        // an open is under way (its notices keep dispatching the host's messages)
  bool write_failure_shown;  // the current run of failed writes has had its notice
  bool write_notice_up;      // the write notice is on screen (its loop runs the host's timers)
  bool lost;           // WriteFile failed on the opened port: it is opened again now and then
  ULONGLONG last_try_ms;     // when the port was lost or last tried again (GetTickCount64)
  char path[kDevicePathChars];  // what the port was opened as; empty if too long to keep
};

constinit PortState g_port{};
constinit std::uint8_t g_frame[kFrameBytes]{};

// A handle is compared as a signed 32-bit value: INVALID_HANDLE_VALUE (-1) is negative.
bool is_failed_handle(HANDLE handle) {
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(handle)) < 0;
}

bool holds_handle(HANDLE handle) { return handle != nullptr && !is_failed_handle(handle); }

// Tries again after the port was lost raise no notice: the user has the write notice.
enum class Notices { kShow, kSilent };

void notify(Notices notices, const wchar_t* text) {
  if (notices == Notices::kShow) show_notice(text);
}

// Applies the fixed line settings and time-outs. Each failure is shown and
// configuration goes on: the port is then used with whatever settings it has.
void configure(HANDLE handle, Notices notices) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  bool dcb_filled = false;
  if (!SetupComm(handle, kInputQueueBytes, kOutputQueueBytes)) {
    notify(notices, kCommStateFailed);
  } else if (!GetCommState(handle, &dcb)) {
    notify(notices, kCommStateFailed);
  } else {
    dcb_filled = true;
  }
  if (!dcb_filled) {
    // Never apply what a failed call may have left: a block that Windows
    // accepts, binary (the only mode it supports), no flow control, DTR and
    // RTS on as a freshly opened port has them.
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = kXonLimBytes;
    dcb.XoffLim = kXoffLimBytes;
    dcb.XonChar = kXonChar;
    dcb.XoffChar = kXoffChar;
  }
  set_line_format(dcb);
  // Left set by an earlier program, the first line error would stop every
  // later write until ClearCommError, which this driver never calls.
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(handle, &dcb)) notify(notices, kSetCommStateFailed);

  COMMTIMEOUTS timeouts{};
  if (!GetCommTimeouts(handle, &timeouts)) notify(notices, kGetTimeoutsFailed);
  timeouts.ReadIntervalTimeout = kReadIntervalTimeoutMs;
  timeouts.ReadTotalTimeoutMultiplier = kReadTotalTimeoutMultiplierMs;
  timeouts.ReadTotalTimeoutConstant = kReadTotalTimeoutConstantMs;
  timeouts.WriteTotalTimeoutMultiplier = kWriteTotalTimeoutMultiplierMs;
  timeouts.WriteTotalTimeoutConstant = kWriteTotalTimeoutConstantMs;
  if (!SetCommTimeouts(handle, &timeouts)) notify(notices, kSetTimeoutsFailed);
}

// The full open sequence on `path`. Returns the configured handle, or
// INVALID_HANDLE_VALUE when nothing usable opened.
HANDLE open_device(const char* path, Notices notices) {
  // CreateFileA is not asked about a null name: it cannot name a device.
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (path != nullptr) {
    handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (is_failed_handle(handle)) {
    notify(notices, kCreateFileFailed);
    return INVALID_HANDLE_VALUE;
  }
  // Frames never go into a disk file: a name like "C:\frames.bin" is not a display.
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    CloseHandle(handle);
    notify(notices, kCreateFileFailed);
    return INVALID_HANDLE_VALUE;
  }
  configure(handle, notices);
  return handle;
}

// Keeps what the port was opened as, for opening it again after it was lost.
void keep_path(const char* path) {
  std::size_t n = 0;
  for (; path[n] != '\0'; ++n) {
    if (n + 1 >= kDevicePathChars) {
      g_port.path[0] = '\0';
      return;
    }
    g_port.path[n] = path[n];
  }
  g_port.path[n] = '\0';
}

// Past the first second after the port was lost, once a second: closes the
// lost handle and opens the same port again, silently. Frames in between go
// to the lost handle, or after a failed try to none, and fail without a
// notice, as any failed frame of the run.
void try_reopen() {
  const ULONGLONG now_ms = GetTickCount64();
  if (now_ms - g_port.last_try_ms < kReopenIntervalMs || g_port.path[0] == '\0') return;
  g_port.last_try_ms = now_ms;
  if (holds_handle(g_port.handle)) CloseHandle(g_port.handle);
  g_port.handle = INVALID_HANDLE_VALUE;
  const HANDLE handle = open_device(g_port.path, Notices::kSilent);
  if (is_failed_handle(handle)) return;
  g_port.handle = handle;
  g_port.lost = false;
}

}  // namespace

std::uint8_t* frame_buffer() { return g_frame; }

void open_port(const char* port_name) {
  // A call from the host's message handlers while this open shows a notice
  // finds the port not yet open; it must not start a second open.
  if (g_port.open || g_port.opening) return;
  g_port.opening = true;
  char path[kDevicePathChars];
  const char* to_open = device_path(port_name, path);
  // Published only once the open is done: nothing sees a half-configured handle.
  const HANDLE handle = open_device(to_open, Notices::kShow);
  g_port.handle = handle;
  if (!is_failed_handle(handle)) {
    keep_path(to_open);
    g_port.open = TRUE;
    g_port.write_failure_shown = false;
  }
  g_port.opening = false;
}

void write_frame() {
  if (g_port.lost) try_reopen();
  // Before any open the handle is null, after a failed one negative: the write fails.
  const BOOL ok = WriteFile(g_port.handle, g_frame, kFrameBytes, &g_port.bytes_written, nullptr);
  // A short count is the write time-out elapsing: the display got no whole frame.
  if (ok && g_port.bytes_written == kFrameBytes) {
    // The device is there: a failure that went away by itself needs no reopen.
    g_port.write_failure_shown = false;
    g_port.lost = false;
    return;
  }
  // A failed write on the opened port: the device is gone. A short one keeps
  // its handle: the device is there and not reading.
  if (!ok && g_port.open && !g_port.lost) {
    g_port.lost = true;
    g_port.last_try_ms = GetTickCount64();
  }
  // One notice per run of failures: a host that sends on a timer would
  // otherwise raise a new box the moment the user dismisses the last one.
  // A failure while the box is still up belongs to that box, also after a
  // write in between went through (a flapping line): never a box on a box.
  const bool notify = !g_port.write_failure_shown && !g_port.write_notice_up;
  g_port.write_failure_shown = true;
  if (!notify) return;
  g_port.write_notice_up = true;
  show_notice(kWriteFailed);
  g_port.write_notice_up = false;
}

void close_port() {
  if (holds_handle(g_port.handle)) CloseHandle(g_port.handle);
  g_port.handle = nullptr;
}

}  // namespace morquill
