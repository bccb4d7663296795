// The one way the native tests start a program: its command line, where its
// standard streams go, its folder and environment; then a wait bounded in
// time, a kill, and its exit status. A child still running when its object
// goes is killed and reaped, so no test leaves one behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morquill::test {

// Where one of the child's standard streams goes.
struct Stream {
  enum class Kind { kInherit, kNull, kFile, kFd, kPipe };
  Kind kind = Kind::kNull;
  std::filesystem::path file{};  // kFile: read (stdin) or written afresh (stdout, stderr)
  int fd = -1;                   // kFd: an open descriptor of ours (a pty's device end, a pipe's end), stays ours

  static Stream inherit() { return {Kind::kInherit, {}, -1}; }
  static Stream null() { return {Kind::kNull, {}, -1}; }
  static Stream to_file(std::filesystem::path path) { return {Kind::kFile, std::move(path), -1}; }
  static Stream from_file(std::filesystem::path path) { return {Kind::kFile, std::move(path), -1}; }
  static Stream descriptor(int open_fd) { return {Kind::kFd, {}, open_fd}; }
  // stdin: a pipe the test writes through write_stdin(); stdout and stderr:
  // captured, in out() and err().
  static Stream pipe() { return {Kind::kPipe, {}, -1}; }
};

struct Command {
  std::vector<std::string> argv{};  // the program (PATH searched) and its arguments
  Stream in = Stream::null();
  Stream out = Stream::inherit();
  Stream err = Stream::inherit();
  std::filesystem::path cwd{};     // empty: ours
  std::vector<std::string> env{};  // NAME=VALUE, added to ours or replacing ours of that NAME
  // A process group of its own, so that kill() reaches whatever it starts
  // (a shell script's programs, Wine's).
  bool own_group = false;
};

// How a child ended. A program that exits with 143 and one that SIGTERM
// killed are told apart, though a shell shows both as 143.
struct ExitStatus {
  int wait_status = 0;

  bool exited() const;
  int code() const;    // the exit code, or -1 when a signal ended it
  int signal() const;  // the signal that ended it, or 0
  int shell_code() const { return exited() ? code() : 128 + signal(); }
};

// The exit code of a wait that may have run out of time: -1 for none.
inline int exit_code(const std::optional<ExitStatus>& status) { return status ? status->code() : -1; }

class ChildProcess {
 public:
  explicit ChildProcess(const Command& command);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Why it did not start; empty when it did.
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // To the program itself, as a shell's Ctrl+C or kill reaches it.
  void signal(int signal_number) const;
  // SIGKILL to it, and to its group when it has one; wait() then reports it.
  void kill() const;
  // After SIGSTOP: returns once the child has really stopped.
  bool wait_stopped() const;

  // The exit status, or nothing if it still runs after `limit`. `each_turn`
  // runs every few milliseconds meanwhile (to drain a pty the child writes
  // to, to watch its progress); captured output is read all the while, so a
  // full pipe never holds the child up.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit, const std::function<void()>& each_turn = {});
  // Unbounded, for programs that end by themselves.
  ExitStatus wait();
  // Whether it has ended, without waiting.
  std::optional<ExitStatus> poll() { return wait_for(std::chrono::milliseconds(0)); }

  // What the child wrote to a captured stdout or stderr so far.
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }
  // Writes to a piped stdin; close_stdin() gives the child its end of file.
  bool write_stdin(const std::string& bytes);
  void close_stdin();

 private:
  bool reap(bool block);
  void read_pipes(int wait_ms);

  pid_t pid_ = -1;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
  std::string error_;
  int in_pipe_ = -1, out_pipe_ = -1, err_pipe_ = -1;  // our ends
  std::string out_text_, err_text_;
};

// The program's path on PATH, or nothing when it is not installed.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace morquill::test
