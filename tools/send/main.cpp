// morquill-send: a command-line host that loads morquill.dll and sends pictures and patterns through it.
#include <windows.h>
#include <io.h>
#include <mmsystem.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "patterns.h"
#include "picture.h"
// Shared with morquill-screen, so that the two ends' checksums cannot drift apart.
#include "picture_checksum.h"
#include "summary.h"

namespace morquill {
namespace {

constexpr int kExitRuntime = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// A file is read whole; anything this big is no 84 x 48 picture worth decoding.
constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

// The driver's exports as a host declares them: every argument in its own
// 32-bit slot, pushed right to left and removed by the callee. Ignored slots
// are passed as zeros; N slots passed by value occupy exactly 4 * N bytes.
template <int N>
struct Slots {
  std::uint32_t slot[N];
};
using IsReadyToReceiveFn = std::uint8_t(__stdcall*)();
using CustomizeFn = void(__stdcall*)(Slots<5>);
using GetInfoFn = std::uint8_t*(__stdcall*)(std::uint8_t* record);
using SetIOPropertysFn = void(__stdcall*)(const char* port_name, Slots<13>);
using NoArgumentFn = void(__stdcall*)();
using GetCGRAMCharFn = std::uint8_t(__stdcall*)(std::uint32_t code);
using SetCGRAMCharFn = void(__stdcall*)(Slots<17>);
using SetOutputAddressFn = void(__stdcall*)(Slots<2>);
using SendToGfxMemoryFn = void(__stdcall*)(const std::uint8_t* pixels, Slots<5>);
using OneSlotFn = void(__stdcall*)(Slots<1>);

// DLL_GetInfo's record: the name, ANSI and NUL-padded, then eight one-byte fields.
constexpr std::size_t kInfoNameBytes = 256;
constexpr std::size_t kInfoRecordBytes = kInfoNameBytes + 8;

struct Driver {
  IsReadyToReceiveFn is_ready_to_receive = nullptr;
  CustomizeFn customize = nullptr;
  GetInfoFn get_info = nullptr;
  SetIOPropertysFn set_io_propertys = nullptr;
  NoArgumentFn clean_up = nullptr;
  NoArgumentFn init = nullptr;
  GetCGRAMCharFn get_cgram_char = nullptr;
  SetCGRAMCharFn set_cgram_char = nullptr;
  SetOutputAddressFn set_output_address = nullptr;
  SendToGfxMemoryFn send_to_gfx_memory = nullptr;
  OneSlotFn send_to_memory = nullptr;
  OneSlotFn send_to_controller = nullptr;
};

std::atomic<bool> g_interrupted{false};

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  g_interrupted = true;  // the send loop stops after the frame under way
  return TRUE;
}

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string narrow(std::wstring_view wide, UINT code_page = CP_UTF8) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr,
                      nullptr);
  return text;
}

// A console gets UTF-16, so that non-ASCII file names show as typed; a pipe or
// a file gets UTF-8 bytes.
void write_text(FILE* stream, std::string_view utf8) {
  std::fflush(stream);
  if (_isatty(_fileno(stream))) {
    const HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    const std::wstring wide = widen(utf8);
    DWORD written = 0;
    if (WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return;
  }
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

int fail(int exit_code, std::string_view message) {
  write_text(stderr, "morquill-send: " + std::string(message) + "\n");
  return exit_code;
}

std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n != 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(code);
  return narrow(message) + " (error " + std::to_string(code) + ")";
}

bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  FILE* file = _wfopen(widen(path).c_str(), L"rb");
  if (file == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes.clear();
  std::uint8_t chunk[65536];
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (bytes.size() > kMaxFileBytes) {
      error = path + " is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB, too large for a picture";
      ok = false;
      break;
    }
    if (n < sizeof chunk) {
      if (std::ferror(file)) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        ok = false;
      }
      break;
    }
  }
  std::fclose(file);
  return ok;
}

// What one item of the sequence sends: a converted picture, or a pattern drawn per frame.
struct Source {
  const SequenceItem* item = nullptr;
  PixelBlock pixels{};  // the picture, or a still pattern's only frame
  int width_px = 0;     // of the file as decoded
  int height_px = 0;
};

