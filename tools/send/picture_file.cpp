// Reading picture files with a size limit that holds before any memory is
// taken for them, and listing a folder's pictures.
#include "picture_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "picture_codecs.h"
#include "wide_text.h"

namespace morquill {
namespace {

std::string too_large(const std::string& shown, std::size_t max_bytes) {
  return shown + " is larger than " + std::to_string(max_bytes >> 20) + " MiB, too large for a picture";
}

bool read_bounded(FILE* file, const std::string& shown, std::vector<std::uint8_t>& bytes, std::string& error,
                  std::size_t max_bytes) {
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
  if (!ok) std::vector<std::uint8_t>().swap(bytes);
  return ok;
}

}  // namespace

bool read_picture_file(const PictureFile& file, std::vector<std::uint8_t>& bytes, std::string& error,
                       std::size_t max_bytes) {
  FILE* stream = _wfopen(file.path.c_str(), L"rb");
  if (stream == nullptr) {
    error = "cannot open " + file.shown + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = read_bounded(stream, file.shown, bytes, error, max_bytes);
  std::fclose(stream);
  return ok;
}

bool read_standard_input(std::vector<std::uint8_t>& bytes, std::string& error, std::size_t max_bytes) {
  _setmode(_fileno(stdin), _O_BINARY);
  return read_bounded(stdin, "standard input", bytes, error, max_bytes);
}

bool is_folder(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

bool folder_pictures(const PictureFile& folder, std::vector<PictureFile>& files, std::string& error) {
  static constexpr const wchar_t* kExtensions[] = {L".png", L".jpg", L".jpeg", L".gif", L".bmp", L".dib", L".tif",
                                                   L".tiff", L".ico", L".pbm", L".pgm", L".ppm", L".pnm"};
  // Names in messages go on in the separator the folder was given with, so a path never mixes the two.
  // Both systems take '/', and Wine users type it; '\\' only for a folder given with it.
  const std::wstring& given = folder.path.native();
  const wchar_t separator = given.find(L'\\') != std::wstring::npos && given.find(L'/') == std::wstring::npos ? L'\\' : L'/';
  std::wstring prefix = given;
  std::string shown_prefix = folder.shown;
  if (!prefix.empty() && prefix.back() != L'\\' && prefix.back() != L'/') {
    prefix += separator;
    shown_prefix += static_cast<char>(separator);
  }
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((prefix + L'*').c_str(), &found);
  std::vector<std::wstring> names;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      std::wstring name = found.cFileName;
      const std::size_t dot = name.find_last_of(L'.');
      if (dot == std::wstring::npos) continue;
      std::wstring extension = name.substr(dot);
      CharLowerBuffW(extension.data(), static_cast<DWORD>(extension.size()));
      for (const wchar_t* known : kExtensions) {
        if (extension == known) names.push_back(name);
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  if (names.empty()) {
    error = "folder " + folder.shown + " holds no pictures (" + kPictureFormats + " files)";
    return false;
  }
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  for (const std::wstring& name : names) files.push_back({prefix + name, shown_prefix + narrow(name)});
  return true;
}

}  // namespace morquill
