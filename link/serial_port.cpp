// The serial port: the only code that talks to the Windows serial calls.
#include "serial_port.h"

#include <windows.h>

#include <cstdint>

#include "geometry.h"
#include "line_dcb.h"
#include "line_pause.h"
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
// port is opened again at most this often, timed from the end of the last try,
// until it is back.
constexpr ULONGLONG kReopenIntervalMs = 1000;

// GetTickCount64 moves in steps of up to 16 ms.
constexpr ULONGLONG kClockStepMs = 16;

const wchar_t kCreateFileFailed[] = L"error: CreateFile";
const wchar_t kGetCommStateFailed[] = L"error: GetCommState";
const wchar_t kSetCommStateFailed[] = L"error: SetCommState";
const wchar_t kGetTimeoutsFailed[] = L"error: GetCommTimeouts";
const wchar_t kSetTimeoutsFailed[] = L"error: SetCommTimeouts";
const wchar_t kWriteFailed[] = L"Не удалось произвести запись в порт";

// The port's life. Only an open leaves kNotOpen, and a port that has opened
// never goes back there: from then on LCD_SetIOPropertys changes nothing.
//   kNotOpen -> kOpening -> kOpen, or back to kNotOpen when nothing usable opened
//   kOpen -> kLost (a failed WriteFile) -> kReopening (a frame once a try is due)
//   kReopening -> kOpen, or back to kLost when the try got nothing
enum class PortState : std::uint8_t {
  kNotOpen,    // at load and after every failed open: the next open tries in full
  kOpening,    // an open is under way (its notices keep dispatching the host's messages)
  kOpen,       // a usable handle, configured as far as the port allowed
  kLost,       // WriteFile failed on the open port, whose handle is closed: frames are dropped
  kReopening,  // lost, and a try at opening it again runs on the thread pool
};

// The write notice: one per run of failed frames (a run ends with a frame that
// goes out whole, or with an open), and never a box on a box.
enum class WriteNotice : std::uint8_t {
  kDue,        // the next failed frame shows it
  kUp,         // on screen for the current run (its loop runs the host's timers)
  kUpRunOver,  // on screen, and a frame has since gone out whole: a failure now joins this box
  kShown,      // dismissed; the run goes on silently until a frame goes out whole
};

// All of the port's state, zeroed at load; no other code keeps a copy. Every
// field is read and written under g_lock, but `path`: it is set before the
// state becomes kOpen and only read once the port was open.
struct Port {
  PortState state;
  // In kOpen the port's own. Before any open null and after a failed one
  // negative: frames are written to it all the same, and fail. Negative while
  // the port is lost. Set only once an open or a try is done.
  HANDLE handle;
  WriteNotice write_notice;
  ULONGLONG last_try_ms;  // when the port was lost or the last try ended (GetTickCount64)
  LinePause pause;        // when the last frames came, for the line's pauses (GetTickCount64)
  char path[kDevicePathChars];  // what the port was opened as; empty if too long to keep
};

constinit Port g_port{};
static_assert(PortState{} == PortState::kNotOpen && WriteNotice{} == WriteNotice::kDue,
              "zeroed at load: no port, no notice owed");

// Around every use of g_port, so that host threads calling at once write each
// frame whole or not at all and never close a handle twice. It is never held
// across a notice, whose message loop runs the host's handlers (which may call
// in again on the same thread), nor across CreateFileA and the configuration
// calls, which can block for seconds: no call ever waits for a box or an open.
constinit SRWLOCK g_lock = SRWLOCK_INIT;

