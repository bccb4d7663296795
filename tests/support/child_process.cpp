// Starts, watches and ends the native tests' child processes with posix_spawn.
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Turns a Command into file actions and attributes for posix_spawnp, then follows the child
// through its pid, the parent's pipe ends and a stored exit status. Waiting is a loop that
// alternates between emptying the output pipes and a non-blocking waitpid, so captured text grows
// while the child runs. The stored status marks the child as reaped: once it is set, no more
// signals are sent, because the kernel may give the pid to another process. Writing to stdin also
// empties the output pipes, so that neither side blocks on the other.
extern char** environ;

namespace morquill::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The compared name keeps its "=", so HOME=/nowhere replaces HOME=/root but leaves HOMEDIR=/x
// alone.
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

// The pointers lead into `strings`, which must stay alive and unchanged until the spawn call
// returns; the closing null ends the array as exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Appends whatever the pipe holds now; false once it is at its end.
bool drain(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An empty pipe with a writer left gives EAGAIN and so true; end of file and other errors give
    // false. This needs a non-blocking descriptor, or the last read would hang.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Sets up `target` (0, 1 or 2) of the child; a pipe's far end goes in `child_end`, ours in `our_end`.
bool plan_stream(const Stream& stream, int target, posix_spawn_file_actions_t& actions, int& child_end, int& our_end,
                 std::string& error) {
  switch (stream.kind) {
    case Stream::Kind::kInherit:
      return true;
    case Stream::Kind::kNull:
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
      return true;
    case Stream::Kind::kFile:
      posix_spawn_file_actions_addopen(&actions, target, stream.file.c_str(),
                                       target == STDIN_FILENO ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
      return true;
    case Stream::Kind::kFd:
      posix_spawn_file_actions_adddup2(&actions, stream.fd, target);
      return true;
    case Stream::Kind::kPipe: {
      int ends[2];
      // Close-on-exec keeps our end out of the child. Otherwise a child would hold the write end
      // of its own stdin and never see end of file. The dup2 action below gives it a copy without
      // that flag.
      if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
      }
      const bool child_reads = target == STDIN_FILENO;
      child_end = ends[child_reads ? 0 : 1];
      our_end = ends[child_reads ? 1 : 0];
      ::fcntl(our_end, F_SETFL, O_NONBLOCK);
      posix_spawn_file_actions_adddup2(&actions, child_end, target);
      return true;
    }
  }
  return false;
}

}  // namespace

bool ExitStatus::exited() const { return WIFEXITED(wait_status); }
int ExitStatus::code() const { return exited() ? WEXITSTATUS(wait_status) : -1; }
int ExitStatus::signal() const { return WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0; }

