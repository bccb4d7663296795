// morquill-send: a command-line host that loads morquill.dll and sends pictures, patterns and text through it.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exit_status.h"
#include "morquill_host.h"
#include "notice_meaning.h"
#include "notice_relay.h"
#include "options.h"
#include "pacing.h"
#include "patterns.h"
#include "picture.h"
#include "picture_codecs.h"
#include "picture_file.h"
#include "process_resources.h"
// Shared with morquill-screen, so that the two ends' checksums cannot drift apart.
#include "picture_checksum.h"
#include "summary.h"
#include "system_dlls.h"
#include "text_picture.h"
#include "wide_text.h"
#include "wine_signals.h"

namespace morquill {
namespace {

constexpr int kExitRuntime = exit_status::kFailure;
constexpr int kExitUsage = exit_status::kUnusable;
constexpr int kExitInterrupted = exit_status::kInterrupted;
constexpr int kExitTerminated = exit_status::kTerminated;

using host::Entries;

// Set by Ctrl+C, the console's close and SIGTERM: the run ends after the frame
// under way, and a notice left up is dismissed. Lives as long as the process.
HANDLE g_stop_event = nullptr;
// Set once the summary is out, so that a closing console waits for it.
HANDLE g_done_event = nullptr;
std::atomic<bool> g_terminated{false};
volatile long g_sigterm = 0;  // set by the SIGTERM handler under Wine

void request_stop() { SetEvent(g_stop_event); }

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
  request_stop();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The process ends when this returns: give the run the time to print its summary.
  WaitForSingleObject(g_done_event, 4000);
  return TRUE;
}

// The SIGTERM handler may only set a flag; this thread turns it into a stop.
DWORD WINAPI watch_for_sigterm(void*) {
  while (g_sigterm == 0) Sleep(20);
  g_terminated = true;
  request_stop();
  return 0;
}

bool stop_requested() { return WaitForSingleObject(g_stop_event, 0) == WAIT_OBJECT_0; }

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

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The system's text for an error code; `subject` fills its "%1", where it has one.
std::string system_message(DWORD code, std::string_view subject = "the file") {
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
  return replace_all(narrow(message), "%1", subject) + " (error " + std::to_string(code) + ")";
}

bool is_folder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The files of a folder whose names say they are pictures, in name order.
bool folder_pictures(const std::string& folder, std::vector<std::string>& paths, std::string& error) {
  static constexpr const wchar_t* kExtensions[] = {L".png", L".jpg", L".jpeg", L".gif", L".bmp", L".dib", L".tif",
                                                   L".tiff", L".ico", L".pbm", L".pgm", L".ppm", L".pnm"};
  std::wstring pattern = widen(folder);
  // Names in messages go on in the separator the folder was given with, so a path never mixes the two.
  // Both systems take '/', and Wine users type it; '\\' only for a folder given with it.
  const wchar_t separator = folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos ? L'\\' : L'/';
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += separator;
  const std::wstring prefix = pattern;
  pattern += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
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
    error = "folder " + folder + " holds no pictures (" + kPictureFormats + " files)";
    return false;
  }
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  for (const std::wstring& name : names) paths.push_back(narrow(prefix + name));
  return true;
}

// One frame of a picture or text, and how long it stays on the display.
struct Still {
  PixelBlock pixels{};
  int delay_ms = 0;  // an animation's own delay; 0: the --fps period
};

// What one item of the sequence sends: stills, or a pattern drawn per frame.
struct Source {
  const SequenceItem* item = nullptr;
  std::string name;            // the file as shown in messages
  std::vector<Still> stills;   // a picture's frames, a text, or a still pattern's only frame
  int width_px = 0;            // of the file as decoded
  int height_px = 0;
  std::string face;            // the font a text was drawn with
};

bool is_animated_pattern(const Source& source) {
  return source.item->pattern != nullptr && source.item->pattern->animated;
}

bool decode_file(const std::string& path, const Options& options, Source& source, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!read_picture_file(path, bytes, error)) return false;
  PictureError picture_error;
  bool converted = true;
  const bool decoded = decode_picture(
      bytes,
      [&](const Image& image) {
        source.width_px = image.width_px;
        source.height_px = image.height_px;
        Still& still = source.stills.emplace_back();
        still.delay_ms = image.delay_ms;
        converted = convert_image(image, options.convert, still.pixels, picture_error);
        return converted;
      },
      picture_error);
  if (!decoded || !converted) {
    error = source.name + " " + picture_error.message;
    return false;
  }
  return true;
}

