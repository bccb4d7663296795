// The server end of a named pipe that the driver opens as its port, standing
// in for a serial line where no line is needed (or where a test shows that a
// name that is no serial port still gets the frames).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace morquill::test {

// Reads are overlapped and posted before the driver writes, so a frame never
// waits for pipe buffer space, and bytes that never come time out instead of
// hanging the test.
class PipeServer {
 public:
  // A name of this process that no other test program uses.
  static std::string unique_name() {
    static int serial = 0;
    return "\\\\.\\pipe\\morquill-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++serial);
  }

  explicit PipeServer(std::string name = unique_name()) : name_(std::move(name)) {
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Duplex, not inbound: the driver opens its port for reading and writing,
    // and an inbound pipe refuses a client that asks for read access.
    pipe_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 64 * 1024, 0,
                             nullptr);
  }
  ~PipeServer() {
    if (pipe_ != INVALID_HANDLE_VALUE) {
      CancelIo(pipe_);
      CloseHandle(pipe_);
    }
    if (event_ != nullptr) CloseHandle(event_);
  }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  bool created() const { return pipe_ != INVALID_HANDLE_VALUE && event_ != nullptr; }
  const char* name() const { return name_.c_str(); }

  // True once a client (the driver) has opened the pipe.
  bool client_connected() {
    OVERLAPPED ov = overlapped();
    if (ConnectNamedPipe(pipe_, &ov)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error == ERROR_IO_PENDING) {
      CancelIo(pipe_);
      DWORD ignored = 0;
      GetOverlappedResult(pipe_, &ov, &ignored, TRUE);
    }
    return false;
  }

  // Bytes written by the client and not yet read.
  DWORD bytes_waiting() const {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return 0;
    return available;
  }

  // Runs `write` (a call into the driver) with a read posted and returns what
  // arrived, up to `bytes`; fewer if less came within `timeout_ms`.
  template <typename Write>
  Bytes capture(std::size_t bytes, Write write, DWORD timeout_ms = kWaitMs) {
    Bytes got(bytes);
    std::size_t have = 0;
    bool written = false;
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (have < bytes) {
      OVERLAPPED ov = overlapped();
      DWORD n = 0;
      const BOOL done =
          ReadFile(pipe_, got.data() + have, static_cast<DWORD>(bytes - have), &n, &ov);
      if (!done && GetLastError() != ERROR_IO_PENDING) break;
      if (!written) {
        write();
        written = true;
      }
      if (!done) {
        const ULONGLONG now = GetTickCount64();
        const DWORD wait = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (WaitForSingleObject(event_, wait) != WAIT_OBJECT_0) {
          CancelIo(pipe_);
          GetOverlappedResult(pipe_, &ov, &n, TRUE);
          have += n;
          break;
        }
        if (!GetOverlappedResult(pipe_, &ov, &n, FALSE)) break;
      }
      have += n;
    }
    got.resize(have);
    return got;
  }

  // What has already arrived, up to `bytes`, waiting at most `timeout_ms`.
  Bytes read(std::size_t bytes, DWORD timeout_ms = kWaitMs) {
    return capture(bytes, [] {}, timeout_ms);
  }

 private:
  static constexpr DWORD kWaitMs = 2000;

  OVERLAPPED overlapped() const {
    OVERLAPPED ov{};
    ResetEvent(event_);
    ov.hEvent = event_;
    return ov;
  }

  std::string name_;
  HANDLE event_ = nullptr;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

}  // namespace morquill::test
