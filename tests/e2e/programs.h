// The processes and files of an end-to-end case: this tree's folder for Wine,
// the line's relay, and programs started under Wine and bounded in time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "temp_files.h"

namespace morquill::e2e {

// The line of these tests (cmake/wine/ports.cmake): COM18 for the sender, the
// pty link tty19 for the far end. Never the Windows tree's lines: this tree has its own prefix.
inline constexpr int kSenderLine = MORQUILL_E2E_PORT;
inline constexpr int kDisplayLine = MORQUILL_E2E_PEER;

// Where this tree keeps its Wine prefix, line links and work folders.
std::filesystem::path wine_dir();
// The Windows tree's programs (empty when this tree was configured without it).
std::filesystem::path win_bin();
std::filesystem::path source_dir();

// Wine shows the Linux root as drive Z:.
std::string windows_path(const std::filesystem::path& path);

// A fresh folder under wine_dir(), removed with everything in it when this ends.
class WorkFolder : public test::TempDir {
 public:
  WorkFolder();
  // Only one case uses the line at a time (ctest's resource lock), so any
  // work folder present is a killed run's.
  static void remove_stale();
};

struct Exit {
  int status = -1;        // the exit status, or 128 + signal
  std::string killed;     // why it did not start or was killed; empty if it ran and ended by itself
  std::string out, err;   // its stdout and stderr
  double seconds = 0;
};

struct RunLimits {
  double limit_s = 60;
  // Called every few milliseconds while the program runs: a count that has not
  // moved for stall_s ends the run (e.g. the bytes the far end has read).
  std::function<std::uint64_t()> progress;
  double stall_s = 30;
};

// A stop signal for the program once a file exists (its --ready-file) or,
// with after_s > 0, that many seconds after its start; sent once, none when `signal` is 0.
struct StopWhenReady {
  std::filesystem::path ready_file;
  int signal = 0;
  double after_s = 0;
};

// The program's standard input: /dev/null when `file` is empty, else the
// file, or with through_pipe its bytes through a pipe (which has no size to ask for).
struct Input {
  std::filesystem::path file;
  bool through_pipe = false;
};

// Runs `args` (a program and its arguments, PATH searched) in `cwd` with
// `extra_env` added, stdin from `input`, and waits for it within `limits`,
// killing its whole process group when they are broken.
Exit run(const std::vector<std::string>& args, const std::filesystem::path& cwd,
         const std::vector<std::string>& extra_env, const RunLimits& limits, const StopWhenReady& stop = {},
         const Input& input = {});

// A Windows program of win_bin() under Wine, in this tree's prefix.
Exit run_under_wine(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, const std::vector<std::string>& extra_env,
                    const RunLimits& limits, const StopWhenReady& stop = {}, const Input& input = {});

// The socat relay between COM18 and tty19 (cmake/wine/line.sh), up while this lives.
class Line {
 public:
  Line() = default;
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  bool start(std::string& error);
  std::filesystem::path display_tty() const;

 private:
  bool started_ = false;
};

// One line for a failure message: the status, why it was killed, its stderr.
std::string describe(const std::string& name, const Exit& exit);

}  // namespace morquill::e2e