ChildProcess::ChildProcess(const Command& command) : own_group_(command.own_group) {
  if (command.argv.empty()) {
    error_ = "no program to start";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int child_ends[3] = {-1, -1, -1};
  int* our_ends[3] = {&in_pipe_, &out_pipe_, &err_pipe_};
  const Stream* streams[3] = {&command.in, &command.out, &command.err};
  bool planned = true;
  for (int target = 0; target < 3 && planned; ++target) {
    planned = plan_stream(*streams[target], target, actions, child_ends[target], *our_ends[target], error_);
  }
  // File actions run in the order they were added, so relative stream files are opened from our
  // folder before the child changes to its own.
  if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group_) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered as the child's pid, which is what lets kill() address it
    // as -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  if (planned) {
    std::vector<std::string> argv_strings = command.argv;
    std::vector<std::string> env_strings = environment_with(command.env);
    std::vector<char*> argv = pointers(argv_strings);
    std::vector<char*> envp = pointers(env_strings);
    const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    // posix_spawnp returns the error number itself instead of setting errno.
    if (spawned != 0) {
      pid_ = -1;
      error_ = "cannot start " + command.argv[0] + ": " + std::strerror(spawned);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Our copies of the child's ends must go: while we held a write end, its output pipe would never
  // reach end of file, and while we held the read end, writing to a dead child would not fail.
  for (int& fd : child_ends) close_fd(fd);
  if (pid_ <= 0) {
    close_fd(in_pipe_);
    close_fd(out_pipe_);
    close_fd(err_pipe_);
  }
}

ChildProcess::~ChildProcess() {
  if (started() && !status_) {
    kill();
    reap(true);
  }
  close_fd(in_pipe_);
  close_fd(out_pipe_);
  close_fd(err_pipe_);
}

void ChildProcess::signal(int signal_number) const {
  if (started() && !status_) ::kill(pid_, signal_number);
}

void ChildProcess::kill() const {
  if (!started() || status_) return;
  if (own_group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

// WUNTRACED makes waitpid report a stop as well as an end. A stop does not reap the child, so its
// exit status can still be collected later.
bool ChildProcess::wait_stopped() const {
  int status = 0;
  return started() && ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
}

// waitpid hands out an ending only once, so the status is kept and later calls answer from it.
// False means still running, when not blocking, or a failed waitpid.
bool ChildProcess::reap(bool block) {
  if (status_) return true;
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done != pid_) return false;
  status_ = ExitStatus{status};
  return true;
}

void ChildProcess::read_pipes(int wait_ms) {
  pollfd pipes[2] = {{out_pipe_, POLLIN, 0}, {err_pipe_, POLLIN, 0}};
  if (out_pipe_ >= 0 || err_pipe_ >= 0) {
    ::poll(pipes, 2, wait_ms);  // a negative fd is passed over
  } else if (wait_ms > 0) {
    // With nothing captured there is nothing to poll, and the sleep keeps wait_for() from
    // spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  }
  if (out_pipe_ >= 0) drain(out_pipe_, out_text_);
  if (err_pipe_ >= 0) drain(err_pipe_, err_text_);
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds limit,
                                                 const std::function<void()>& each_turn) {
  if (!started()) return std::nullopt;
  const auto until = Clock::now() + limit;
  for (;;) {
    read_pipes(0);
    // Reaping comes before the deadline check, so a limit of 0 still reports a child that has
    // already ended, and returns without running each_turn if it has not.
    if (reap(false)) break;
    if (Clock::now() >= until) return std::nullopt;
    if (each_turn) each_turn();
    read_pipes(2);
  }
  // Whatever it left in the pipes; a server it started may hold them open for
  // seconds more (Wine's), so their end is not awaited.
  read_pipes(0);
  return status_;
}

ExitStatus ChildProcess::wait() {
  // 127 is the code a shell gives for a command it cannot find; here it stands for any failed
  // start.
  if (!started()) return ExitStatus{W_EXITCODE(127, 0)};
  while (!wait_for(std::chrono::hours(1))) {
  }
  return *status_;
}

bool ChildProcess::write_stdin(const std::string& bytes) {
  // A child that has closed its stdin makes a write raise SIGPIPE, which
  // would end the test program: it is held back on this thread and taken
  // away, and the write fails with EPIPE instead.
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  std::size_t written = 0;
  bool broken = false;
  while (in_pipe_ >= 0 && written < bytes.size() && !broken) {
    const ssize_t n = ::write(in_pipe_, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      read_pipes(2);  // the child may be waiting for us to read before it reads on
    } else if (!(n < 0 && errno == EINTR)) {
      broken = true;
    }
  }
  const timespec no_wait{0, 0};
  // The pending SIGPIPE must be taken before the old mask returns, or it would be delivered at
  // that moment.
  while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written == bytes.size();
}

void ChildProcess::close_stdin() { close_fd(in_pipe_); }

std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  // With "/usr/bin:/bin" (13 characters), `from` goes 0, 9, 14 and the loop ends. The <= also
  // tries an empty last entry, which means the current folder.
  for (std::size_t from = 0; from <= dirs.size();) {
    const std::size_t to = std::min(dirs.find(':', from), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(from, to - from)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return std::nullopt;
}

}  // namespace morquill::test
