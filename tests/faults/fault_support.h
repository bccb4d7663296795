// What the fault tests add to the shared Windows test helpers: sends that are
// timed and bounded, so that a hung host is reported instead of waited for.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frame_cases.h"
#include "peer_port.h"
#include "spied_driver.h"
#include "support.h"

namespace morquill::test {

// How one LCD_SendToGfxMemory went, measured on the thread that made it.
struct TimedSend {
  double ms;
  DWORD last_error;  // GetLastError() right after the call, 0xdeadbeef if nothing set it
};

struct SendJob {
  Driver* driver;
  const std::uint8_t* pixels;
  TimedSend result;
};

inline DWORD WINAPI run_send(LPVOID arg) {
  auto* job = static_cast<SendJob*>(arg);
  SetLastError(0xdeadbeef);
  const double start = now_ms();
  job->driver->send(job->pixels);
  job->result.last_error = GetLastError();
  job->result.ms = now_ms() - start;
  return 0;
}

// Sends one picture on a worker thread and waits at most `hang_ms` for it. A
// call that never returns is a hung host: nothing can take the thread back
// out of the driver, so the program reports it and ends rather than leaving
// ctest to kill it without a word.
inline TimedSend send_within(Driver& driver, const Bytes& pixels, DWORD hang_ms) {
  SendJob job{&driver, pixels.data(), {0.0, 0}};
  const HANDLE thread = CreateThread(nullptr, 0, run_send, &job, 0, nullptr);
  if (thread == nullptr) {
    ADD_FAILURE() << "CreateThread failed, error " << GetLastError();
    return {0.0, 0};
  }
  if (WaitForSingleObject(thread, hang_ms) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "FATAL: LCD_SendToGfxMemory has not returned after %lu ms: the host hangs\n",
                 static_cast<unsigned long>(hang_ms));
    std::fflush(stderr);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  CloseHandle(thread);
  return job.result;
}

}  // namespace morquill::test
