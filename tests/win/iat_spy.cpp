// The import-table spies. The driver binary is the one users get; nothing
// in it knows it is watched.
#include "iat_spy.h"

#include <algorithm>
#include <cstring>

namespace morquill::test {
namespace {

// The one record that tests and spies share: tests set what calls should do (`fail`, scripts,
// `clock_ms`, `line`), the spies read that and append what the driver did. Driver calls may come
// from thread pool callbacks, so spies touch it only under `g_spy_lock`.
SpyState g_spy;
// Not recursive: code that holds it must not call `failing`, `wait_for`, `tries_started`,
// `tries_ended` or `spied_clock_us`, which lock it themselves. Helpers named `_locked` expect it
// held.
std::mutex g_spy_lock;
using Guard = std::lock_guard<std::mutex>;

// The real functions, read from the IAT before it is patched.
decltype(&CreateFileA) real_create_file;
decltype(&GetFileType) real_get_file_type;
decltype(&SetupComm) real_setup_comm;
decltype(&GetCommState) real_get_comm_state;
decltype(&SetCommState) real_set_comm_state;
decltype(&GetCommTimeouts) real_get_comm_timeouts;
decltype(&SetCommTimeouts) real_set_comm_timeouts;
decltype(&WriteFile) real_write_file;
decltype(&CloseHandle) real_close_handle;
decltype(&MessageBoxW) real_message_box;
decltype(&GetTickCount64) real_get_tick_count64;
decltype(&ClearCommError) real_clear_comm_error;
decltype(&Sleep) real_sleep;
decltype(&TrySubmitThreadpoolCallback) real_try_submit;
decltype(&FreeLibraryWhenCallbackReturns) real_free_library_when_returns;

// The spied clock, under g_spy_lock with clock_ms set.
ULONGLONG clock_us_locked() { return *g_spy.clock_ms * 1000 + g_spy.clock_part_us; }

// Carries whole milliseconds into `clock_ms` and keeps the rest: at 5 ms and 900 us, advancing by
// 300 gives 6200 us, stored as 6 ms and 200 us.
void advance_clock_locked(ULONGLONG us) {
  const ULONGLONG now_us = clock_us_locked() + us;
  g_spy.clock_ms = now_us / 1000;
  g_spy.clock_part_us = now_us % 1000;
}

// A spied line's bytes on the wire: 10 bits each at 115200 baud.
ULONGLONG line_time_us(ULONGLONG bytes) { return bytes * 10 * 1'000'000 / 115200; }

// Brings the spied line's queue up to the spied clock.
void drain_line_locked() {
  SpiedLine& line = *g_spy.line;
  const ULONGLONG now_us = clock_us_locked();
  // Bytes that left since the last update: 50,000 us at 115200 baud is 576 bytes.
  const ULONGLONG sent = (now_us - line.updated_us) * 115200 / (10 * 1'000'000);
  // The moment the last byte left, not the moment of this call. With 576 bytes queued at 0 and the
  // clock now at 80,000 us, the line emptied at 50,000, so a write now sees 30,000 us of quiet.
  if (line.queued > 0 && sent >= line.queued) line.emptied_us = line.updated_us + line_time_us(line.queued);
  line.queued = sent < line.queued ? line.queued - sent : 0;
  line.updated_us = now_us;
}

// A write on the spied line: its bytes join the queue, and it returns once no
// more than the queue's size is left, moving the clock on as long.
void write_to_line_locked(DWORD bytes, WriteCall& call) {
  SpiedLine& line = *g_spy.line;
  drain_line_locked();
  // Taken before the new bytes join, so it measures the gap since the line fell silent; 0 when
  // bytes were still going out.
  call.quiet_us = line.queued == 0 ? line.updated_us - line.emptied_us : 0;
  line.queued += bytes;
  if (line.queued > line.queue_bytes) {
    // Only the excess has to go out before the write returns: 1000 bytes on an empty line with a
    // 424-byte queue wait for 576, which moves the clock on by 50,000 us.
    advance_clock_locked(line_time_us(line.queued - line.queue_bytes));
    line.queued = line.queue_bytes;
    // The bytes sent during the wait are already taken off, so the next drain must count from the
    // new time or it would send them twice.
    line.updated_us = clock_us_locked();
    // Happens with a queue size of 0, where a write returns only once its last byte is out.
    if (line.queued == 0) line.emptied_us = line.updated_us;
  }
}

// Records the call; true when the test asked for it to fail.
bool failing(const char* fn) {
  // Takes the lock itself and releases it on return, which is why the spies below call it outside
  // their own guarded blocks.
  const Guard guard(g_spy_lock);
  g_spy.calls.emplace_back(fn);
  if (g_spy.fail.count(fn) == 0) return false;
  SetLastError(ERROR_GEN_FAILURE);
  return true;
}

HANDLE WINAPI spy_create_file(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                              DWORD disposition, DWORD attributes, HANDLE template_file) {
  // Real time even when a spied clock is set: only the driver's import table is patched, so
  // `GetTickCount64` and `Sleep` in this file reach Windows.
  const ULONGLONG at_ms = GetTickCount64();
  std::optional<CreateFileStep> step;
  std::optional<HANDLE> gives;
  bool fails = false;
  {
    const Guard guard(g_spy_lock);
    g_spy.calls.emplace_back("CreateFileA");
    if (!g_spy.create_file_script.empty()) {
      // Each open uses up one step. A step overrides both `fail` and `create_file_gives`; a step
      // that does not fail goes on to the real open.
      step = g_spy.create_file_script.front();
      g_spy.create_file_script.erase(g_spy.create_file_script.begin());
    }
    fails = step ? step->fails : g_spy.fail.count("CreateFileA") != 0;
    if (!step) gives = g_spy.create_file_gives;
  }
  // Slept without the lock, so that other threads can record calls and a test can look at the
  // state while this open hangs.
  if (step) Sleep(step->blocks_ms);
  HANDLE result = INVALID_HANDLE_VALUE;
  bool reached = false;
  if (fails) {
    SetLastError(ERROR_GEN_FAILURE);
  } else if (gives) {
    result = *gives;
  } else {
    reached = true;
    result = real_create_file(name, access, share, sa, disposition, attributes, template_file);
  }
  // Saved before the bookkeeping, which could change the thread's last error, and put back just
  // before returning so the driver reads the error of the open.
  const DWORD error = GetLastError();
  {
    const Guard guard(g_spy_lock);
    g_spy.create_file.push_back({name != nullptr ? name : "<null>", access, share, sa, disposition,
                                 attributes, template_file, result, reached, at_ms,
                                 GetTickCount64(), GetCurrentThreadId()});
  }
  SetLastError(error);
  return result;
}

DWORD WINAPI spy_get_file_type(HANDLE handle) {
  // The last error set by `failing` is what tells this from a handle whose type is really unknown,
  // where `GetFileType` leaves NO_ERROR.
  if (failing("GetFileType")) return FILE_TYPE_UNKNOWN;
  return real_get_file_type(handle);
}

BOOL WINAPI spy_setup_comm(HANDLE handle, DWORD in_bytes, DWORD out_bytes) {
  {
    const Guard guard(g_spy_lock);
    // Recorded before the outcome is decided, so sizes asked for in a failing call are kept too.
    g_spy.setup_comm.emplace_back(in_bytes, out_bytes);
  }
  if (failing("SetupComm")) return FALSE;
  return real_setup_comm(handle, in_bytes, out_bytes);
}

BOOL WINAPI spy_get_comm_state(HANDLE handle, LPDCB dcb) {
  if (failing("GetCommState")) return FALSE;
  const BOOL ok = real_get_comm_state(handle, dcb);
  const Guard guard(g_spy_lock);
  // Runs under the lock, so the test's function must not lock it again. The tampered copy is
  // recorded next: `reported_dcb` holds what the driver was told, not what Windows said.
  if (ok && g_spy.tamper_dcb) g_spy.tamper_dcb(*dcb);
  if (ok) g_spy.reported_dcb.push_back(*dcb);
  return ok;
}

BOOL WINAPI spy_set_comm_state(HANDLE handle, LPDCB dcb) {
  bool fake = false;
  {
    const Guard guard(g_spy_lock);
    g_spy.applied_dcb.push_back(*dcb);
    fake = g_spy.fake_set_comm_state;
  }
  if (failing("SetCommState")) return FALSE;
  // Leaves the handle alone, so a driver whose port is really a pipe can get past this call. A
  // requested failure was checked first and wins over the fake.
  if (fake) return TRUE;
  return real_set_comm_state(handle, dcb);
}

BOOL WINAPI spy_get_comm_timeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  if (failing("GetCommTimeouts")) return FALSE;
  return real_get_comm_timeouts(handle, timeouts);
}

BOOL WINAPI spy_set_comm_timeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  {
    const Guard guard(g_spy_lock);
    g_spy.applied_timeouts.push_back(*timeouts);
  }
  if (failing("SetCommTimeouts")) return FALSE;
  return real_set_comm_timeouts(handle, timeouts);
}

