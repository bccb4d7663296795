// Starts, bounds and ends the processes of an end-to-end case.
#include "programs.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "child_process.h"

namespace morquill::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Shared by the constructor and remove_stale(), which can find a killed run's folders only while
// both use the same prefix.
constexpr char kWorkPrefix[] = "e2e.";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// %g drops trailing zeros, so 20.0 reads "20 s" and 0.5 reads "0.5 s".
std::string seconds_text(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

// line.sh returns within a few seconds or has failed.
RunLimits short_run() {
  // No progress function is set, so the stall check in run() is skipped and only the total time
  // counts.
  RunLimits limits;
  limits.limit_s = 20;
  return limits;
}

std::string wine_dir_variable() { return "MORQUILL_WINE_DIR=" + wine_dir().string(); }

// line.sh ACTION on this case's line.
Exit line_script(const char* action) {
  return run({"sh", (source_dir() / "cmake/wine/line.sh").string(), action, std::to_string(kSenderLine),
              std::to_string(kDisplayLine)},
             wine_dir(), {wine_dir_variable()}, short_run());
}

}  // namespace

fs::path wine_dir() { return MORQUILL_E2E_WINE_DIR; }
fs::path win_bin() { return MORQUILL_WIN_BIN; }
fs::path source_dir() { return MORQUILL_SOURCE_DIR; }

// A relative path is first resolved against the current folder, since the drive letter needs a
// full path after it: /tmp/a/b becomes Z:\tmp\a\b.
std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + fs::absolute(path).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

WorkFolder::WorkFolder() : TempDir(wine_dir(), kWorkPrefix) {}

void WorkFolder::remove_stale() { TempDir::remove_stale(wine_dir(), kWorkPrefix); }

Exit run(const std::vector<std::string>& args, const fs::path& cwd, const std::vector<std::string>& extra_env,
         const RunLimits& limits, const StopWhenReady& stop, const Input& input) {
  // Its status stays -1 on the early returns below, where `killed` holds the reason.
  Exit exit;
  test::Command command{.argv = args, .cwd = cwd, .env = extra_env};
  command.out = test::Stream::pipe();
  command.err = test::Stream::pipe();
  command.own_group = true;  // so that a kill reaches whatever the program started
  // A pipe's writer is a cat of the file, so that the program reads at its own
  // pace; what it has not read when it ends goes with the feeder.
  std::optional<test::ChildProcess> feeder;
  int pipe_ends[2] = {-1, -1};
  if (input.through_pipe) {
    // Close-on-exec keeps stray copies of the ends out of the started programs: a program holding
    // the write end of its own stdin would never see end of file.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
      exit.killed = std::string("cannot make a pipe: ") + std::strerror(errno);
      return exit;
    }
    feeder.emplace(test::Command{.argv = {"cat", input.file.string()}, .out = test::Stream::descriptor(pipe_ends[1])});
    ::close(pipe_ends[1]);
    command.in = test::Stream::descriptor(pipe_ends[0]);
  } else if (!input.file.empty()) {
    command.in = test::Stream::from_file(input.file);
  }
  const auto start = Clock::now();
  test::ChildProcess child(command);
  // The parent's copy must go once the child has its own, or cat would block on a full pipe after
  // the program ended instead of failing to write.
  if (pipe_ends[0] >= 0) ::close(pipe_ends[0]);
  if (feeder && !feeder->started()) {
    exit.killed = feeder->error();
    return exit;
  }
  if (!child.started()) {
    exit.killed = child.error();
    return exit;
  }

  std::uint64_t last_progress = limits.progress ? limits.progress() : 0;
  auto last_move = Clock::now();
  // Signal 0 counts as already sent, so the watch never looks for a ready file.
  bool stop_sent = stop.signal == 0;
  const auto watch = [&] {
    // To the program itself, as a shell's Ctrl+C or kill reaches it; run.sh execs Wine, so its pid is the program's.
    if (!stop_sent && (stop.after_s > 0 ? seconds_since(start) >= stop.after_s : fs::exists(stop.ready_file))) {
      child.signal(stop.signal);
      stop_sent = true;
    }
    // The first reason stands and the kill is not repeated while the child is still ending.
    if (!exit.killed.empty()) return;
    if (seconds_since(start) > limits.limit_s) {
      exit.killed = "still running after " + seconds_text(limits.limit_s) + ", so killed";
    } else if (limits.progress) {
      // Any change of the count restarts the stall clock. With stall_s 30 and a count that last
      // moved at 12 s, the run is killed soon after 42 s, even if limit_s is 60.
      const std::uint64_t now = limits.progress();
      if (now != last_progress) {
        last_progress = now;
        last_move = Clock::now();
      } else if (seconds_since(last_move) > limits.stall_s) {
        exit.killed =
            "still running, but nothing reached the far end for " + seconds_text(limits.stall_s) + ", so killed";
      }
    }
    if (!exit.killed.empty()) child.kill();
  };
  // The 24 hours are only an outer ceiling; the watch applies the real limits while this waits.
  const test::ExitStatus status = *child.wait_for(std::chrono::hours(24), watch);
  exit.out = child.out();
  exit.err = child.err();
  exit.seconds = seconds_since(start);
  // A killed run gets a status here too, so callers have to look at `killed` as well, as
  // Line::start() does.
  exit.status = status.shell_code();
  return exit;
}

Exit run_under_wine(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                    const std::vector<std::string>& extra_env, const RunLimits& limits, const StopWhenReady& stop,
                    const Input& input) {
  std::vector<std::string> command = {"sh", (source_dir() / "cmake/wine/run.sh").string(),
                                      (win_bin() / program).string()};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<std::string> env = extra_env;
  env.push_back(wine_dir_variable());
  return run(command, cwd, env, limits, stop, input);
}

bool Line::start(std::string& error) {
  const Exit exit = line_script("start");
  started_ = true;  // a start that failed half-way still leaves something to stop
  if (exit.status != 0 || !exit.killed.empty()) {
    error = describe("line.sh start", exit);
    return false;
  }
  return true;
}

Line::~Line() {
  // Without a start() there is no relay to stop. The result of the stop is dropped, as a
  // destructor has no way to return it.
  if (!started_) return;
  line_script("stop");
}

fs::path Line::display_tty() const { return wine_dir() / ("tty" + std::to_string(kDisplayLine)); }

std::string describe(const std::string& name, const Exit& exit) {
  std::string text = name;
  if (!exit.killed.empty()) {
    // The reason comes before the status, which after a kill would only reflect the kill.
    text += ": " + exit.killed;
  } else {
    text += " ended with status " + std::to_string(exit.status);
  }
  std::string err = exit.err;
  // Windows programs usually end lines with CR LF; without the CR the text prints cleanly in a
  // Linux test log.
  std::erase(err, '\r');
  if (!err.empty()) text += "; its stderr:\n" + err;
  return text;
}

}  // namespace morquill::e2e