class Locked {
 public:
  Locked() { AcquireSRWLockExclusive(&g_lock); }
  ~Locked() { ReleaseSRWLockExclusive(&g_lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// A handle is compared as a signed 32-bit value, and any negative one counts
// as failed, not only INVALID_HANDLE_VALUE (-1): the handles Windows gives a
// process for its files and devices are positive, and the negative values
// stand for other things (-1 is also the current process, -2 its thread),
// none of them a port this driver could write to.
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
  // SetupComm has no notice of its own: a port that refuses its queues is
  // not asked for its settings either, so what follows is what follows a
  // failed GetCommState (the block is never filled, the driver applies its
  // own), and the user reads the one text that means just that.
  if (!SetupComm(handle, kInputQueueBytes, kOutputQueueBytes)) {
    notify(notices, kGetCommStateFailed);
  } else if (!GetCommState(handle, &dcb)) {
    notify(notices, kGetCommStateFailed);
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
  // later write until ClearCommError, which this driver calls only to read
  // its output queue before a pause.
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

// Opens the lost port again, silently, on a thread of the process's thread
// pool: a CreateFileA that blocks for seconds and then fails (a Bluetooth port
// out of range, some USB-serial drivers) must not hold up the host. The try
// holds a reference to this module of its own, which the pool drops once the
// try has returned: a FreeLibrary by the host meanwhile only drops the host's,
// and the unload (which closes whatever the try got) runs after it.
void CALLBACK reopen_on_pool(PTP_CALLBACK_INSTANCE instance, void* module) {
  const HANDLE handle = open_device(g_port.path, Notices::kSilent);
  {
    Locked locked;
    // The next try waits a full interval from now, however long this one took.
    g_port.last_try_ms = GetTickCount64();
    // Only a try ends kReopening, one at a time, and the unload waits for it.
    if (is_failed_handle(handle)) {
      g_port.state = PortState::kLost;
    } else {
      g_port.handle = handle;
      g_port.state = PortState::kOpen;
    }
  }
  FreeLibraryWhenCallbackReturns(instance, static_cast<HMODULE>(module));
}

// Under g_lock, when lost: whether a try is due now, and if so claims it. Past
// the first second after the port was lost, then a second after each try ended.
bool claim_due_try() {
  if (g_port.state != PortState::kLost || g_port.path[0] == '\0') return false;
  if (GetTickCount64() - g_port.last_try_ms < kReopenIntervalMs) return false;
  g_port.state = PortState::kReopening;
  return true;
}

// Outside g_lock (taking a module reference takes the loader's lock, which
// the unload holds while it takes g_lock).
void start_claimed_try() {
  HMODULE self = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(&g_port), &self)) {
    if (TrySubmitThreadpoolCallback(reopen_on_pool, self, nullptr)) return;
    FreeLibrary(self);
  }
  // Not started: a frame a second from now asks again.
  Locked locked;
  g_port.state = PortState::kLost;
  g_port.last_try_ms = GetTickCount64();
}

// A frame went out whole, or the port opened: the run of failures is over.
// A box still up stays the run's until it is dismissed.
WriteNotice after_success(WriteNotice notice) {
  switch (notice) {
    case WriteNotice::kUp: return WriteNotice::kUpRunOver;
    case WriteNotice::kShown: return WriteNotice::kDue;
    default: return notice;
  }
}

// A frame failed: the run's first failure shows the notice. A host that sends
// on a timer would otherwise raise a new box the moment the user dismisses the
// last one; a failure while the box is up belongs to that box, also after a
// frame in between went out whole (a flapping line).
bool failure_shows_notice(WriteNotice& notice) {
  const bool show = notice == WriteNotice::kDue;
  if (notice != WriteNotice::kShown) notice = WriteNotice::kUp;
  return show;
}

// The user pressed OK: the notice goes to the run it was up for, if that goes on.
WriteNotice after_dismissed(WriteNotice notice) {
  return notice == WriteNotice::kUpRunOver ? WriteNotice::kDue : WriteNotice::kShown;
}

// Under g_lock, before a frame: lets the line fall silent. Waits until the
// port has sent what it holds, then until a USB adapter has sent what it took
// from it too. A stalled line or held flow control never empties the queue:
// the wait gives up once what the queue first held (a full queue at most)
// had time to go out, and then makes no silence. A queue that cannot be read
// counts as empty.
void let_line_fall_silent(HANDLE handle) {
  DWORD errors = 0;
  COMSTAT status{};
  if (ClearCommError(handle, &errors, &status) && status.cbOutQue > 0) {
    const auto queued_ms = [&status] {
      return line_ms(status.cbOutQue < kOutputQueueBytes ? status.cbOutQue : kOutputQueueBytes);
    };
    const ULONGLONG deadline_ms = GetTickCount64() + queued_ms() + kClockStepMs;
    do {
      const ULONGLONG now_ms = GetTickCount64();
      if (now_ms >= deadline_ms) return;
      const ULONGLONG left_ms = deadline_ms - now_ms;
      Sleep(queued_ms() < left_ms ? queued_ms() : static_cast<DWORD>(left_ms));
    } while (ClearCommError(handle, &errors, &status) && status.cbOutQue > 0);
  }
  Sleep(kAdapterDrainMs);
}

// Under g_lock, unless lost: one frame to the port. Returns whether its
// failure is the one that the write notice is to be shown for.
bool write_locked(const std::uint8_t* frame) {
  // Frames back to back leave a display that lost a byte no silence to find
  // the next frame's start by: about once a second the line falls silent.
  if (g_port.state == PortState::kOpen && g_port.pause.due(GetTickCount64())) {
    let_line_fall_silent(g_port.handle);
    g_port.pause.paused(GetTickCount64());
  }
  DWORD written = 0;
  // Before any open the handle is null, after a failed one negative: the write fails.
  const BOOL ok = WriteFile(g_port.handle, frame, kFrameBytes, &written, nullptr);
  // A short count is the write time-out elapsing: the display got no whole frame.
  if (ok && written == kFrameBytes) {
    g_port.write_notice = after_success(g_port.write_notice);
    return false;
  }
  // A failed write on the opened port: the device is gone, and its handle
  // goes at once (on Windows a handle to a removed adapter can keep the
  // replugged one from getting its name back). A short one keeps its
  // handle: the device is there and not reading.
  if (!ok && g_port.state == PortState::kOpen) {
    CloseHandle(g_port.handle);
    g_port.handle = INVALID_HANDLE_VALUE;
    g_port.state = PortState::kLost;
    g_port.last_try_ms = GetTickCount64();
  }
  // While an open is under way (a frame from the host's timer while the
  // open's notice is up) the port is not open yet: the open tells the user
  // what went wrong, and a write notice would stack on its box. The run of
  // failures has not had its notice yet.
  if (g_port.state == PortState::kOpening) return false;
  return failure_shows_notice(g_port.write_notice);
}

}  // namespace

void open_port(const char* port_name) {
  {
    Locked locked;
    // A call while this open is under way (from the host's message handlers
    // while it shows a notice, or from another thread) finds the port not
    // yet open; it must not start a second open.
    if (g_port.state != PortState::kNotOpen) return;
    g_port.state = PortState::kOpening;
  }
  char path[kDevicePathChars];
  const char* to_open = device_path(port_name, path);
  const HANDLE handle = open_device(to_open, Notices::kShow);
  Locked locked;
  // Published only once the open is done: nothing sees a half-configured handle.
  g_port.handle = handle;
  if (is_failed_handle(handle)) {
    g_port.state = PortState::kNotOpen;
    return;
  }
  keep_path(to_open);
  g_port.state = PortState::kOpen;
  g_port.write_notice = after_success(g_port.write_notice);
}

void write_frame(const std::uint8_t* frame) {
  bool start_try = false;
  bool notify = false;
  {
    Locked locked;
    // Lost: the frame is dropped, and the port tried again if it is time.
    if (g_port.state == PortState::kLost || g_port.state == PortState::kReopening) {
      start_try = claim_due_try();
    } else {
      notify = write_locked(frame);
    }
  }
  if (start_try) start_claimed_try();
  if (!notify) return;
  show_notice(kWriteFailed);
  Locked locked;
  g_port.write_notice = after_dismissed(g_port.write_notice);
}

void close_port() {
  Locked locked;
  if (holds_handle(g_port.handle)) CloseHandle(g_port.handle);
  g_port.handle = nullptr;
}

}  // namespace morquill
