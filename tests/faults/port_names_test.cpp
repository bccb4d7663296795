// Port names as users type them into the host, each through a freshly loaded
// driver and the real CreateFileA: what the user is told, and where frames go.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fault_support.h"
#include "pipe_server.h"

namespace morquill::test {
namespace {

// What the name turns out to be, which decides where frames must end up.
enum class Target {
  kNothing,    // nothing opens: every frame fails, with one write notice
  kLine,       // the serial line: frames come out of the peer
  kPipe,       // a named pipe that this test reads
  kDiskFile,   // refused: the file keeps its content
  kNulDevice,  // opens, but is no serial device: frames vanish without complaint
};

// How the driver must pass the name to CreateFileA.
enum class Naming { kAsGiven, kPrefixed, kGivenOrPrefixed };

struct NameCase {
  std::string label;  // shows in failure messages instead of a 4 KB name
  std::string name;
  Naming naming;
  Target target;
  std::vector<std::wstring> open_notices;  // exact, in order
};

constexpr int kFramesPerCase = 2;
const std::string kDiskFileContent = "keep me: not a display";

// Every comm call fails on a handle that is no serial port; SetupComm's failure
// is reported as the device block's, and GetCommState is then not called.
const std::vector<std::wstring> kNotASerialPort = {
    kGetCommStateFailed, kSetCommStateFailed, kGetTimeoutsFailed, kSetTimeoutsFailed};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string temp_dir() {
  char dir[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, dir);
  std::string s(dir, n);
  if (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

std::string make_disk_file() {
  char path[MAX_PATH];
  GetTempFileNameA(temp_dir().c_str(), "mqf", 0, path);
  const HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(f, kDiskFileContent.data(), static_cast<DWORD>(kDiskFileContent.size()), &n, nullptr);
  CloseHandle(f);
  return path;
}

std::string file_content(const std::string& path) {
  const HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "<cannot open>";
  char buffer[4096];
  DWORD n = 0;
  ReadFile(f, buffer, sizeof buffer, &n, nullptr);
  CloseHandle(f);
  return std::string(buffer, n);
}

// A name relative to nowhere ends up in the current folder, so that is where a stray file would appear.
std::set<std::string> current_folder() {
  std::set<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE h = FindFirstFileA(".\\*", &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    names.insert(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return names;
}

// The rows; those of Target::kLine need the virtual line and are skipped without it.
std::vector<NameCase> name_cases(const std::string& port, const std::string& disk_file,
                                 const std::string& pipe) {
  std::string com_digits = "COM";
  for (int i = 0; com_digits.size() < 4096; ++i) com_digits += static_cast<char>('0' + (i + 1) % 10);
  std::vector<NameCase> cases = {
      {"empty", "", Naming::kAsGiven, Target::kNothing, {kCreateFileFailed}},
      {"COM0", "COM0", Naming::kPrefixed, Target::kNothing, {kCreateFileFailed}},
      {"COM256", "COM256", Naming::kPrefixed, Target::kNothing, {kCreateFileFailed}},
      // A typo names a file in the current folder that must not come into being.
      {"COMX", "COMX", Naming::kAsGiven, Target::kNothing, {kCreateFileFailed}},
      {"4096 x 'A'", std::string(4096, 'A'), Naming::kAsGiven, Target::kNothing, {kCreateFileFailed}},
      {"'COM' + 4093 digits", com_digits, Naming::kGivenOrPrefixed, Target::kNothing,
       {kCreateFileFailed}},
      {"C:\\windows", "C:\\windows", Naming::kAsGiven, Target::kNothing, {kCreateFileFailed}},
      {"the temp folder", temp_dir(), Naming::kAsGiven, Target::kNothing, {kCreateFileFailed}},
      {"a disk file", disk_file, Naming::kAsGiven, Target::kDiskFile, {kCreateFileFailed}},
      {"NUL", "NUL", Naming::kAsGiven, Target::kNulDevice, kNotASerialPort},
      {"a named pipe", pipe, Naming::kAsGiven, Target::kPipe, kNotASerialPort},
  };
  if (!port.empty()) {
    const std::vector<NameCase> line_cases = {
        {port, port, Naming::kPrefixed, Target::kLine, {}},
        {lower(port), lower(port), Naming::kPrefixed, Target::kLine, {}},
        {"\\\\.\\" + port, "\\\\.\\" + port, Naming::kAsGiven, Target::kLine, {}},
        // The colon of "COM1:" is no part of a device name Windows knows for COM10 and above.
        {port + ":", port + ":", Naming::kAsGiven, Target::kNothing, {kCreateFileFailed}},
    };
    cases.insert(cases.end(), line_cases.begin(), line_cases.end());
  }
  return cases;
}

// Removes the disk file of its row however the test ends.
struct DeleteOnExit {
  std::string path;
  ~DeleteOnExit() { DeleteFileA(path.c_str()); }
};

TEST(PortNames, EachNameGivesItsNoticesAndFramesGoWhereTheyBelong) {
  const std::string port = test_port();
  const bool line = !port.empty() && !test_peer().empty();
  PeerPort peer;
  if (line) {
    ASSERT_TRUE(peer.open(test_peer())) << "cannot open the peer " << test_peer();
  }
  const DeleteOnExit disk_file{make_disk_file()};
  const std::string pipe_name = PipeServer::unique_name();

  for (const NameCase& c : name_cases(line ? port : "", disk_file.path, pipe_name)) {
    SCOPED_TRACE("port name " + c.label);
    // Printed first, so that a crash shows which name caused it.
    std::printf("figure: port name %-22s", c.label.c_str());
    std::fflush(stdout);
    SpiedDriver driver;
    const std::string why = driver.load();
    ASSERT_TRUE(why.empty()) << why;
    std::optional<PipeServer> pipe;
    if (c.target == Target::kPipe) {
      pipe.emplace(pipe_name);
      ASSERT_TRUE(pipe->created()) << "CreateNamedPipeA, error " << GetLastError();
    }
    if (line) peer.drain(20);
    const std::set<std::string> folder_before = current_folder();

    driver->open(c.name.c_str());
    ASSERT_EQ(spy().create_file.size(), 1u) << "one open, one CreateFileA";
    const std::string opened = spy().create_file[0].name;
    const bool as_given = opened == c.name;
    const bool prefixed = opened == "\\\\.\\" + c.name;
    switch (c.naming) {
      case Naming::kAsGiven: EXPECT_TRUE(as_given) << "opened " << opened.substr(0, 80); break;
      case Naming::kPrefixed: EXPECT_TRUE(prefixed) << "opened " << opened.substr(0, 80); break;
      case Naming::kGivenOrPrefixed:
        EXPECT_TRUE(as_given || prefixed) << "the name was cut: " << opened.size() << " chars";
        break;
    }
    EXPECT_TRUE(notices_are(c.open_notices)) << "from the open";
    const std::string open_notices = describe(notice_texts());

    spy().notices.clear();
    Bytes expected;
    for (int i = 0; i < kFramesPerCase; ++i) {
      const Bytes pixels = random_block(static_cast<std::uint32_t>(100 + i));
      driver->send(pixels.data());
      const Bytes frame = reference_frame(pixels);
      expected.insert(expected.end(), frame.begin(), frame.end());
    }
    ASSERT_EQ(spy().writes.size(), static_cast<std::size_t>(kFramesPerCase));
    const bool fails = c.target == Target::kNothing || c.target == Target::kDiskFile;
    EXPECT_TRUE(notices_are(fails ? std::vector<std::wstring>{kWriteFailed}
                                  : std::vector<std::wstring>{}))
        << "from " << kFramesPerCase << " frames";
    for (const WriteCall& w : spy().writes) {
      EXPECT_EQ(w.result && w.written == kOracleFrameBytes, !fails) << "a frame's write";
    }
    const char* frames_went = "";
    switch (c.target) {
      case Target::kLine:
        EXPECT_TRUE(same_bytes(peer.read(expected.size()), expected)) << "at the peer";
        frames_went = "frames at the peer";
        break;
      case Target::kPipe:
        EXPECT_TRUE(pipe->client_connected()) << "the driver did not open the pipe";
        EXPECT_TRUE(same_bytes(pipe->read(expected.size()), expected)) << "at the pipe's reader";
        frames_went = "frames at the pipe's reader";
        break;
      case Target::kDiskFile:
        EXPECT_EQ(file_content(disk_file.path), kDiskFileContent) << "the file was written to";
        EXPECT_EQ(spy().closed, std::vector<HANDLE>{spy().create_file[0].result})
            << "the refused file must be closed at once";
        frames_went = "file refused, its content unchanged";
        break;
      case Target::kNothing:
      case Target::kNulDevice:
        if (line) {
          EXPECT_TRUE(peer.drain(20).empty()) << "frames reached the line";
        }
        frames_went = c.target == Target::kNothing ? "frames fail" : "frames accepted and lost";
        break;
    }
    for (const std::string& name : current_folder()) {
      if (folder_before.count(name) != 0) continue;
      ADD_FAILURE() << "the file " << name.substr(0, 80) << " appeared in the current folder";
      DeleteFileA(name.c_str());
    }
    std::printf(" opened as %s%s, notices %s, then %s\n",
                opened.empty() ? "\"\"" : opened.substr(0, 16).c_str(),
                opened.size() > 16 ? "..." : "", open_notices.c_str(), frames_went);
  }
  if (!line) {
    GTEST_SKIP() << "the rows that open the line's own port were left out: set MORQUILL_TEST_PORT "
                    "and MORQUILL_TEST_PEER to the two COM names of a null-modem pair";
  }
}

}  // namespace
}  // namespace morquill::test
