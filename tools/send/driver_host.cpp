// Loading the driver, and the texts that cross its boundary in the ANSI code page.
#include "driver_host.h"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "console.h"
#include "module_path.h"
#include "picture_file.h"
#include "safe_start.h"
#include "wide_text.h"

namespace morquill {

bool load_driver(const std::string& dll_path, host::Entries& driver, std::string& error) {
  std::filesystem::path path = dll_path.empty() ? std::filesystem::path(beside_this_module(L"morquill.dll"))
                                                : std::filesystem::path(widen(dll_path));
  std::error_code ignored;
  if (std::filesystem::path full = std::filesystem::absolute(path, ignored); !full.empty()) path = std::move(full);
  const std::string shown = dll_path.empty() ? narrow(path.native()) : dll_path;

  if (is_folder(path)) {
    error = "cannot load " + shown + ": it is a folder, not a DLL";
    return false;
  }
  // No system dialog for a missing DLL or one of its dependencies: the error goes to stderr.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetLastError(0);
  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, full_path_load_flags());
  if (module == nullptr) {
    const DWORD code = GetLastError();
    error = "cannot load " + shown + ": " +
            (code == ERROR_BAD_EXE_FORMAT ? "it is not a 32-bit Windows DLL (error 193)" : system_message(code, shown));
    return false;
  }
  if (const char* missing = host::find_entries(module, driver)) {
    error = shown + " has no export " + missing;
    FreeLibrary(module);
    return false;
  }
  return true;
}

std::string driver_name(const host::Entries& driver) {
  // Room past the record, so that a driver writing a little too much shows up as a wrong name rather than a crash.
  std::uint8_t record[host::kInfoRecordBytes + 256] = {};
  driver.get_info(record);
  std::size_t length = 0;
  while (length < host::kInfoNameBytes && record[length] != 0) ++length;
  const std::string ansi(reinterpret_cast<const char*>(record), length);
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
  return narrow(wide);
}

bool ansi_port_name(const std::string& port, std::string& ansi, std::string& error) {
  const std::wstring wide = widen(port);
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, &lossy);
  ansi.assign(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), ansi.data(), n,
                      nullptr, &lossy);
  if (lossy || n == 0) {
    error = "port name " + port + " has characters the driver cannot take";
    return false;
  }
  return true;
}

}  // namespace morquill
