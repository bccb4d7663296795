// The ready file of --ready-file: made once the port is open, holding the
// process id, and removed on every way out of the run after it was made.
// Windows only.
#pragma once

#include <filesystem>
#include <string>

namespace morquill {

class ReadyFile {
 public:
  ReadyFile() = default;
  ~ReadyFile();
  ReadyFile(const ReadyFile&) = delete;
  ReadyFile& operator=(const ReadyFile&) = delete;

  // `path` as given (UTF-8). False with `error` set when it cannot be made.
  bool create(const std::string& path, std::string& error);

 private:
  std::filesystem::path path_;  // empty until made
};

}  // namespace morquill