// Picks one outcome in a fixed order: device gone, requested failure, spied line, then the real
// write. Whichever it is, the attempt ends up in both `calls` and `writes`.
BOOL WINAPI spy_write_file(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD written,
                           LPOVERLAPPED overlapped) {
  // Copies the bytes at once, so the record does not depend on what the driver later does with its
  // buffer.
  WriteCall call{handle,
                 std::vector<std::uint8_t>(static_cast<const std::uint8_t*>(buffer),
                                           static_cast<const std::uint8_t*>(buffer) + bytes),
                 overlapped != nullptr, FALSE, 0, 0, 0, 0, 0, 0};
  long short_write_bytes = -1;
  bool device_gone = false;
  bool on_spied_line = false;
  {
    const Guard guard(g_spy_lock);
    if (g_spy.clock_ms) call.began_us = clock_us_locked();
    on_spied_line = g_spy.clock_ms && g_spy.line;
    short_write_bytes = g_spy.short_write_bytes;
    if (g_spy.writes_fail_until_opens) {
      const auto opens = std::count_if(g_spy.create_file.begin(), g_spy.create_file.end(),
                                       [](const CreateFileCall& c) {
                                         // Only opens that Windows itself granted count, not
                                         // handles from `create_file_gives`. With a limit of 2,
                                         // writes fail until the second such open has been
                                         // recorded.
                                         return c.reached_windows && c.result != INVALID_HANDLE_VALUE;
                                       });
      device_gone = static_cast<std::size_t>(opens) < *g_spy.writes_fail_until_opens;
    }
  }
  if (device_gone) {
    const Guard guard(g_spy_lock);
    // This branch skips `failing`, which records the call for the other three.
    g_spy.calls.emplace_back("WriteFile");
    SetLastError(ERROR_NOT_READY);
    if (written != nullptr) *written = 0;
  } else if (failing("WriteFile")) {
    if (written != nullptr) *written = 0;
  } else if (on_spied_line) {
    const Guard guard(g_spy_lock);
    write_to_line_locked(bytes, call);
    call.result = TRUE;
    // A short write changes only the count reported: all the bytes have joined the queue, and the
    // call still succeeds.
    if (written != nullptr) *written = short_write_bytes >= 0 ? static_cast<DWORD>(short_write_bytes) : bytes;
    SetLastError(ERROR_SUCCESS);
  } else {
    call.result = real_write_file(handle, buffer, bytes, written, overlapped);
    if (call.result && short_write_bytes >= 0 && written != nullptr) {
      *written = static_cast<DWORD>(short_write_bytes);
    }
  }
  call.written = written != nullptr ? *written : 0;
  const DWORD error = GetLastError();
  call.error = error;
  call.at_ms = GetTickCount64();
  // Read out before `call` is moved into the record.
  const BOOL result = call.result;
  {
    const Guard guard(g_spy_lock);
    // Less `began_us`, this is how far the spied clock moved during the write, such as the wait
    // for room in the queue.
    if (g_spy.clock_ms) call.ended_us = clock_us_locked();
    g_spy.writes.push_back(std::move(call));
  }
  SetLastError(error);
  return result;
}

