// morquill-send: a command-line host that loads morquill.dll and sends pictures, patterns and text through it.
// The run in order: the command line, every picture converted, the driver
// loaded, then (unless --dry-run) the port opened and the frames sent.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "console.h"
#include "driver_host.h"
#include "exit_status.h"
#include "notice_meaning.h"
#include "notice_relay.h"
#include "options.h"
#include "patterns.h"
#include "process_resources.h"
#include "ready_file.h"
#include "sender.h"
#include "sequence.h"
#include "sources.h"
#include "stop_signals.h"
#include "stopwatch.h"
#include "summary.h"
#include "system_dlls.h"
#include "wide_text.h"

namespace morquill {
namespace {

constexpr int kExitRuntime = exit_status::kFailure;
constexpr int kExitUsage = exit_status::kUnusable;

// The sender's clock, waits and driver: the performance counter, the stop
// event, and the driver with the relay that sees its notices.
class DriverPlatform final : public SendPlatform {
 public:
  DriverPlatform(const host::Entries& driver, const NoticeRelay& relay) : driver_(driver), relay_(relay) {}

  double seconds() const override { return clock_.seconds(); }
  void wait_until(double deadline_s) override { morquill::wait_until(clock_, deadline_s); }
  bool stop_requested() const override { return morquill::stop_requested(); }
  bool hand_over(const PixelBlock& frame) override {
    // A box the driver raises inside the call is relayed on this thread before the call returns.
    const std::size_t notices_before = relay_.notices().size();
    driver_.send(frame.data());
    return relay_.notices().size() != notices_before;
  }
  void report_resources(std::int64_t frames, bool last) override {
    const ResourceFigures figures{frames, last, measure_process_resources()};
    clear_progress();
    write_text(stdout, resources_line(figures) + "\n");
  }
  void announce(const std::string& line) override {
    clear_progress();
    write_text(stdout, line + "\n");
  }
  void show_progress(std::int64_t frames, std::int64_t total_frames, double seconds) override {
    morquill::show_progress(frames, total_frames, seconds);
  }

 private:
  const host::Entries& driver_;
  const NoticeRelay& relay_;
  const Stopwatch clock_;
};

// Opens the port, sends the sequence and sums up; returns the exit status.
int send_to_port(const host::Entries& driver, const std::string& ansi_port, const Options& options,
                 const Sequence& sequence) {
  // The driver's notices come to the relay, its MessageBoxW, on this thread;
  // each is printed as it comes, so a run that goes on shows it at once, and
  // also where no box can be shown (no desktop, Wine with no display).
  NoticeRelay relay(options.notice_boxes, stop_event(), [&options](const std::string& text) {
    clear_progress();
    write_text(stderr, "morquill-send: driver notice: " + explained_notice(text, options.port) + "\n");
  });
  std::string error;
  HMODULE driver_module = nullptr;
  const bool provided =
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(driver.send_to_gfx_memory), &driver_module) &&
      relay.provide_message_box(driver_module);
  // The hook sees boxes left up for a person, and those of a driver whose import is not the relay's.
  if (!relay.install(error) && !provided) return fail(kExitRuntime, error);
  catch_stop_signals();

  // Frames beyond what the line carries wait in buffers; the summary's rate is then the driver's, not the display's.
  // --fps 0 asks for the driver's pace on purpose; a rate is a wish the line may not grant.
  if (options.fps_given && options.fps > kLineFramesPerSecond && sequence.has_many_frames()) {
    write_text(stderr, fps_warning(options.fps) + "\n");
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
    write_text(stdout, reset_wait_line(options.reset_wait_ms) + "\n");
    const Stopwatch wait_clock;
    wait_until(wait_clock, static_cast<double>(options.reset_wait_ms) / 1000.0);
  }
  RunResult result;
  if (!stop_requested() && (opened_cleanly || options.ready_path.empty())) {
    // Waits are only as fine as the system timer; a 1 ms period keeps paced frames on time.
    const FineTimer fine_timer;
    DriverPlatform platform(driver, relay);
    result = send_sequence(sequence, options, platform);
    clear_progress();
  }
  driver.clean_up();
  write_text(stdout, summary_line({result.frames, result.not_written}, result.seconds, result.call_times.summary(),
                                  result.picture_checksum, relay.notices()) + "\n");
  if (options.contrast_sweep && relay.notices().empty() && !stop_requested()) {
    write_text(stdout, sweep_end_line(options.port) + "\n");
  }
  const int status = !relay.notices().empty() ? kExitRuntime
                     : terminated_by_signal() ? exit_status::kTerminated
                     : stop_requested()       ? exit_status::kInterrupted
                                              : exit_status::kSuccess;
  summary_printed();
  return status;
}

int run(const std::vector<std::string>& args) {
  const ParsedCommandLine parsed = parse_command_line(args);
  if (!parsed.ok()) return fail(kExitUsage, parsed.error);
  const Options& options = parsed.options;
  if (options.help || options.version || options.list_patterns) {
    write_text(stdout, options.help ? help_text() : options.version ? version_text() : pattern_list_text());
    return exit_status::kSuccess;
  }

  std::string error;
  std::string ansi_port;
  if (!options.port.empty() && !ansi_port_name(options.port, ansi_port, error)) return fail(kExitUsage, error);
  // Every picture is converted before the port is opened: a bad file anywhere sends nothing.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return fail(kExitRuntime, "cannot initialise COM");
  Sequence sequence;
  if (!prepare_sources(options, sequence.sources, error) || !count_frames(sequence, options, error)) {
    return fail(kExitUsage, error);
  }

  host::Entries driver;
  if (!load_driver(options.dll_path, driver, error)) return fail(kExitUsage, error);
  write_text(stdout, "driver: " + driver_name(driver) + "\n");
  driver.init();

  if (const auto warning = font_warning(sequence.sources, options)) write_text(stderr, "morquill-send: " + *warning + "\n");
  if (options.show || options.dry_run) {
    for (const Source& source : sequence.sources) {
      write_text(stdout, describe(source, options) + "\n");
      if (options.show) {
        for (const Still& still : source.stills) write_text(stdout, picture_text(still.pixels));
      }
    }
  }
  if (options.dry_run) {
    write_text(stdout, dry_run_line(sequence, options) + "\n");
    driver.clean_up();
    return exit_status::kSuccess;
  }
  return send_to_port(driver, ansi_port, options, sequence);
}

}  // namespace
}  // namespace morquill

int wmain(int argc, wchar_t** argv) {
  // A double-click gives no arguments and a window that would close at once.
  if (argc == 1 && morquill::in_a_console_of_its_own()) return morquill::explain_command_line_program();
  morquill::load_system_dlls_from_system32();
  morquill::make_stop_event();
  // Every input is bounded before memory is taken for it; should a run still
  // need more than a 32-bit process has, it ends with one line, not a crash.
  try {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(morquill::narrow(argv[i]));
    return morquill::run(args);
  } catch (const std::bad_alloc&) {
    std::fputs("morquill-send: out of memory: the pictures need more than this program can have\n", stderr);
    return morquill::exit_status::kUnusable;
  }
}
