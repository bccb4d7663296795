// Starts, bounds and ends the processes of an end-to-end case.
#include "programs.h"

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morquill::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kWorkPrefix[] = "e2e.";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string seconds_text(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

// Reads whatever the pipe holds now; false once it is at its end.
bool drain(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || x.starts_with(name);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// line.sh returns within a few seconds or has failed.
RunLimits short_run() {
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

std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + fs::absolute(path).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

WorkFolder::WorkFolder() {
  fs::create_directories(wine_dir());
  std::string pattern = (wine_dir() / (std::string(kWorkPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a work folder in " + wine_dir().string() + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

WorkFolder::~WorkFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void WorkFolder::remove_stale() {
  std::error_code ignored;
  if (!fs::is_directory(wine_dir())) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(wine_dir(), ignored)) {
    if (entry.path().filename().string().starts_with(kWorkPrefix)) fs::remove_all(entry.path(), ignored);
  }
}

Exit run(const std::vector<std::string>& args, const fs::path& cwd, const std::vector<std::string>& extra_env,
         const RunLimits& limits, const StopWhenReady& stop, const Input& input) {
  Exit exit;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    exit.killed = std::string("cannot make a pipe: ") + std::strerror(errno);
    return exit;
  }
  // A pipe's writer is a cat of the file, so that the program reads at its own pace.
  int in_pipe[2] = {-1, -1};
  pid_t feeder = -1;
  if (input.through_pipe) {
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
      exit.killed = std::string("cannot make a pipe: ") + std::strerror(errno);
      return exit;
    }
    posix_spawn_file_actions_t cat_actions;
    posix_spawn_file_actions_init(&cat_actions);
    posix_spawn_file_actions_adddup2(&cat_actions, in_pipe[1], STDOUT_FILENO);
    std::string cat = "cat";
    std::string file = input.file.string();
    char* cat_argv[] = {cat.data(), file.data(), nullptr};
    const int started = ::posix_spawnp(&feeder, "cat", &cat_actions, nullptr, cat_argv, environ);
    posix_spawn_file_actions_destroy(&cat_actions);
    ::close(in_pipe[1]);
    if (started != 0) {
      ::close(in_pipe[0]);
      exit.killed = std::string("cannot start cat: ") + std::strerror(started);
      return exit;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input.through_pipe) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  } else {
    const std::string stdin_path = input.file.empty() ? "/dev/null" : input.file.string();
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdin_path.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // A group of its own, so that a kill reaches whatever the program started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<std::string> argv_strings = args;
  std::vector<std::string> env_strings = environment_with(extra_env);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);
  pid_t pid = -1;
  const auto start = Clock::now();
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  // What the program did not read is of no use once it has ended (or did not start).
  const auto end_feeder = [feeder] {
    if (feeder < 0) return;
    ::kill(feeder, SIGKILL);
    ::waitpid(feeder, nullptr, 0);
  };
  if (spawned != 0) {
    end_feeder();
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    exit.killed = "cannot start " + args[0] + ": " + std::strerror(spawned);
    return exit;
  }
  ::fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);

  std::uint64_t last_progress = limits.progress ? limits.progress() : 0;
  auto last_move = Clock::now();
  bool stop_sent = stop.signal == 0;
  int status = 0;
  for (;;) {
    pollfd pipes[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    ::poll(pipes, 2, 5);
    drain(out_pipe[0], exit.out);
    drain(err_pipe[0], exit.err);
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // To the program itself, as a shell's Ctrl+C or kill reaches it; run.sh execs Wine, so its pid is the program's.
    if (!stop_sent && (stop.after_s > 0 ? seconds_since(start) >= stop.after_s : fs::exists(stop.ready_file))) {
      ::kill(pid, stop.signal);
      stop_sent = true;
    }
    if (exit.killed.empty()) {
      if (seconds_since(start) > limits.limit_s) {
        exit.killed = "still running after " + seconds_text(limits.limit_s) + ", so killed";
      } else if (limits.progress) {
        const std::uint64_t now = limits.progress();
        if (now != last_progress) {
          last_progress = now;
          last_move = Clock::now();
        } else if (seconds_since(last_move) > limits.stall_s) {
          exit.killed =
              "still running, but nothing reached the far end for " + seconds_text(limits.stall_s) + ", so killed";
        }
      }
      if (!exit.killed.empty()) ::kill(-pid, SIGKILL);
    }
  }
  end_feeder();
  // Whatever the program left in the pipes; a Wine server it started may hold
  // them open for seconds more, so the end of the pipe is not awaited.
  drain(out_pipe[0], exit.out);
  drain(err_pipe[0], exit.err);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  exit.seconds = seconds_since(start);
  exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
  if (!started_) return;
  line_script("stop");
}

fs::path Line::display_tty() const { return wine_dir() / ("tty" + std::to_string(kDisplayLine)); }

std::string describe(const std::string& name, const Exit& exit) {
  std::string text = name;
  if (!exit.killed.empty()) {
    text += ": " + exit.killed;
  } else {
    text += " ended with status " + std::to_string(exit.status);
  }
  std::string err = exit.err;
  std::erase(err, '\r');
  if (!err.empty()) text += "; its stderr:\n" + err;
  return text;
}

}  // namespace morquill::e2e