// Does not consult `fail`, so a test cannot make closing fail by naming it there.
BOOL WINAPI spy_close_handle(HANDLE handle) {
  {
    const Guard guard(g_spy_lock);
    g_spy.calls.emplace_back("CloseHandle");
    g_spy.closed.push_back(handle);
  }
  return real_close_handle(handle);
}

int WINAPI spy_message_box(HWND owner, LPCWSTR text, LPCWSTR title, UINT type) {
  NoticeCall call{owner, text ? text : L"", title ? title : L"", type};
  std::function<void(const NoticeCall&)> on_notice;
  bool real = false;
  {
    const Guard guard(g_spy_lock);
    g_spy.calls.emplace_back("MessageBoxW");
    g_spy.notices.push_back(call);
    on_notice = g_spy.on_notice;
    real = g_spy.real_notices;
  }
  // Called on a copy after the lock is released, so the callback may inspect the state or wait on
  // it. It runs before any real box appears, while the driver is still inside its call.
  if (on_notice) on_notice(call);
  if (real) return real_message_box(owner, text, title, type);
  return IDOK;
}

// Leaves no entry in `calls`. Reading the spied clock does not move it: only `Sleep` and writes
// that overfill the line do, and fractions of a millisecond are not shown.
ULONGLONG WINAPI spy_get_tick_count64() {
  {
    const Guard guard(g_spy_lock);
    if (g_spy.clock_ms) return *g_spy.clock_ms;
  }
  return real_get_tick_count64();
}

