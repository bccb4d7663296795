// The far end of the virtual serial line, read from inside a Windows test
// the way a display would receive it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "line_dcb.h"

namespace morquill::test {

// The COM name the driver is given and the one its frames come out of, from
// the environment (MORQUILL_TEST_PORT, MORQUILL_TEST_PEER). Empty when unset.
inline std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
inline std::string test_port() { return env_or_empty("MORQUILL_TEST_PORT"); }
inline std::string test_peer() { return env_or_empty("MORQUILL_TEST_PEER"); }

class PeerPort {
 public:
  // Opens the peer raw in the line's format (115200 8N1) and drops whatever it had buffered.
  bool open(const std::string& com_name) {
    const std::string path = "\\\\.\\" + com_name;
    handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(handle_, &dcb);
    set_line_format(dcb);
    dcb.fBinary = TRUE;
    dcb.fOutX = dcb.fInX = FALSE;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = FALSE;
    SetCommState(handle_, &dcb);
    drain();
    return true;
  }

  ~PeerPort() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  // Reads until `bytes` have arrived or `timeout_ms` passed; returns what came.
  std::vector<std::uint8_t> read(std::size_t bytes, DWORD timeout_ms = 2000) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 50;
    SetCommTimeouts(handle_, &timeouts);
    std::vector<std::uint8_t> got(bytes);
    std::size_t have = 0;
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (have < bytes && GetTickCount64() < deadline) {
      DWORD n = 0;
      if (!ReadFile(handle_, got.data() + have, static_cast<DWORD>(bytes - have), &n, nullptr)) break;
      have += n;
    }
    got.resize(have);
    return got;
  }

  // Whatever is on the line now, after a short quiet spell.
  std::vector<std::uint8_t> drain(DWORD quiet_ms = 100) {
    std::vector<std::uint8_t> all;
    for (;;) {
      std::vector<std::uint8_t> chunk = read(4096, quiet_ms);
      if (chunk.empty()) return all;
      all.insert(all.end(), chunk.begin(), chunk.end());
    }
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace morquill::test
