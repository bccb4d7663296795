// How a run is stopped: Ctrl+C, Ctrl+Break, the console's close and (under
// Wine) SIGTERM all ask for one stop, which ends the run after the frame under
// way, cuts a wait short and dismisses a notice left up. Windows only.
#pragma once

#include <windows.h>

#include "stopwatch.h"

namespace morquill {

// First thing in wmain: the stop exists before anything can wait on it.
void make_stop_event();
// From the run's start on, the signals ask for the stop instead of ending the process.
void catch_stop_signals();

// Manual-reset, set once a stop is asked for; lives as long as the process.
HANDLE stop_event();
bool stop_requested();
// The stop came from SIGTERM (exit status 143 rather than 130).
bool terminated_by_signal();
// The summary is out: a console that is closing may end the process now.
void summary_printed();

// Returns at `deadline_s` on `clock`, or at once when a stop is asked for.
void wait_until(const Stopwatch& clock, double deadline_s);

}  // namespace morquill