BOOL WINAPI spy_clear_comm_error(HANDLE handle, LPDWORD errors, LPCOMSTAT status) {
  if (failing("ClearCommError")) return FALSE;
  {
    const Guard guard(g_spy_lock);
    // With both a clock and a line set, the answer comes from the model and the handle is not
    // used. `reported_queue_bytes`, when set, replaces the count given to the driver but leaves
    // the queue as it is.
    if (g_spy.clock_ms && g_spy.line) {
      drain_line_locked();
      if (errors != nullptr) *errors = 0;
      if (status != nullptr) {
        *status = COMSTAT{};
        status->cbOutQue = g_spy.line->reported_queue_bytes.value_or(static_cast<DWORD>(g_spy.line->queued));
      }
      return TRUE;
    }
  }
  return real_clear_comm_error(handle, errors, status);
}

VOID WINAPI spy_sleep(DWORD ms) {
  {
    const Guard guard(g_spy_lock);
    g_spy.calls.emplace_back("Sleep");
    g_spy.sleeps.push_back(ms);
    if (g_spy.clock_ms) {
      // Returns at once in real time. The widening comes before the multiplication, since
      // 4,294,968 ms or more would overflow 32 bits as microseconds.
      advance_clock_locked(ULONGLONG{ms} * 1000);
      return;
    }
  }
  real_sleep(ms);
}

BOOL WINAPI spy_try_submit(PTP_SIMPLE_CALLBACK callback, PVOID context, PTP_CALLBACK_ENVIRON env) {
  {
    const Guard guard(g_spy_lock);
    // Recorded before the submit, so a try is counted before its callback can run, and also when
    // the submit fails.
    g_spy.calls.emplace_back("TrySubmitThreadpoolCallback");
  }
  return real_try_submit(callback, context, env);
}

VOID WINAPI spy_free_library_when_returns(PTP_CALLBACK_INSTANCE instance, HMODULE module) {
  {
    const Guard guard(g_spy_lock);
    g_spy.calls.emplace_back("FreeLibraryWhenCallbackReturns");
  }
  real_free_library_when_returns(instance, module);
}

struct Hook {
  const char* name;
  void* spy;
  void** real;
  // When false, `install_spies` does not report the import as missing if the driver lacks it.
  bool required = true;
};