bool prepare_sources(const Options& options, std::vector<Source>& sources, std::string& error) {
  sources.clear();
  sources.reserve(options.items.size());
  std::vector<std::uint8_t> bytes;
  for (const SequenceItem& item : options.items) {
    Source& source = sources.emplace_back();
    source.item = &item;
    if (item.kind == SequenceItem::Kind::kPattern) {
      draw_pattern(*item.pattern, 0, 0.0, source.pixels);
      if (options.convert.invert) invert_picture(source.pixels);
      continue;
    }
    if (!read_file(item.text, bytes, error)) return false;
    Image image;
    PictureError picture_error;
    if (!decode_image(bytes, image, picture_error) ||
        !convert_image(image, options.convert, source.pixels, picture_error)) {
      error = item.text + " " + picture_error.message;
      return false;
    }
    source.width_px = image.width_px;
    source.height_px = image.height_px;
  }
  return true;
}

std::wstring default_driver_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L"morquill.dll";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  path.resize(path.find_last_of(L"\\/") + 1);
  return path + L"morquill.dll";
}

template <typename Fn>
bool find_export(HMODULE module, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return fn != nullptr;
}

bool load_driver(const Options& options, Driver& driver, std::string& error) {
  std::wstring path = options.dll_path.empty() ? default_driver_path() : widen(options.dll_path);
  // A relative --dll is taken from the current folder, not from the DLL search path.
  std::wstring full(MAX_PATH, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n > 0 && n < full.size()) path.assign(full.data(), n);
  const std::string shown = options.dll_path.empty() ? narrow(path) : options.dll_path;

  // No system dialog for a missing DLL or one of its dependencies: the error goes to stderr.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetLastError(0);
  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    error = "cannot load " + shown + ": " + system_message(GetLastError());
    return false;
  }
  struct Export {
    const char* name;
    bool found;
  };
  const Export exports[] = {
      {"LCD_IsReadyToReceive", find_export(module, "LCD_IsReadyToReceive", driver.is_ready_to_receive)},
      {"LCD_Customize", find_export(module, "LCD_Customize", driver.customize)},
      {"DLL_GetInfo", find_export(module, "DLL_GetInfo", driver.get_info)},
      {"LCD_SetIOPropertys", find_export(module, "LCD_SetIOPropertys", driver.set_io_propertys)},
      {"LCD_CleanUp", find_export(module, "LCD_CleanUp", driver.clean_up)},
      {"LCD_Init", find_export(module, "LCD_Init", driver.init)},
      {"LCD_GetCGRAMChar", find_export(module, "LCD_GetCGRAMChar", driver.get_cgram_char)},
      {"LCD_SetCGRAMChar", find_export(module, "LCD_SetCGRAMChar", driver.set_cgram_char)},
      {"LCD_SetOutputAddress", find_export(module, "LCD_SetOutputAddress", driver.set_output_address)},
      {"LCD_SendToGfxMemory", find_export(module, "LCD_SendToGfxMemory", driver.send_to_gfx_memory)},
      {"LCD_SendToMemory", find_export(module, "LCD_SendToMemory", driver.send_to_memory)},
      {"LCD_SendToController", find_export(module, "LCD_SendToController", driver.send_to_controller)},
  };
  for (const Export& e : exports) {
    if (!e.found) {
      error = shown + " has no export " + e.name;
      FreeLibrary(module);
      return false;
    }
  }
  return true;
}

std::string driver_name(const Driver& driver) {
  // Room past the record, so that a driver writing a little too much shows up as a wrong name rather than a crash.
  std::uint8_t record[kInfoRecordBytes + 256] = {};
  driver.get_info(record);
  std::size_t length = 0;
  while (length < kInfoNameBytes && record[length] != 0) ++length;
  const std::string ansi(reinterpret_cast<const char*>(record), length);
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
  return narrow(wide);
}

bool is_com_port_name(std::string_view name) {
  if (name.size() < 4 || (name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm') {
    return false;
  }
  for (const char c : name.substr(3)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The driver reports a port it cannot open in a message box, which nobody may
// be there to dismiss; a console user wants the reason on stderr instead. So
// the port is opened once here and closed again before the driver opens it.
bool check_port(const std::string& port, const std::string& ansi_port, std::string& error) {
  // Windows knows only COM1 to COM9 without the "\\.\" prefix, as the driver does too.
  const std::string path = is_com_port_name(port) ? "\\\\.\\" + ansi_port : ansi_port;
  SetLastError(0);
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = "cannot open port " + port + ": " + system_message(GetLastError());
    return false;
  }
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (type == FILE_TYPE_DISK) {
    error = port + " is a file, not a serial port";
    return false;
  }
  return true;
}

// The driver takes the port name in the ANSI code page; a name that does not fit it cannot be passed.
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

class Stopwatch {
 public:
  Stopwatch() {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
  }
  double seconds() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start_.QuadPart) / static_cast<double>(frequency_.QuadPart);
  }

 private:
  LARGE_INTEGER frequency_{};
  LARGE_INTEGER start_{};
};

