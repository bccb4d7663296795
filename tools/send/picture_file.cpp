// Reading picture files with a size limit that holds before any memory is
// taken for them.
#include "picture_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wide_text.h"

namespace morquill {
namespace {

std::string too_large(const std::string& shown, std::size_t max_bytes) {
  return shown + " is larger than " + std::to_string(max_bytes >> 20) + " MiB, too large for a picture";
}

}  // namespace

bool read_picture_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
                       std::size_t max_bytes) {
  const bool from_stdin = path == "-";
  const std::string shown = from_stdin ? "standard input" : path;
  FILE* file = stdin;
  if (from_stdin) {
    _setmode(_fileno(stdin), _O_BINARY);
  } else {
    file = _wfopen(widen(path).c_str(), L"rb");
    if (file == nullptr) {
      error = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  bytes.clear();
  // A disk file (standard input too, when redirected from one) says its size;
  // a pipe or a console does not, and is bounded while it is read.
  LARGE_INTEGER size{};
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  const bool sized = handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
                     GetFileSizeEx(handle, &size) != 0;
  bool ok = true;
  if (sized && static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    error = too_large(shown, max_bytes);
    ok = false;
  } else {
    if (sized) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    const std::size_t most = max_bytes + 1;
    std::uint8_t chunk[65536];
    for (;;) {
      const std::size_t wanted = std::min(sizeof chunk, most - bytes.size());
      const std::size_t n = std::fread(chunk, 1, wanted, file);
      // Doubled as usual, but never past the limit: a stream near it is not
      // copied into a buffer twice its size.
      if (bytes.capacity() - bytes.size() < n) {
        bytes.reserve(std::min(most, std::max(bytes.size() + n, 2 * bytes.capacity())));
      }
      bytes.insert(bytes.end(), chunk, chunk + n);
      if (bytes.size() > max_bytes) {
        error = too_large(shown, max_bytes);
        ok = false;
        break;
      }
      if (n < wanted) {
        if (std::ferror(file)) {
          error = "cannot read " + shown + ": " + std::strerror(errno);
          ok = false;
        }
        break;
      }
    }
  }
  if (!from_stdin) std::fclose(file);
  if (!ok) std::vector<std::uint8_t>().swap(bytes);
  return ok;
}

}  // namespace morquill