// The casts hide the types, so the compiler will not notice a spy whose signature or calling
// convention differs from the function it replaces.
const Hook kHooks[] = {
    {"CreateFileA", reinterpret_cast<void*>(&spy_create_file),
     reinterpret_cast<void**>(&real_create_file)},
    {"GetFileType", reinterpret_cast<void*>(&spy_get_file_type),
     reinterpret_cast<void**>(&real_get_file_type)},
    {"SetupComm", reinterpret_cast<void*>(&spy_setup_comm),
     reinterpret_cast<void**>(&real_setup_comm)},
    {"GetCommState", reinterpret_cast<void*>(&spy_get_comm_state),
     reinterpret_cast<void**>(&real_get_comm_state)},
    {"SetCommState", reinterpret_cast<void*>(&spy_set_comm_state),
     reinterpret_cast<void**>(&real_set_comm_state)},
    {"GetCommTimeouts", reinterpret_cast<void*>(&spy_get_comm_timeouts),
     reinterpret_cast<void**>(&real_get_comm_timeouts)},
    {"SetCommTimeouts", reinterpret_cast<void*>(&spy_set_comm_timeouts),
     reinterpret_cast<void**>(&real_set_comm_timeouts)},
    {"WriteFile", reinterpret_cast<void*>(&spy_write_file),
     reinterpret_cast<void**>(&real_write_file)},
    {"CloseHandle", reinterpret_cast<void*>(&spy_close_handle),
     reinterpret_cast<void**>(&real_close_handle)},
    {"MessageBoxW", reinterpret_cast<void*>(&spy_message_box),
     reinterpret_cast<void**>(&real_message_box)},
    {"GetTickCount64", reinterpret_cast<void*>(&spy_get_tick_count64),
     reinterpret_cast<void**>(&real_get_tick_count64)},
    {"ClearCommError", reinterpret_cast<void*>(&spy_clear_comm_error),
     reinterpret_cast<void**>(&real_clear_comm_error)},
    {"Sleep", reinterpret_cast<void*>(&spy_sleep), reinterpret_cast<void**>(&real_sleep)},
    {"TrySubmitThreadpoolCallback", reinterpret_cast<void*>(&spy_try_submit),
     reinterpret_cast<void**>(&real_try_submit), false},
    {"FreeLibraryWhenCallbackReturns", reinterpret_cast<void*>(&spy_free_library_when_returns),
     reinterpret_cast<void**>(&real_free_library_when_returns), false},
};

}  // namespace

// Takes no lock, so the caller holds it. Failed calls count as well.
int SpyState::count(const std::string& fn) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), fn));
}

// Hold `spy_lock()` while using the reference whenever a driver thread could be making calls.
SpyState& spy() { return g_spy; }

std::mutex& spy_lock() { return g_spy_lock; }

// Polls about every 5 ms of real time, releasing the lock between looks so the driver can go on.
// `done` runs under the lock, so it should use the state it is given and not the locking helpers.
// It is tried at least once, even with a timeout of 0.
bool wait_for(const std::function<bool(const SpyState&)>& done, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    {
      const Guard guard(g_spy_lock);
      if (done(g_spy)) return true;
    }
    if (GetTickCount64() > deadline) return false;
    Sleep(5);
  }
}

int tries_started() {
  const Guard guard(g_spy_lock);
  return g_spy.count("TrySubmitThreadpoolCallback");
}

// Counts calls made inside the callback: the callback may still be running, and its hold on the
// module is given up only when it returns.
int tries_ended() {
  const Guard guard(g_spy_lock);
  return g_spy.count("FreeLibraryWhenCallbackReturns");
}

// Needs `clock_ms` to be set, since it reads the value without checking.
ULONGLONG spied_clock_us() {
  const Guard guard(g_spy_lock);
  return clock_us_locked();
}

// Redirects the imports of this one module and returns the required names it did not find, so an
// empty result means every required spy is in place. Call it once per load: a second pass would
// save a spy's own address as the real function, and that spy would then call itself without end.
// A fresh load has a fresh table and needs the call again.
std::vector<std::string> install_spies(HMODULE driver) {
  auto* base = reinterpret_cast<std::uint8_t*>(driver);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // The 32-bit header layout; addresses are also stored as a DWORD below, so this works only for a
  // 32-bit driver in a 32-bit test.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::set<std::string> found;
  for (auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       desc->Name != 0; ++desc) {
    // Two arrays walked in step: this one still holds the names, while the loader has overwritten
    // the other with the functions' addresses.
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + desc->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + desc->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal carries no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) continue;
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const char* name = reinterpret_cast<const char*>(by_name->Name);
      for (const Hook& hook : kHooks) {
        if (std::strcmp(name, hook.name) != 0) continue;
        DWORD old_protect = 0;
        // The loader may leave the table read-only, so the slot is made writable for the patch and
        // its old protection restored afterwards.
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old_protect);
        *hook.real = reinterpret_cast<void*>(slots->u1.Function);
        slots->u1.Function = reinterpret_cast<DWORD>(hook.spy);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old_protect, &old_protect);
        found.insert(name);
      }
    }
  }
  std::vector<std::string> missing;
  for (const Hook& hook : kHooks) {
    if (hook.required && found.count(hook.name) == 0) missing.emplace_back(hook.name);
  }
  return missing;
}

}  // namespace morquill::test
