// Watches the driver's calls into Windows from outside: rewrites the loaded
// DLL's import address table so that its kernel32 and user32 calls go
// through recording spies, which pass them on or fail them as a test asks.
// The driver calls some of them from thread-pool threads: the spies record
// under spy_lock(), and a test reads what they saw while a try may be under
// way only through wait_for().
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morquill::test {

struct CreateFileCall {
  std::string name;
  DWORD access;
  DWORD share;
  const void* security;
  DWORD disposition;
  DWORD attributes;
  HANDLE template_file;
  HANDLE result;
  bool reached_windows;  // false when the spy failed it or made up its handle
  ULONGLONG at_ms;       // the real GetTickCount64 when it was called
  ULONGLONG done_ms;     // and when it returned
  DWORD thread;          // the thread that called it
};

// What one CreateFileA does, in turn (SpyState::create_file_script).
struct CreateFileStep {
  DWORD blocks_ms;  // how long it takes before it returns
  bool fails;       // then gives INVALID_HANDLE_VALUE, else passes the call on
};

struct WriteCall {
  HANDLE handle;
  std::vector<std::uint8_t> bytes;
  bool overlapped;
  BOOL result;
  DWORD written;
  DWORD error;  // GetLastError() right after the call
  ULONGLONG at_ms;  // the real GetTickCount64 when it returned
  // On the spied clock (SpyState::clock_ms), in microseconds: when the call
  // began and returned.
  ULONGLONG began_us;
  ULONGLONG ended_us;
  // On a spied line: how long its queue had been empty when the write began.
  ULONGLONG quiet_us;
};

// A line of the spies' own (SpyState::line), on the spied clock: the port's
// output queue goes out at 115200 baud, 10 bits a byte.
struct SpiedLine {
  // A write returns once no more than this many of its bytes and those
  // before it are left in the queue: 0 is a write that takes its bytes' line
  // time (43.84 ms for a frame), 1024 a queue that takes two frames at once.
  DWORD queue_bytes = 0;
  // When set, ClearCommError reports this many bytes queued whatever went
  // out: a count that never falls (a stalled line, flow control held).
  std::optional<DWORD> reported_queue_bytes;
  // The queue's own state: what it held at `updated_us`, and when it last
  // became empty.
  ULONGLONG queued = 0;
  ULONGLONG updated_us = 0;
  ULONGLONG emptied_us = 0;
};

struct NoticeCall {
  HWND owner;
  std::wstring text;
  std::wstring title;
  UINT type;
};

// What the spies saw and what they are told to do. One per process: the
// spies are plain stdcall functions that the driver calls through its IAT.
struct SpyState {
  // Every intercepted call by function name, in order ("CreateFileA", ...).
  std::vector<std::string> calls;

  std::vector<CreateFileCall> create_file;
  std::vector<std::pair<DWORD, DWORD>> setup_comm;  // input, output queue bytes
  std::vector<DCB> reported_dcb;                    // what GetCommState gave the driver
  std::vector<DCB> applied_dcb;                     // what the driver passed to SetCommState
  std::vector<COMMTIMEOUTS> applied_timeouts;
  std::vector<WriteCall> writes;
  std::vector<HANDLE> closed;
  std::vector<NoticeCall> notices;

  // Functions that fail without reaching Windows (CreateFileA gives INVALID_HANDLE_VALUE).
  std::set<std::string> fail;
  // When set, CreateFileA gives this handle without reaching Windows.
  std::optional<HANDLE> create_file_gives;
  // The next CreateFileA calls, one step each (before `fail` and `create_file_gives`).
  std::vector<CreateFileStep> create_file_script;
  // When set, GetTickCount64 reports this instead of the time (not recorded in
  // calls), and Sleep moves it on instead of waiting.
  std::optional<ULONGLONG> clock_ms;
  // The spied clock's part of a millisecond, for what a spied line takes.
  ULONGLONG clock_part_us = 0;
  // When set (with clock_ms), WriteFile and ClearCommError do not reach
  // Windows but this line: a write takes its time on the spied clock.
  std::optional<SpiedLine> line;
  std::vector<DWORD> sleeps;  // every Sleep's milliseconds
  // When set, WriteFile fails until CreateFileA has given this many real
  // handles in all: a device gone until the port is opened again.
  std::optional<std::size_t> writes_fail_until_opens;
  // When set, a successful WriteFile reports this many bytes instead.
  long short_write_bytes = -1;
  // Runs on the reported block before the driver sees it.
  std::function<void(DCB&)> tamper_dcb;
  // SetCommState records the block and reports success without applying it.
  bool fake_set_comm_state = false;
  // Runs inside each notice, standing in for the host's message handlers.
  std::function<void(const NoticeCall&)> on_notice;
  // Notices show the real box instead of returning IDOK at once.
  bool real_notices = false;

  int count(const std::string& fn) const;
};

SpyState& spy();

// Held by every spy while it reads or records SpyState, never while it calls
// Windows or a test's callback.
std::mutex& spy_lock();

// Waits until `done` holds of what the spies saw (evaluated under spy_lock())
// or `timeout_ms` passed; returns whether it held. Afterwards the test may
// read what the spies saw before, also what other threads recorded.
bool wait_for(const std::function<bool(const SpyState&)>& done, DWORD timeout_ms);

// How many tries at opening a lost port the driver started and ended on the
// thread pool (its calls of TrySubmitThreadpoolCallback and
// FreeLibraryWhenCallbackReturns), read under spy_lock().
int tries_started();
int tries_ended();

// The spied clock in microseconds (clock_ms must be set), read under spy_lock().
ULONGLONG spied_clock_us();

// Patches the driver module's imports. Returns the names it could not find
// in the import table (empty on success). The thread-pool calls are spied
// on where the driver imports them and not required.
std::vector<std::string> install_spies(HMODULE driver);

}  // namespace morquill::test
