// What the fault tests share: a freshly loaded driver watched by the spies,
// the pictures and their wire frames, and sends that are timed and bounded.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver.h"
#include "frame_cases.h"
#include "iat_spy.h"
#include "peer_port.h"

namespace morquill::test {

inline const std::wstring kCreateFileFailed = L"error: CreateFile";
inline const std::wstring kCommStateFailed = L"error: GetCommState";
inline const std::wstring kSetCommStateFailed = L"error: SetCommState";
inline const std::wstring kGetTimeoutsFailed = L"error: GetCommTimeouts";
inline const std::wstring kSetTimeoutsFailed = L"error: SetCommTimeouts";
inline const std::wstring kWriteFailed = L"Не удалось произвести запись в порт";

using Bytes = std::vector<std::uint8_t>;

// Wine meets an unhandled exception by starting its debugger, which waits for
// a user that a test run does not have; report the crash and end instead.
inline LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& e = *info->ExceptionRecord;
  char module[MAX_PATH] = "?";
  HMODULE owner = nullptr;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(e.ExceptionAddress), &owner)) {
    GetModuleFileNameA(owner, module, MAX_PATH);
  }
  std::fprintf(stderr, "FATAL: crash, exception 0x%08lx at %p in %s\n",
               static_cast<unsigned long>(e.ExceptionCode), e.ExceptionAddress, module);
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}
inline const bool kCrashesReported = (SetUnhandledExceptionFilter(report_crash), true);

inline double now_ms() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

inline bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline std::vector<std::wstring> notice_texts() {
  std::vector<std::wstring> texts;
  for (const NoticeCall& n : spy().notices) texts.push_back(n.text);
  return texts;
}

// Notice texts for failure messages; the write notice's Cyrillic is named, not printed.
inline std::string describe(const std::vector<std::wstring>& texts) {
  std::string out = "{";
  for (const std::wstring& t : texts) {
    if (out.size() > 1) out += ", ";
    if (t == kWriteFailed) {
      out += "<write notice>";
      continue;
    }
    out += '"';
    for (wchar_t c : t) out += c < 128 ? static_cast<char>(c) : '?';
    out += '"';
  }
  return out + "}";
}

// Compares the notices so far with `expected` exactly; the message shows both readably.
inline ::testing::AssertionResult notices_are(const std::vector<std::wstring>& expected) {
  const std::vector<std::wstring> got = notice_texts();
  if (got == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "notices " << describe(got) << ", expected " << describe(expected);
}

// Compares byte streams without dumping kilobytes: sizes and the first difference.
inline ::testing::AssertionResult same_bytes(const Bytes& got, const Bytes& expected) {
  std::size_t same = 0;
  while (same < got.size() && same < expected.size() && got[same] == expected[same]) ++same;
  if (same == got.size() && same == expected.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, expected "
                                       << expected.size() << "; they agree up to byte " << same;
}

inline std::string error_name(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return "ERROR_SUCCESS";
    case ERROR_FILE_NOT_FOUND: return "ERROR_FILE_NOT_FOUND";
    case ERROR_PATH_NOT_FOUND: return "ERROR_PATH_NOT_FOUND";
    case ERROR_ACCESS_DENIED: return "ERROR_ACCESS_DENIED";
    case ERROR_INVALID_HANDLE: return "ERROR_INVALID_HANDLE";
    case ERROR_NOT_READY: return "ERROR_NOT_READY";
    case ERROR_BAD_COMMAND: return "ERROR_BAD_COMMAND";
    case ERROR_GEN_FAILURE: return "ERROR_GEN_FAILURE";
    case ERROR_NOT_SUPPORTED: return "ERROR_NOT_SUPPORTED";
    case ERROR_INVALID_PARAMETER: return "ERROR_INVALID_PARAMETER";
    case ERROR_BROKEN_PIPE: return "ERROR_BROKEN_PIPE";
    case ERROR_FILENAME_EXCED_RANGE: return "ERROR_FILENAME_EXCED_RANGE";
    case ERROR_OPERATION_ABORTED: return "ERROR_OPERATION_ABORTED";
    case ERROR_DEVICE_NOT_CONNECTED: return "ERROR_DEVICE_NOT_CONNECTED";
    case 0xdeadbeef: return "not set";
    default: return "?";
  }
}

// One load of the driver with the spies in its import table. Every call
// passes through to Windows unless a test says otherwise; message boxes
// return IDOK at once. Destruction closes what the driver left open (it
// never closes a port itself) and unloads it, so the next load starts from
// zeroed module state.
class SpiedDriver {
 public:
  SpiedDriver() = default;
  SpiedDriver(const SpiedDriver&) = delete;
  SpiedDriver& operator=(const SpiedDriver&) = delete;
  ~SpiedDriver() { unload(); }

  // Empty on success, else why not.
  std::string load() {
    spy() = SpyState{};
    if (!driver_.load()) return "cannot load morquill.dll, error " + std::to_string(GetLastError());
    const std::vector<std::string> missing = install_spies(driver_.module);
    if (!missing.empty()) return "not imported by the driver: " + missing.front();
    return "";
  }

  void unload() {
    if (driver_.module == nullptr) return;
    for (const CreateFileCall& call : spy().create_file) {
      bool closed = false;
      for (HANDLE h : spy().closed) closed = closed || h == call.result;
      if (call.result != INVALID_HANDLE_VALUE && !closed) CloseHandle(call.result);
    }
    driver_.unload();
    spy() = SpyState{};
  }

  Driver* operator->() { return &driver_; }
  Driver& get() { return driver_; }

 private:
  Driver driver_;
};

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
