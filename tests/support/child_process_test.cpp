// The native tests' one process starter: streams, environment, folder, the
// bounded wait, the kill, and exit statuses told apart from signals.
#include "child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "temp_files.h"

namespace morquill::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Command shell(const std::string& script) { return {.argv = {"sh", "-c", script}}; }

TEST(ChildProcess, GivesAndTakesItsStreamsInItsFolderAndEnvironment) {
  TempDir dir;
  Command command = shell("printf '%s|' \"$GREETING\" \"$HOME\"; cat; pwd >&2; head -c 1000000 /dev/zero >&2");
  command.in = Stream::pipe();
  command.out = Stream::pipe();
  command.err = Stream::pipe();
  command.cwd = dir.path();
  command.env = {"GREETING=hello", "HOME=/nowhere"};  // one added, one of ours replaced
  ChildProcess child(command);
  ASSERT_TRUE(child.started()) << child.error();
  ASSERT_TRUE(child.write_stdin("from stdin"));
  child.close_stdin();
  // A megabyte is more than a pipe holds: the wait must read while it waits.
  const std::optional<ExitStatus> status = child.wait_for(10s);
  ASSERT_TRUE(status) << "still running; a full pipe holds it up";
  EXPECT_EQ(status->code(), 0);
  EXPECT_EQ(child.out(), "hello|/nowhere|from stdin");
  const std::string pwd = fs::canonical(dir.path()).string() + "\n";
  ASSERT_EQ(child.err().size(), pwd.size() + 1000000);
  EXPECT_EQ(child.err().substr(0, pwd.size()), pwd);
}

TEST(ChildProcess, WritesToFilesAndDescriptors) {
  TempDir dir;
  { std::ofstream(dir / "in") << "given"; }
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Command command = shell("cat; echo oops >&2");
  command.in = Stream::from_file(dir / "in");
  command.out = Stream::descriptor(::fileno(out));
  command.err = Stream::to_file(dir / "err");
  ChildProcess child(command);
  EXPECT_EQ(child.wait().code(), 0);
  std::rewind(out);
  char text[16] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text - 1, out), 5U);
  EXPECT_STREQ(text, "given");
  EXPECT_EQ(read_file(dir / "err"), "oops\n");
  std::fclose(out);
}

// A child that stops reading (one that fails early) fails the write, not the test program.
TEST(ChildProcess, WritingToAChildThatClosedItsStdinFails) {
  Command command = shell("exec 0<&-; sleep 0.2");
  command.in = Stream::pipe();
  ChildProcess child(command);
  ASSERT_TRUE(child.started()) << child.error();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(child.write_stdin(std::string(1000, 'x')));
  EXPECT_EQ(exit_code(child.wait_for(5s)), 0);
}

// A tool that exits with 143 after SIGTERM and one that SIGTERM killed look
// alike in a shell; the tests of stop signals must tell them apart.
TEST(ChildProcess, ExitCodesAndSignalsAreToldApart) {
  const struct {
    const char* script;
    int code, signal, shell_code;
  } kCases[] = {
      {"exit 0", 0, 0, 0},
      {"exit 3", 3, 0, 3},
      {"exit 143", 143, 0, 143},
      {"kill -TERM $$", -1, SIGTERM, 143},
      {"kill -KILL $$", -1, SIGKILL, 137},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    ChildProcess child(shell(c.script));
    const ExitStatus status = child.wait();
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.signal(), c.signal);
    EXPECT_EQ(status.shell_code(), c.shell_code);
    EXPECT_EQ(status.exited(), c.signal == 0);
  }
}

TEST(ChildProcess, AWaitThatRunsOutLeavesItRunningUntilKilled) {
  ChildProcess child({.argv = {"sleep", "30"}});
  ASSERT_TRUE(child.started()) << child.error();
  int turns = 0;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.wait_for(100ms, [&] { ++turns; }));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_GT(turns, 0) << "each_turn never ran";
  EXPECT_FALSE(child.poll());
  child.kill();
  const std::optional<ExitStatus> status = child.wait_for(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal(), SIGKILL);
}

bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  return !(stat >> pid_field >> name >> state) || state == "Z";
}

// A script's own programs (Wine under run.sh) go with it when it is killed or
// when its object goes, so a failed test leaves nothing running.
TEST(ChildProcess, AGroupOfItsOwnIsKilledWhole) {
  Command command = shell("sleep 30 & echo $!; wait");
  command.out = Stream::pipe();
  command.own_group = true;
  pid_t grandchild = 0;
  {
    ChildProcess child(command);
    ASSERT_TRUE(child.started()) << child.error();
    child.wait_for(5s, [&] {
      if (grandchild == 0 && child.out().ends_with("\n")) grandchild = std::stoi(child.out());
      if (grandchild != 0) child.kill();
    });
    ASSERT_GT(grandchild, 0) << "the script never said its child's pid";
  }
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!gone(grandchild) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone(grandchild)) << "the script's sleep outlived it";
}

TEST(ChildProcess, AProgramThatIsNotThereSaysSo) {
  ChildProcess child({.argv = {"morquill-no-such-program"}});
  EXPECT_FALSE(child.started());
  EXPECT_NE(child.error().find("cannot start morquill-no-such-program"), std::string::npos) << child.error();
  EXPECT_FALSE(child.wait_for(10ms));
  EXPECT_FALSE(find_program("morquill-no-such-program"));
  EXPECT_TRUE(find_program("sh"));
}

}  // namespace
}  // namespace morquill::test