// Sleeps most of the way, then polls: Sleep alone overshoots by up to a timer tick.
void wait_until(const Stopwatch& clock, double deadline_s) {
  for (;;) {
    const double left_s = deadline_s - clock.seconds();
    if (left_s <= 0 || g_interrupted) return;
    if (left_s > 0.002) {
      Sleep(static_cast<DWORD>((left_s - 0.001) * 1000.0));
    } else {
      Sleep(0);
    }
  }
}

std::string describe(const Source& source, const Options& options) {
  const SequenceItem& item = *source.item;
  const std::string set = std::to_string(count_set_pixels(source.pixels)) + " of " +
                          std::to_string(kPictureBytes) + " pixels set";
  if (item.kind == SequenceItem::Kind::kFile) {
    std::string line = item.text + ": " + std::to_string(source.width_px) + " x " +
                       std::to_string(source.height_px) + " picture";
    if (source.width_px != kWidthPx || source.height_px != kHeightPx) line += ", fitted to 84 x 48";
    return line + ", " + set;
  }
  if (item.pattern->animated) {
    return item.text + ": animated pattern, " + std::to_string(options.frames) +
           (options.frames == 1 ? " frame" : " frames") + " a pass";
  }
  return item.text + ": pattern, " + set;
}

struct RunResult {
  std::int64_t frames = 0;
  double seconds = 0;
  std::vector<double> call_ms;
  std::optional<std::uint64_t> picture_checksum;  // with --checksum
};

// Taken while the port is still open, so that the figures after frame 1000
// and after the last frame describe the same state of the run.
ResourceFigures measure_resources(std::int64_t frames, bool last) {
  ResourceFigures figures;
  figures.frames = frames;
  figures.last = last;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    figures.pagefile_bytes = counters.PagefileUsage;
    figures.working_set_bytes = counters.WorkingSetSize;
  }
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles)) figures.handle_count = handles;
  // Handle values are handed out lowest free first, so a fresh one lands higher
  // only when handles have been left open since the last look.
  const HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (probe != nullptr) {
    figures.fresh_handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(probe));
    CloseHandle(probe);
  }
  return figures;
}

RunResult send_sequence(const Driver& driver, const Options& options, const std::vector<Source>& sources) {
  RunResult result;
  const std::int64_t total = options.repeat == 0 ? 0 : frames_per_pass(options) * options.repeat;
  const bool progress = _isatty(_fileno(stderr)) != 0;
  const double period_s = options.fps > 0 ? 1.0 / options.fps : 0.0;
  if (total > 0) {
    // Filled and emptied rather than only reserved: the pages are touched now,
    // so the log of call times does not show up as growth in --resources.
    result.call_ms.assign(static_cast<std::size_t>(std::min<std::int64_t>(total, 1 << 20)), 0.0);
    result.call_ms.clear();
  }

  // The block passed to the driver is always the full kPixelBlockBytes.
  PixelBlock frame{};
  Fnv1a64 picture_checksum;
  Stopwatch clock;
  double next_frame_s = 0;
  double next_progress_s = 0.25;  // a rate over the first few frames means little
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);

  // Returns false once interrupted.
  auto send_frame = [&](const Source& source, std::int64_t frame_index) {
    if (period_s > 0) {
      wait_until(clock, next_frame_s);
      // A run that has fallen behind by more than a frame starts its schedule anew instead of bursting.
      next_frame_s = std::max(next_frame_s + period_s, clock.seconds());
    }
    if (g_interrupted) return false;
    const Pattern* pattern = source.item->pattern;
    if (pattern != nullptr && pattern->animated) {
      draw_pattern(*pattern, frame_index, clock.seconds(), frame);
      if (options.convert.invert) invert_picture(frame);
    } else {
      frame = source.pixels;
    }
    LARGE_INTEGER before;
    LARGE_INTEGER after;
    QueryPerformanceCounter(&before);
    driver.send_to_gfx_memory(frame.data(), Slots<5>{});
    QueryPerformanceCounter(&after);
    result.call_ms.push_back(static_cast<double>(after.QuadPart - before.QuadPart) * 1000.0 /
                             static_cast<double>(frequency.QuadPart));
    ++result.frames;
    if (options.checksum) picture_checksum.add_picture(frame.data());
    if (options.resources && result.frames == kResourceCheckFrame) {
      const ResourceFigures figures = measure_resources(result.frames, false);
      if (progress) write_text(stderr, "\r" + std::string(79, ' ') + "\r");
      write_text(stdout, resources_line(figures) + "\n");
    }
    if (progress && clock.seconds() >= next_progress_s) {
      write_text(stderr, "\r" + progress_line(result.frames, total, clock.seconds()) + "   ");
      next_progress_s = clock.seconds() + 0.1;
    }
    return true;
  };
  auto send_pass = [&] {
    for (const Source& source : sources) {
      const Pattern* pattern = source.item->pattern;
      const std::int64_t frames = pattern != nullptr && pattern->animated ? options.frames : 1;
      for (std::int64_t f = 0; f < frames; ++f) {
        if (!send_frame(source, f)) return false;
      }
    }
    return true;
  };

  for (std::int64_t pass = 0; options.repeat == 0 || pass < options.repeat; ++pass) {
    if (!send_pass()) break;
  }
  std::optional<ResourceFigures> last_figures;
  if (options.resources) last_figures = measure_resources(result.frames, true);
  // The last frame gets its full period too, so N frames at F frames/s take N / F seconds.
  if (period_s > 0 && result.frames > 0) wait_until(clock, next_frame_s);
  result.seconds = clock.seconds();
  if (progress) write_text(stderr, "\r" + std::string(79, ' ') + "\r");
  if (last_figures) write_text(stdout, resources_line(*last_figures) + "\n");
  if (options.checksum) result.picture_checksum = picture_checksum.value();
  return result;
}