bool prepare_sources(const Options& options, std::vector<Source>& sources, std::string& error) {
  sources.clear();
  for (const SequenceItem& item : options.items) {
    if (item.kind == SequenceItem::Kind::kPattern) {
      Source& source = sources.emplace_back();
      source.item = &item;
      source.name = item.text;
      if (!item.pattern->animated) {
        Still& still = source.stills.emplace_back();
        draw_pattern(*item.pattern, 0, 0.0, still.pixels);
        if (options.convert.invert) invert_picture(still.pixels);
      }
      continue;
    }
    if (item.kind == SequenceItem::Kind::kText) {
      Source& source = sources.emplace_back();
      source.item = &item;
      source.name = "text";
      DrawnText drawn;
      if (!draw_text(item.text, options.text_style, drawn, error)) return false;
      if (options.convert.invert) invert_picture(drawn.pixels);
      source.stills.push_back({drawn.pixels, 0});
      source.width_px = drawn.width_px;
      source.height_px = drawn.height_px;
      source.face = drawn.face;
      continue;
    }
    std::vector<std::string> paths;
    if (item.text != "-" && is_folder(widen(item.text))) {
      if (!folder_pictures(item.text, paths, error)) return false;
    } else {
      paths.push_back(item.text);
    }
    for (const std::string& path : paths) {
      Source& source = sources.emplace_back();
      source.item = &item;
      source.name = path == "-" ? "standard input" : path;
      if (!decode_file(path, options, source, error)) return false;
    }
  }
  return true;
}

std::int64_t frames_per_pass(const Options& options, const std::vector<Source>& sources) {
  std::int64_t frames = 0;
  for (const Source& source : sources) {
    frames += is_animated_pattern(source) ? options.frames : static_cast<std::int64_t>(source.stills.size());
  }
  return frames;
}

// 30, 22.9 or 0.5: as the user would write it.
std::string format_fps(double fps) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", fps);
  return text;
}

