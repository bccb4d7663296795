// The floor under the driver's call time in the end-to-end throughput case:
// the same frames written to the same line by a bare loop of one 505-byte
// WriteFile each, at the driver's line settings, timed as the probe times
// LCD_SendToGfxMemory, the figures written in the probe's form.
//   morquill_line_floor PORT FRAMES_FILE FIGURES_FILE
// Exit status 0 all written, 1 a file or the port failed, 2 a usage error.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "geometry.h"
#include "line_dcb.h"
#include "port_name.h"
#include "probe_figures.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "morquill_line_floor: %s (error %lu)\n", message.c_str(), GetLastError());
  return 1;
}

bool read_file(const char* path, std::vector<std::uint8_t>& bytes) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::uint8_t chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  using morquill::kFrameBytes;
  if (argc != 4) {
    std::fprintf(stderr, "usage: morquill_line_floor PORT FRAMES_FILE FIGURES_FILE\n");
    return 2;
  }
  std::vector<std::uint8_t> frames;
  if (!read_file(argv[2], frames)) return fail(std::string("cannot read ") + argv[2]);
  if (frames.empty() || frames.size() % kFrameBytes != 0) {
    return fail(std::string(argv[2]) + " is not a whole number of frames");
  }

  // Named as the driver names the port it opens.
  char path[morquill::kDevicePathChars];
  const std::string device = morquill::device_path(argv[1], path);
  const HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) return fail("cannot open " + device);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) return fail("GetCommState");
  morquill::set_line_format(dcb);
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(port, &dcb)) return fail("SetCommState");
  // Bounded like the driver's writes, so that a line nobody reads ends the run.
  COMMTIMEOUTS timeouts{};
  timeouts.WriteTotalTimeoutMultiplier = 10;
  timeouts.WriteTotalTimeoutConstant = 10;
  if (!SetCommTimeouts(port, &timeouts)) return fail("SetCommTimeouts");

  const std::size_t count = frames.size() / kFrameBytes;
  std::vector<std::uint32_t> call_ticks(count);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  for (std::size_t i = 0; i < count; ++i) {
    DWORD written = 0;
    LARGE_INTEGER before;
    LARGE_INTEGER after;
    QueryPerformanceCounter(&before);
    const BOOL ok = WriteFile(port, frames.data() + i * kFrameBytes, kFrameBytes, &written, nullptr);
    QueryPerformanceCounter(&after);
    if (!ok || written != kFrameBytes) {
      return fail("frame " + std::to_string(i + 1) + ": WriteFile wrote " + std::to_string(written) + " of " +
                  std::to_string(kFrameBytes) + " bytes");
    }
    call_ticks[i] = static_cast<std::uint32_t>(after.QuadPart - before.QuadPart);
  }
  CloseHandle(port);

  FILE* file = std::fopen(argv[3], "w");
  if (file == nullptr) return fail(std::string("cannot write ") + argv[3]);
  std::fprintf(file, "%s %zu\n", morquill::e2e::kCallsWord, count);
  const double ns_per_tick = 1e9 / static_cast<double>(frequency.QuadPart);
  for (const std::uint32_t ticks : call_ticks) {
    std::fprintf(file, "%s %.0f\n", morquill::e2e::kCallTimeWord, ticks * ns_per_tick);
  }
  if (std::fclose(file) != 0) return fail(std::string("cannot write ") + argv[3]);
  return 0;
}
