// The serial port: the only code that talks to the Windows serial calls.
#include "serial_port.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>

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

// How long a frame's WriteFile may take with the write time-outs in force. A
// writer waits its turn at most this long for each writer ahead of it; one
// that is still under way after it (the port refused its time-outs and the
// display stopped reading) is stuck, and frames meanwhile are dropped at once.
constexpr ULONGLONG kWriteBoundMs =
    kWriteTotalTimeoutMultiplierMs * static_cast<ULONGLONG>(kFrameBytes) + kWriteTotalTimeoutConstantMs;

// How long the unload waits for a try under way: about what an open of a
// Bluetooth port out of range takes to fail. A try still in CreateFileA
// after it is abandoned: the unload lets go of the port all the same.
constexpr DWORD kTryBoundMs = 5000;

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
// field is read and written under g_lock.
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

  // Writers take their turn in arrival order: each draws the next ticket and
  // writes once `serving` reaches it. Tickets below `serving` that never
  // wrote belong to writers that left behind a stuck write.
  std::uint32_t next_ticket;
  std::uint32_t serving;
  bool writing;                // serving's WriteFile is under way, outside g_lock
  ULONGLONG write_started_ms;  // when it began (GetTickCount64)

  // The thread whose open is under way (kOpening), and the name a call
  // re-entered from that open's notices gave meanwhile: tried once it is done
  // if the port did not open.
  DWORD opening_thread;
  bool open_again;
  char open_again_name[kDevicePathChars];  // empty: a null name, or one too long to keep

  // Set by the pool once the last try's callback has returned; null before the first try.
  HANDLE try_done;
};

constinit Port g_port{};
static_assert(PortState{} == PortState::kNotOpen && WriteNotice{} == WriteNotice::kDue,
              "zeroed at load: no port, no notice owed");

// Whether the port has ever opened in this load: a later open changes nothing,
// and finds that out without waiting for g_lock.
constinit std::atomic<bool> g_opened{false};

// Counts the unloads that left a try running: such a try, done at last, finds
// that the port it was trying for is gone, and only closes what it got.
constinit std::atomic<std::uint32_t> g_load{0};

