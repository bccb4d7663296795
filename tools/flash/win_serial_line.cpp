// The Windows serial port under the uploader: the only file that calls the serial functions.
#include "win_serial_line.h"

#include <windows.h>

#include "port_name.h"
#include "wide_text.h"

namespace morquill::flash {
namespace {

// Long enough for the longest command (a page of 128 bytes) at 57600 baud.
constexpr DWORD kWriteTimeoutMs = 2000;
// Between a close and the next open of the port: DTR low long enough for the
// board to reset on the open (and a USB adapter to let go of the port).
constexpr DWORD kReopenPauseMs = 250;
// DTR and RTS held low this long reset the board (the IDE's avrdude holds them 250 ms, 50 is plenty for the capacitor).
constexpr DWORD kResetPulseMs = 50;

class WinSerialLine final : public ByteLine {
 public:
  explicit WinSerialLine(HANDLE handle) : handle_(handle) {}
  ~WinSerialLine() override { CloseHandle(handle_); }

  bool write(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)) {
        return false;
      }
      // A short write is the time-out: the line takes nothing.
      if (written == 0) return false;
      done += written;
    }
    return true;
  }

  int read(std::span<std::uint8_t> bytes, int timeout_ms) override {
    // No interval limit: the call returns once all the bytes came or the total time is up.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(timeout_ms);
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    if (!SetCommTimeouts(handle_, &timeouts)) return -1;
    DWORD got = 0;
    if (!ReadFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) return -1;
    return static_cast<int>(got);
  }

  void discard_input() override { PurgeComm(handle_, PURGE_RXCLEAR); }

  // A port without modem lines (a pty under Wine) refuses these; the board
  // then resets only on the open, which is also how a stock board sees it.
  void pulse_reset() override {
    EscapeCommFunction(handle_, CLRDTR);
    EscapeCommFunction(handle_, CLRRTS);
    Sleep(kResetPulseMs);
    EscapeCommFunction(handle_, SETDTR);
    EscapeCommFunction(handle_, SETRTS);
    PurgeComm(handle_, PURGE_RXCLEAR);
  }

 private:
  HANDLE handle_;
};

std::string error_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n ? std::wstring(text, n) : std::wstring();
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
    message.pop_back();
  }
  return narrow(message) + " (error " + std::to_string(code) + ")";
}

}  // namespace

std::unique_ptr<ByteLine> WinSerialOpener::open(unsigned baud, OpenFailure& failure, std::string& detail) {
  if (opened_before_) Sleep(kReopenPauseMs);
  opened_before_ = true;
  char path[kDevicePathChars];
  const HANDLE handle = CreateFileW(widen(device_path(port_.c_str(), path)).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    failure = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? OpenFailure::kMissing
              : code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? OpenFailure::kHeld
                                                                              : OpenFailure::kOther;
    detail = error_text(code);
    return nullptr;
  }
  auto line = std::make_unique<WinSerialLine>(handle);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) {
    failure = OpenFailure::kOther;
    detail = "it is no serial port: " + error_text(GetLastError());
    return nullptr;
  }
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!SetCommState(handle, &dcb)) {
    failure = OpenFailure::kOther;
    detail = "cannot set " + std::to_string(baud) + " baud 8N1: " + error_text(GetLastError());
    return nullptr;
  }
  return line;
}

}  // namespace morquill::flash
