// Making and removing the ready file.
#include "ready_file.h"

#include <windows.h>

#include "console.h"
#include "wide_text.h"

namespace morquill {

// Keeps a file holding the process id on disk for as long as the object lives; create() records
// the path that the destructor deletes.
ReadyFile::~ReadyFile() {
  if (!path_.empty()) DeleteFileW(path_.c_str());
}

bool ReadyFile::create(const std::string& path, std::string& error) {
  const std::filesystem::path file = widen(path);
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = "cannot create ready file " + path + ": " + system_message(GetLastError(), path);
    return false;
  }
  // Set only once the file is open, so a failed create() leaves the destructor nothing to delete.
  path_ = file;
  const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
  DWORD written = 0;
  WriteFile(handle, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  CloseHandle(handle);
  return true;
}

}  // namespace morquill
