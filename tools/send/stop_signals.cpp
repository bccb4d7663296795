// The stop event, the console's handler and the watch for SIGTERM under Wine.
#include "stop_signals.h"

#include <atomic>

#include "pacing.h"
#include "wine_signals.h"

namespace morquill {
namespace {

HANDLE g_stop_event = nullptr;
// Set once the summary is out, so that a closing console waits for it.
HANDLE g_done_event = nullptr;
std::atomic<bool> g_terminated{false};
volatile long g_sigterm = 0;  // set by the SIGTERM handler under Wine

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
  SetEvent(g_stop_event);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The process ends when this returns: give the run the time to print its summary.
  WaitForSingleObject(g_done_event, 4000);
  return TRUE;
}

// The SIGTERM handler may only set a flag; this thread turns it into a stop.
DWORD WINAPI watch_for_sigterm(void*) {
  while (g_sigterm == 0) Sleep(20);
  g_terminated = true;
  SetEvent(g_stop_event);
  return 0;
}

}  // namespace

void make_stop_event() {
  g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_done_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void catch_stop_signals() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
  if (catch_sigterm_under_wine(&g_sigterm)) {
    const HANDLE watcher = CreateThread(nullptr, 0, watch_for_sigterm, nullptr, 0, nullptr);
    if (watcher != nullptr) CloseHandle(watcher);
  }
}

HANDLE stop_event() { return g_stop_event; }

bool stop_requested() { return WaitForSingleObject(g_stop_event, 0) == WAIT_OBJECT_0; }

bool terminated_by_signal() { return g_terminated; }

void summary_printed() { SetEvent(g_done_event); }

// Waits on the stop event most of the way, so Ctrl+C cuts the wait short at
// once, then polls: a timed wait alone overshoots by up to a timer tick.
void wait_until(const Stopwatch& clock, double deadline_s) {
  for (;;) {
    const double left_s = deadline_s - clock.seconds();
    if (left_s <= 0 || stop_requested()) return;
    if (left_s > 0.002) {
      WaitForSingleObject(g_stop_event, wait_slice_ms(left_s - 0.001));
    } else {
      Sleep(0);
    }
  }
}

}  // namespace morquill
