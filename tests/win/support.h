// What the Windows tests of the DLL share: the notice texts a user must read,
// the reopen interval, Wine detected, crashes reported (and, from
// same_bytes.h, byte streams compared).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "same_bytes.h"

namespace morquill::test {

// The notice texts, written out here as the user must read them: an
// independent expectation, kept apart from the driver's own on purpose.
inline const std::wstring kCreateFileFailed = L"error: CreateFile";
inline const std::wstring kGetCommStateFailed = L"error: GetCommState";
inline const std::wstring kSetCommStateFailed = L"error: SetCommState";
inline const std::wstring kGetTimeoutsFailed = L"error: GetCommTimeouts";
inline const std::wstring kSetTimeoutsFailed = L"error: SetCommTimeouts";
inline const std::wstring kWriteFailed = L"Не удалось произвести запись в порт";

// How often the driver opens a lost port again, written out here as well.
inline constexpr ULONGLONG kReopenIntervalMs = 1000;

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

inline bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline double now_ms() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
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

}  // namespace morquill::test
