// The one rule for the exit status of morquill-send, morquill-screen and
// morquill-board, so that a script reads all three alike.
#pragma once

namespace morquill::exit_status {

inline constexpr int kSuccess = 0;
// While running: the line failed or hung up, a device is missing or held by
// another program, a breach of the display's contract, a driver notice.
inline constexpr int kFailure = 1;
// Before anything ran: a command line, or a file it names, that cannot be used.
inline constexpr int kUnusable = 2;
// Stopped by a signal: 128 + its number, as a shell reports a process it ended.
inline constexpr int kInterrupted = 130;  // Ctrl+C (SIGINT)
inline constexpr int kTerminated = 143;   // SIGTERM
inline constexpr int kHungUp = 129;       // SIGHUP: the terminal closed

// The status of a run that a stop signal ended; 0 (no signal) leaves `status` alone.
// `signal_number` is SIGINT, SIGTERM or SIGHUP as the platform numbers them (2, 15, 1).
constexpr int after_stop_signal(int status, int signal_number) {
  if (signal_number == 0 || status != kSuccess) return status;
  return 128 + signal_number;
}

}  // namespace morquill::exit_status