int run(const std::vector<std::string>& args) {
  const ParsedCommandLine parsed = parse_command_line(args);
  if (!parsed.ok()) return fail(kExitUsage, parsed.error);
  const Options& options = parsed.options;
  if (options.help) {
    write_text(stdout, help_text());
    return 0;
  }
  if (options.version) {
    write_text(stdout, version_text());
    return 0;
  }
  if (options.list_patterns) {
    write_text(stdout, pattern_list_text());
    return 0;
  }

  std::string error;
  std::string ansi_port;
  if (!options.port.empty() && !ansi_port_name(options.port, ansi_port, error)) return fail(kExitUsage, error);

  // Every picture is converted before the port is opened: a bad file anywhere sends nothing.
  std::vector<Source> sources;
  if (!prepare_sources(options, sources, error)) return fail(kExitRuntime, error);

  Driver driver;
  if (!load_driver(options, driver, error)) return fail(kExitRuntime, error);
  write_text(stdout, "driver: " + driver_name(driver) + "\n");
  driver.init();

  if (options.show || options.dry_run) {
    for (const Source& source : sources) {
      write_text(stdout, describe(source, options) + "\n");
      if (options.show) write_text(stdout, picture_text(source.pixels));
    }
  }
  if (options.dry_run) {
    const std::int64_t per_pass = frames_per_pass(options);
    std::string line = "morquill-send: dry run: " + std::to_string(per_pass) + " frames a pass, ";
    line += options.repeat == 0 ? std::string("repeated until interrupted")
                                : std::to_string(options.repeat) + (options.repeat == 1 ? " pass" : " passes");
    write_text(stdout, line + "; nothing sent\n");
    driver.clean_up();
    return 0;
  }

  if (!check_port(options.port, ansi_port, error)) {
    driver.clean_up();
    return fail(kExitRuntime, error);
  }
  SetConsoleCtrlHandler(on_console_event, TRUE);
  driver.set_io_propertys(ansi_port.c_str(), Slots<13>{});
  // Sleep is only as fine as the system timer; a 1 ms period keeps paced frames on time.
  const bool fine_timer = options.fps > 0 && timeBeginPeriod(1) == TIMERR_NOERROR;
  const RunResult result = send_sequence(driver, options, sources);
  if (fine_timer) timeEndPeriod(1);
  driver.clean_up();
  write_text(stdout, summary_line(result.frames, result.seconds, result.call_ms, result.picture_checksum) + "\n");
  if (g_interrupted && options.repeat != 0) return kExitInterrupted;
  return 0;
}

}  // namespace
}  // namespace morquill

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(morquill::narrow(argv[i]));
  return morquill::run(args);
}