std::string count_text(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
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

bool load_driver(const Options& options, Entries& driver, std::string& error) {
  std::wstring path = options.dll_path.empty() ? default_driver_path() : widen(options.dll_path);
  // A relative --dll is taken from the current folder, not from the DLL search path.
  std::wstring full(MAX_PATH, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n > 0 && n < full.size()) path.assign(full.data(), n);
  const std::string shown = options.dll_path.empty() ? narrow(path) : options.dll_path;

  if (is_folder(path)) {
    error = "cannot load " + shown + ": it is a folder, not a DLL";
    return false;
  }
  // No system dialog for a missing DLL or one of its dependencies: the error goes to stderr.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetLastError(0);
  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, driver_load_flags());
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

std::string driver_name(const Entries& driver) {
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

// Waits on the stop event most of the way, so Ctrl+C cuts the wait short at
// once, then polls: a timed wait alone overshoots by up to a timer tick.
void wait_until(const Stopwatch& clock, double deadline_s) {
  for (;;) {
    const double left_s = deadline_s - clock.seconds();
    if (left_s <= 0 || stop_requested()) return;
    if (left_s > 0.002) {
      WaitForSingleObject(g_stop_event, wait_slice_ms(left_s - 0.001));
    } else {
      Sleep(0);
    }
  }
}

std::string describe(const Source& source, const Options& options) {
  const SequenceItem& item = *source.item;
  auto set_text = [](const PixelBlock& pixels) {
    return std::to_string(count_set_pixels(pixels)) + " of " + std::to_string(kPictureBytes) + " pixels set";
  };
  if (item.kind == SequenceItem::Kind::kFile) {
    std::string line = source.name + ": " + std::to_string(source.width_px) + " x " +
                       std::to_string(source.height_px) + " picture";
    if (source.width_px != kWidthPx || source.height_px != kHeightPx) line += ", fitted to 84 x 48";
    if (source.stills.size() > 1) return line + ", " + count_text(static_cast<std::int64_t>(source.stills.size()), "frame", "frames");
    return line + ", " + set_text(source.stills.front().pixels);
  }
  if (item.kind == SequenceItem::Kind::kText) {
    return "text: " + std::to_string(source.width_px) + " x " + std::to_string(source.height_px) + " px in " +
           source.face + " " + std::to_string(options.text_style.font_px) + " px, " +
           set_text(source.stills.front().pixels);
  }
  if (item.pattern->animated) {
    return item.text + ": animated pattern, " + count_text(options.frames, "frame", "frames") + " a pass";
  }
  return item.text + ": pattern, " + set_text(source.stills.front().pixels);
}

struct RunResult {
  std::int64_t frames = 0;
  std::int64_t not_written = 0;  // frames whose call raised a driver notice
  double seconds = 0;
  CallTimeLog call_times;
  std::optional<std::uint64_t> picture_checksum;  // with --checksum
};

// Taken while the port is still open, so that the figures after frame 1000
// and after the last frame describe the same state of the run.
ResourceFigures measure_resources(std::int64_t frames, bool last) {
  const ProcessResources now = measure_process_resources();
  ResourceFigures figures;
  figures.frames = frames;
  figures.last = last;
  figures.pagefile_bytes = now.pagefile_bytes;
  figures.working_set_bytes = now.working_set_bytes;
  figures.handle_count = now.handle_count;
  figures.fresh_handle = now.fresh_handle;
  return figures;
}

const bool g_progress_on_terminal = _isatty(_fileno(stderr)) != 0;

void clear_progress() {
  if (g_progress_on_terminal) write_text(stderr, "\r" + std::string(79, ' ') + "\r");
}

// `total` frames (from run_frames; 0: until interrupted).
RunResult send_sequence(const Entries& driver, const Options& options, const std::vector<Source>& sources,
                        std::int64_t total, const NoticeRelay& relay) {
  RunResult result;
  const double fps_period_s = options.fps > 0 ? 1.0 / options.fps : 0.0;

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
    const Still* still = is_animated_pattern(source) ? nullptr : &source.stills[static_cast<std::size_t>(frame_index)];
    const double period_s =
        still != nullptr && still->delay_ms > 0 && !options.fps_given ? still->delay_ms / 1000.0 : fps_period_s;
    if (period_s > 0) {
      wait_until(clock, next_frame_s);
      // A run that has fallen behind by more than a frame starts its schedule anew instead of bursting.
      next_frame_s = std::max(next_frame_s + period_s, clock.seconds());
    }
    if (stop_requested()) return false;
    if (still == nullptr) {
      draw_pattern(*source.item->pattern, frame_index, clock.seconds(), frame);
      if (options.convert.invert) invert_picture(frame);
    } else {
      frame = still->pixels;
    }
    LARGE_INTEGER before;
    LARGE_INTEGER after;
    // A box the driver raises inside the call is relayed on this thread before the call returns.
    const std::size_t notices_before = relay.notices().size();
    QueryPerformanceCounter(&before);
    driver.send(frame.data());
    QueryPerformanceCounter(&after);
    if (relay.notices().size() != notices_before) ++result.not_written;
    result.call_times.add(static_cast<double>(after.QuadPart - before.QuadPart) * 1000.0 /
                          static_cast<double>(frequency.QuadPart));
    ++result.frames;
    if (options.checksum) picture_checksum.add_picture(frame.data());
    if (options.resources && result.frames == kResourceCheckFrame) {
      const ResourceFigures figures = measure_resources(result.frames, false);
      clear_progress();
      write_text(stdout, resources_line(figures) + "\n");
    }
    if (g_progress_on_terminal && clock.seconds() >= next_progress_s) {
      write_text(stderr, "\r" + progress_line(result.frames, total, clock.seconds()) + "   ");
      next_progress_s = clock.seconds() + 0.1;
    }
    return true;
  };
  auto send_pass = [&] {
    for (const Source& source : sources) {
      const std::int64_t frames =
          is_animated_pattern(source) ? options.frames : static_cast<std::int64_t>(source.stills.size());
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
  if (result.frames > 0) wait_until(clock, next_frame_s);
  result.seconds = clock.seconds();
  clear_progress();
  if (last_figures) write_text(stdout, resources_line(*last_figures) + "\n");
  if (options.checksum) result.picture_checksum = picture_checksum.value();
  return result;
}

// Removes the ready file on every way out of the run after it was made.
class ReadyFile {
 public:
  ~ReadyFile() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  bool create(const std::string& path, std::string& error) {
    const std::wstring wide = widen(path);
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = "cannot create ready file " + path + ": " + system_message(GetLastError(), path);
      return false;
    }
    path_ = wide;
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
    DWORD written = 0;
    WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    CloseHandle(file);
    return true;
  }

 private:
  std::wstring path_;
};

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
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return fail(kExitRuntime, "cannot initialise COM");
  std::vector<Source> sources;
  if (!prepare_sources(options, sources, error)) return fail(kExitUsage, error);
  const std::int64_t per_pass = frames_per_pass(options, sources);
  const std::optional<std::int64_t> total = run_frames(per_pass, options.repeat);
  if (!total) {
    return fail(kExitUsage, "too many frames: " + count_text(options.repeat, "pass", "passes") + " of " +
                                count_text(per_pass, "frame", "frames") + " is more than " +
                                std::to_string(kMaxRunFrames) + "; --repeat 0 sends until interrupted");
  }

  Entries driver;
  if (!load_driver(options, driver, error)) return fail(kExitUsage, error);
  write_text(stdout, "driver: " + driver_name(driver) + "\n");
  driver.init();

  // GDI quietly draws with another face when the one asked for is missing (under Wine, always).
  if (options.font_given) {
    for (const Source& source : sources) {
      if (!source.face.empty() && CompareStringOrdinal(widen(source.face).c_str(), -1,
                                                       widen(options.text_style.font).c_str(), -1, TRUE) != CSTR_EQUAL) {
        write_text(stderr, "morquill-send: warning: font " + options.text_style.font + " is not installed; --text is drawn in " +
                               source.face + "\n");
        break;
      }
    }
  }
  if (options.show || options.dry_run) {
    for (const Source& source : sources) {
      write_text(stdout, describe(source, options) + "\n");
      if (options.show) {
        for (const Still& still : source.stills) write_text(stdout, picture_text(still.pixels));
      }
    }
  }
  if (options.dry_run) {
    std::string line = "morquill-send: dry run: " + count_text(per_pass, "frame", "frames") + " a pass, ";
    line += options.repeat == 0 ? std::string("repeated until interrupted") : count_text(options.repeat, "pass", "passes");
    write_text(stdout, line + "; nothing sent\n");
    driver.clean_up();
    return 0;
  }

  // The driver's notices come as message boxes on this thread; each is
  // printed as it opens, so a run that goes on shows it at once.
  NoticeRelay relay(options.notice_boxes, g_stop_event, [&options](const std::string& text) {
    clear_progress();
    write_text(stderr, "morquill-send: driver notice: " + explained_notice(text, options.port) + "\n");
  });
  if (!relay.install(error)) return fail(kExitRuntime, error);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  if (catch_sigterm_under_wine(&g_sigterm)) {
    const HANDLE watcher = CreateThread(nullptr, 0, watch_for_sigterm, nullptr, 0, nullptr);
    if (watcher != nullptr) CloseHandle(watcher);
  }

  // Frames beyond what the line carries wait in buffers; the summary's rate is then the driver's, not the display's.
  // --fps 0 asks for the driver's pace on purpose; a rate is a wish the line may not grant.
  if (options.fps_given && options.fps > kLineFramesPerSecond &&
      frames_per_pass(options, sources) * (options.repeat == 0 ? 2 : options.repeat) > 1) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "morquill-send: warning: --fps %s asks for more than the line carries (%.1f frames/s at 115200 "
                  "baud); the frames beyond it wait in buffers\n",
                  format_fps(options.fps).c_str(),
                  kLineFramesPerSecond);
    write_text(stderr, line);
  }
  driver.open(ansi_port.c_str());
  // A script waiting for the ready file is told the port is open: not so when
  // opening it raised a notice (the port is missing, or would not take the
  // line's settings). Then nothing is sent and the run ends with status 1.
  const bool opened_cleanly = relay.notices().empty();
  ReadyFile ready;
  if (!options.ready_path.empty() && opened_cleanly && !ready.create(options.ready_path, error)) {
    driver.clean_up();
    return fail(kExitUsage, error);
  }
  // A board that resets when its port opens (DTR) misses what comes while it
  // starts; a port that raised a notice has no board to wait for.
  if (options.reset_wait_ms > 0 && opened_cleanly && !stop_requested()) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "morquill-send: waiting %.1f s for the board to start: an Arduino resets when its port opens "
                  "(--no-reset-wait skips this)\n",
                  double(options.reset_wait_ms) / 1000.0);
    write_text(stdout, line);
    const Stopwatch wait_clock;
    wait_until(wait_clock, double(options.reset_wait_ms) / 1000.0);
  }
  RunResult result;
  if (!stop_requested() && (opened_cleanly || options.ready_path.empty())) {
    // Waits are only as fine as the system timer; a 1 ms period keeps paced frames on time.
    const FineTimer fine_timer;
    result = send_sequence(driver, options, sources, *total, relay);
  }
  driver.clean_up();
  write_text(stdout, summary_line({result.frames, result.not_written}, result.seconds, result.call_times.summary(),
                                  result.picture_checksum, relay.notices()) + "\n");
  const int status = !relay.notices().empty() ? kExitRuntime
                     : g_terminated           ? kExitTerminated
                     : stop_requested()       ? kExitInterrupted
                                              : exit_status::kSuccess;
  SetEvent(g_done_event);
  return status;
}

}  // namespace
}  // namespace morquill

int wmain(int argc, wchar_t** argv) {
  morquill::load_system_dlls_from_system32();
  morquill::g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  morquill::g_done_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Every input is bounded before memory is taken for it; should a run still
  // need more than a 32-bit process has, it ends with one line, not a crash.
  try {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(morquill::narrow(argv[i]));
    return morquill::run(args);
  } catch (const std::bad_alloc&) {
    std::fputs("morquill-send: out of memory: the pictures need more than this program can have\n", stderr);
    return morquill::kExitUsage;
  }
}