// Around every use of g_port, held only for moments: so that host threads
// calling at once write each frame whole or not at all and never close a
// handle twice. It is never held across a notice, whose message loop runs the
// host's handlers (which may call in again on the same thread), nor across
// WriteFile, CreateFileA and the configuration calls, which can block for
// seconds: a call waits for a write of another thread only as its turn comes
// (g_changed), and for nothing else but an open under way on another thread.
constinit SRWLOCK g_lock = SRWLOCK_INIT;
// Signalled, under g_lock, when a write ends (the next writer's turn) and when an open ends.
constinit CONDITION_VARIABLE g_changed = CONDITION_VARIABLE_INIT;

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
// Returns whether the write time-outs are in force.
bool configure(HANDLE handle, Notices notices) {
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
  if (SetCommTimeouts(handle, &timeouts)) return true;
  notify(notices, kSetTimeoutsFailed);
  return false;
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
  // A try has no notice to tell the user that its port may block every
  // write for good: such a port stays lost, and the next try asks again.
  if (!configure(handle, notices) && notices == Notices::kSilent) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Copies `text` into `kept`; empty if it is too long to keep.
void keep_text(const char* text, char (&kept)[kDevicePathChars]) {
  std::size_t n = 0;
  for (; text[n] != '\0'; ++n) {
    if (n + 1 >= kDevicePathChars) {
      kept[0] = '\0';
      return;
    }
    kept[n] = text[n];
  }
  kept[n] = '\0';
}

// Keeps what the port was opened as, for opening it again after it was lost.
void keep_path(const char* path) { keep_text(path, g_port.path); }

// Opens the lost port again, silently, on a thread of the process's thread
// pool: a CreateFileA that blocks for seconds and then fails (a Bluetooth port
// out of range, some USB-serial drivers) must not hold up the host. The pool
// sets try_done once the callback has returned, which the unload waits for.
void CALLBACK reopen_on_pool(PTP_CALLBACK_INSTANCE instance, void* load) {
  // Its own copy: an unload that abandons the try forgets the port's path.
  // A try that starts only after such an unload (its thread could not start
  // while the unload held the loader's lock) has nothing to open.
  char path[kDevicePathChars];
  {
    Locked locked;
    if (reinterpret_cast<std::uintptr_t>(load) != g_load.load()) return;
    std::memcpy(path, g_port.path, sizeof path);
  }
  const HANDLE handle = open_device(path, Notices::kSilent);
  {
    Locked locked;
    if (reinterpret_cast<std::uintptr_t>(load) != g_load.load()) {
      // Abandoned by an unload: the port it was for is gone.
      if (!is_failed_handle(handle)) CloseHandle(handle);
      return;
    }
    // The next try waits a full interval from now, however long this one took.
    g_port.last_try_ms = GetTickCount64();
    // Only a try ends kReopening, one at a time.
    if (is_failed_handle(handle)) {
      g_port.state = PortState::kLost;
    } else {
      g_port.handle = handle;
      g_port.state = PortState::kOpen;
    }
    SetEventWhenCallbackReturns(instance, g_port.try_done);
  }
}

// Under g_lock, when lost: whether a try is due now, and if so claims it. Past
// the first second after the port was lost, then a second after each try ended.
bool claim_due_try() {
  if (g_port.state != PortState::kLost || g_port.path[0] == '\0') return false;
  if (GetTickCount64() - g_port.last_try_ms < kReopenIntervalMs) return false;
  if (g_port.try_done == nullptr) {
    g_port.try_done = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (g_port.try_done == nullptr) return false;
  }
  ResetEvent(g_port.try_done);
  g_port.state = PortState::kReopening;
  return true;
}

void start_claimed_try() {
  if (TrySubmitThreadpoolCallback(reopen_on_pool, reinterpret_cast<void*>(std::uintptr_t{g_load.load()}),
                                  nullptr)) {
    return;
  }
  // Not started: a frame a second from now asks again.
  Locked locked;
  SetEvent(g_port.try_done);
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

// Under g_lock: whether the write under way has run past its bound (stuck).
bool write_overdue(ULONGLONG now_ms) {
  return g_port.writing && now_ms - g_port.write_started_ms >= kWriteBoundMs;
}

// Under g_lock: waits for this writer's turn, at most until the write ahead of
// it is overdue. Returns whether the turn came; if not, the frame is dropped.
bool wait_for_turn() {
  const std::uint32_t ticket = g_port.next_ticket++;
  for (;;) {
    if (g_port.serving == ticket) return true;
    const ULONGLONG now_ms = GetTickCount64();
    // Passed over: a write ahead was stuck, and the writers behind it left.
    if (static_cast<std::int32_t>(ticket - g_port.serving) < 0 || write_overdue(now_ms)) return false;
    const ULONGLONG wait_ms = g_port.writing ? g_port.write_started_ms + kWriteBoundMs - now_ms : kWriteBoundMs;
    SleepConditionVariableSRW(&g_changed, &g_lock, static_cast<DWORD>(wait_ms), 0);
  }
}

// In the writer's turn, outside g_lock, before its frame: lets the line fall silent. Waits until the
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

// Under g_lock, once this writer's WriteFile has returned: the next writer's
// turn, and what the frame's result means for the port. Returns whether its
// failure is the one that the write notice is to be shown for.
bool end_write(HANDLE handle, BOOL ok, DWORD written) {
  // Writers that left behind an overdue write gave up their tickets.
  g_port.serving = write_overdue(GetTickCount64()) ? g_port.next_ticket : g_port.serving + 1;
  g_port.writing = false;
  WakeAllConditionVariable(&g_changed);
  // A short count is the write time-out elapsing: the display got no whole frame.
  if (ok && written == kFrameBytes) {
    g_port.write_notice = after_success(g_port.write_notice);
    return false;
  }
  // A failed write on the opened port: the device is gone, and its handle
  // goes at once (on Windows a handle to a removed adapter can keep the
  // replugged one from getting its name back). A short one keeps its
  // handle: the device is there and not reading. The port may have opened
  // since a write to no port began.
  if (!ok && g_port.state == PortState::kOpen && g_port.handle == handle) {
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

// Under g_lock: a frame dropped without a write (behind a stuck write).
bool drop_frame() {
  if (g_port.state == PortState::kOpening) return false;
  return failure_shows_notice(g_port.write_notice);
}

// The full open of what the host named, its notices shown; publishes the result.
void open_named(const char* port_name) {
  char path[kDevicePathChars];
  const char* to_open = device_path(port_name, path);
  const HANDLE handle = open_device(to_open, Notices::kShow);
  Locked locked;
  // Published only once the open is done: nothing sees a half-configured handle.
  g_port.handle = handle;
  if (!is_failed_handle(handle)) {
    keep_path(to_open);
    g_port.state = PortState::kOpen;
    g_port.write_notice = after_success(g_port.write_notice);
    g_opened.store(true);
  }
}

// Under g_lock: keeps a name given while this thread's open is under way.
void keep_open_again(const char* port_name) {
  g_port.open_again = true;
  g_port.open_again_name[0] = '\0';
  if (port_name != nullptr) keep_text(port_name, g_port.open_again_name);
}

}  // namespace

void open_port(const char* port_name) {
  // An open port stays: a later name changes nothing, and the call returns at once.
  if (g_opened.load()) return;
  {
    Locked locked;
    // An open under way on another thread: this one waits for it, and is
    // tried if that one got nothing. One re-entered from that open's own
    // notices (the host's message handlers) cannot wait for it: the open
    // tries its name once it is done, so the name given last is the one tried.
    while (g_port.state == PortState::kOpening) {
      if (g_port.opening_thread == GetCurrentThreadId()) {
        keep_open_again(port_name);
        return;
      }
      SleepConditionVariableSRW(&g_changed, &g_lock, INFINITE, 0);
    }
    if (g_port.state != PortState::kNotOpen) return;
    g_port.state = PortState::kOpening;
    g_port.opening_thread = GetCurrentThreadId();
  }
  char name[kDevicePathChars];
  const char* to_name = port_name;
  for (;;) {
    open_named(to_name);
    Locked locked;
    if (g_port.state == PortState::kOpening && g_port.open_again) {
      g_port.open_again = false;
      std::memcpy(name, g_port.open_again_name, sizeof name);
      to_name = name[0] != '\0' ? name : nullptr;
      continue;
    }
    if (g_port.state == PortState::kOpening) g_port.state = PortState::kNotOpen;
    g_port.open_again = false;
    g_port.opening_thread = 0;
    WakeAllConditionVariable(&g_changed);
    return;
  }
}

void write_frame(const std::uint8_t* frame) {
  bool start_try = false;
  bool notify = false;
  {
    Locked locked;
    if (g_port.state == PortState::kLost || g_port.state == PortState::kReopening) {
      // Lost: the frame is dropped, and the port tried again if it is time.
      start_try = claim_due_try();
    } else if (!wait_for_turn()) {
      notify = drop_frame();
    } else {
      // Before any open the handle is null, after a failed one negative: the write fails.
      const HANDLE handle = g_port.handle;
      // Frames back to back leave a display that lost a byte no silence to find
      // the next frame's start by: about once a second the line falls silent.
      const bool pause = g_port.state == PortState::kOpen && g_port.pause.due(GetTickCount64());
      g_port.writing = true;
      g_port.write_started_ms = GetTickCount64();
      // The pause and the write run outside g_lock: no call that changes
      // nothing waits for them. The turn stays this writer's throughout.
      ReleaseSRWLockExclusive(&g_lock);
      if (pause) {
        let_line_fall_silent(handle);
        AcquireSRWLockExclusive(&g_lock);
        g_port.pause.paused(GetTickCount64());
        // The write's bound counts from the write, not from the pause before it.
        g_port.write_started_ms = GetTickCount64();
        ReleaseSRWLockExclusive(&g_lock);
      }
      DWORD written = 0;
      const BOOL ok = WriteFile(handle, frame, kFrameBytes, &written, nullptr);
      AcquireSRWLockExclusive(&g_lock);
      notify = end_write(handle, ok, written);
    }
  }
  if (start_try) start_claimed_try();
  if (!notify) return;
  show_notice(kWriteFailed);
  Locked locked;
  g_port.write_notice = after_dismissed(g_port.write_notice);
}

void unload_port() {
  HANDLE try_done = nullptr;
  {
    Locked locked;
    try_done = g_port.try_done;
  }
  // The try's callback ends within the bound unless its CreateFileA blocks;
  // nothing it does needs the loader's lock that the unload holds.
  const bool try_running = try_done != nullptr && WaitForSingleObject(try_done, kTryBoundMs) == WAIT_TIMEOUT;
  if (try_running) {
    // Abandoned: its thread comes back into this module's code when its
    // CreateFileA returns, so the module stays mapped for good (the unload
    // already holds the loader's lock this takes). A host that loads it
    // again finds it so, and starts from no port, not open.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&g_port), &self);
  } else if (try_done != nullptr) {
    CloseHandle(try_done);
  }
  Locked locked;
  if (holds_handle(g_port.handle)) CloseHandle(g_port.handle);
  if (try_running) g_load.fetch_add(1);
  g_port = Port{};
  g_opened.store(false);
}

}  // namespace morquill
