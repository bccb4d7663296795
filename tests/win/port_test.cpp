// The driver's serial port as Windows sees it: the exact calls it makes, what
// it does when each of them fails, and the frames that reach the far end of a
// real (virtual) serial line.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "frame_cases.h"
#include "iat_spy.h"
#include "peer_port.h"

namespace morquill::test {
namespace {

const std::wstring kCreateFileFailed = L"error: CreateFile";
const std::wstring kCommStateFailed = L"error: GetCommState";
const std::wstring kSetCommStateFailed = L"error: SetCommState";
const std::wstring kGetTimeoutsFailed = L"error: GetCommTimeouts";
const std::wstring kSetTimeoutsFailed = L"error: SetCommTimeouts";
const std::wstring kWriteFailed = L"Не удалось произвести запись в порт";

constexpr std::size_t kFrameBytes = kOracleFrameBytes;
constexpr std::size_t kPixelBlockBytes = kOraclePixelBlockBytes;

using Block = std::vector<std::uint8_t>;

std::vector<std::wstring> notice_texts() {
  std::vector<std::wstring> texts;
  for (const NoticeCall& n : spy().notices) texts.push_back(n.text);
  return texts;
}

std::string narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
  return s;
}

// Each test gets a freshly loaded driver with spies in its import table and
// closes whatever the driver opened, since the driver itself never does.
class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spy() = SpyState{};
    ASSERT_TRUE(driver_.load()) << "cannot load morquill.dll, error " << GetLastError();
    const std::vector<std::string> missing = install_spies(driver_.module);
    ASSERT_TRUE(missing.empty()) << "not imported by the driver: " << missing.front();
  }

  void TearDown() override {
    for (const CreateFileCall& call : spy().create_file) {
      const bool closed = std::find(spy().closed.begin(), spy().closed.end(), call.result) !=
                          spy().closed.end();
      if (call.result != INVALID_HANDLE_VALUE && !closed) CloseHandle(call.result);
    }
    driver_.unload();
    spy() = SpyState{};
  }

  // Skips the test unless a virtual line is configured.
  bool line_configured() {
    if (test_port().empty() || test_peer().empty()) return false;
    return peer_.open(test_peer());
  }

  Driver driver_;
  PeerPort peer_;
};

#define REQUIRE_LINE()                                                                   \
  if (!line_configured())                                                                \
  GTEST_SKIP() << "no virtual serial line: set MORQUILL_TEST_PORT and MORQUILL_TEST_PEER " \
                  "to the two COM names of a null-modem pair"

TEST_F(PortTest, OpenHandsWindowsTheFixedSettings) {
  REQUIRE_LINE();
  // Distinctive values in every field the driver must leave alone.
  spy().tamper_dcb = [](DCB& dcb) {
    dcb.fAbortOnError = TRUE;
    dcb.BaudRate = 9600;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    dcb.fOutX = TRUE;
    dcb.XonLim = 123;
    dcb.XoffLim = 45;
    dcb.XonChar = 0x21;
    dcb.XoffChar = 0x22;
    dcb.ErrorChar = 0x23;
    dcb.EofChar = 0x24;
    dcb.EvtChar = 0x25;
  };
  spy().fake_set_comm_state = true;  // the tampered block must not reach the pty
  driver_.open(test_port().c_str());

  ASSERT_EQ(spy().create_file.size(), 1u);
  const CreateFileCall& open = spy().create_file[0];
  EXPECT_EQ(open.name, "\\\\.\\" + test_port());
  EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
  EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_EQ(open.security, nullptr);
  EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_EQ(open.attributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(open.template_file, nullptr);

  const std::vector<std::string> expected_calls = {"CreateFileA",  "GetFileType",     "SetupComm",
                                                   "GetCommState", "SetCommState",
                                                   "GetCommTimeouts", "SetCommTimeouts"};
  EXPECT_EQ(spy().calls, expected_calls);
  ASSERT_EQ(spy().setup_comm.size(), 1u);
  EXPECT_EQ(spy().setup_comm[0], std::make_pair(DWORD{1024}, DWORD{1024}));

  ASSERT_EQ(spy().reported_dcb.size(), 1u);
  ASSERT_EQ(spy().applied_dcb.size(), 1u);
  DCB expected = spy().reported_dcb[0];
  expected.BaudRate = 115200;
  expected.ByteSize = 8;
  expected.Parity = NOPARITY;
  expected.StopBits = ONESTOPBIT;
  expected.fAbortOnError = FALSE;
  const DCB& applied = spy().applied_dcb[0];
  EXPECT_EQ(applied.BaudRate, 115200u);
  EXPECT_EQ(applied.ByteSize, 8);
  EXPECT_EQ(applied.Parity, NOPARITY);
  EXPECT_EQ(applied.StopBits, ONESTOPBIT);
  EXPECT_EQ(applied.fAbortOnError, 0u);
  EXPECT_EQ(0, std::memcmp(&applied, &expected, sizeof(DCB)))
      << "a field other than the five the driver sets was changed";

  ASSERT_EQ(spy().applied_timeouts.size(), 1u);
  const COMMTIMEOUTS& t = spy().applied_timeouts[0];
  EXPECT_EQ(t.ReadIntervalTimeout, 50u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 50u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 10u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 10u);
  EXPECT_TRUE(spy().notices.empty());
}

TEST_F(PortTest, FramesArriveByteForByte) {
  REQUIRE_LINE();
  driver_.open(test_port().c_str());
  ASSERT_TRUE(spy().notices.empty()) << narrow(notice_texts().front());

  std::vector<Block> pictures = {Block(kPixelBlockBytes, 0), Block(kPixelBlockBytes, 0xFF)};
  for (unsigned seed = 1; seed <= 8; ++seed) pictures.push_back(random_block(seed));
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    driver_.send(pictures[i].data());
    EXPECT_EQ(peer_.read(kFrameBytes), reference_frame(pictures[i]));
  }
  ASSERT_EQ(spy().writes.size(), pictures.size());
  for (const WriteCall& w : spy().writes) {
    EXPECT_EQ(w.handle, spy().create_file[0].result);
    EXPECT_EQ(w.bytes.size(), kFrameBytes);
    EXPECT_FALSE(w.overlapped);
    EXPECT_TRUE(w.result);
    EXPECT_EQ(w.written, kFrameBytes);
  }
  EXPECT_TRUE(spy().notices.empty());
}

TEST_F(PortTest, CleanUpLeavesThePortOpen) {
  REQUIRE_LINE();
  driver_.open(test_port().c_str());
  driver_.clean_up();
  const Block picture = random_block(42);
  driver_.send(picture.data());
  EXPECT_EQ(peer_.read(kFrameBytes), reference_frame(picture));
  EXPECT_EQ(spy().count("CloseHandle"), 0);
}

TEST_F(PortTest, SecondOpenWithAnotherNameChangesNothing) {
  REQUIRE_LINE();
  driver_.open(test_port().c_str());
  const std::size_t calls_after_open = spy().calls.size();
  driver_.open(test_peer().c_str());
  driver_.open("COM99");
  EXPECT_EQ(spy().calls.size(), calls_after_open) << "a second open reached Windows";
  const Block picture = random_block(7);
  driver_.send(picture.data());
  EXPECT_EQ(peer_.read(kFrameBytes), reference_frame(picture));
  EXPECT_TRUE(spy().notices.empty());
}

// One row per way opening or writing can fail.
struct FailureCase {
  const char* failing;
  std::vector<std::wstring> notices;       // raised by the open (or by one frame)
  std::vector<std::string> calls;          // what reached the spies, in order
  bool port_open;                          // frames reach the line afterwards
};

const std::vector<std::string> kFullOpen = {"CreateFileA",     "GetFileType",
                                            "SetupComm",       "GetCommState",
                                            "SetCommState",    "GetCommTimeouts",
                                            "SetCommTimeouts"};

const FailureCase kFailureCases[] = {
    {"CreateFileA", {kCreateFileFailed}, {"CreateFileA", "MessageBoxW"}, false},
    {"SetupComm",
     {kCommStateFailed},
     {"CreateFileA", "GetFileType", "SetupComm", "MessageBoxW", "SetCommState",
      "GetCommTimeouts", "SetCommTimeouts"},
     true},
    {"GetCommState",
     {kCommStateFailed},
     {"CreateFileA", "GetFileType", "SetupComm", "GetCommState", "MessageBoxW", "SetCommState",
      "GetCommTimeouts", "SetCommTimeouts"},
     true},
    {"SetCommState",
     {kSetCommStateFailed},
     {"CreateFileA", "GetFileType", "SetupComm", "GetCommState", "SetCommState", "MessageBoxW",
      "GetCommTimeouts", "SetCommTimeouts"},
     true},
    {"GetCommTimeouts",
     {kGetTimeoutsFailed},
     {"CreateFileA", "GetFileType", "SetupComm", "GetCommState", "SetCommState",
      "GetCommTimeouts", "MessageBoxW", "SetCommTimeouts"},
     true},
    {"SetCommTimeouts",
     {kSetTimeoutsFailed},
     {"CreateFileA", "GetFileType", "SetupComm", "GetCommState", "SetCommState",
      "GetCommTimeouts", "SetCommTimeouts", "MessageBoxW"},
     true},
};

TEST_F(PortTest, EachFailedCallGivesItsNoticeAndOpeningGoesOn) {
  REQUIRE_LINE();
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(std::string("failing ") + c.failing);
    TearDown();
    SetUp();
    spy().fail = {c.failing};
    driver_.open(test_port().c_str());
    EXPECT_EQ(notice_texts(), c.notices);
    EXPECT_EQ(spy().calls, c.calls);
    for (const NoticeCall& n : spy().notices) {
      EXPECT_EQ(n.owner, nullptr);
      EXPECT_EQ(n.type, static_cast<UINT>(MB_OK | MB_TASKMODAL));
    }
    // The timeouts are applied in full even when reading them failed.
    if (c.port_open) {
      ASSERT_EQ(spy().applied_timeouts.size(), 1u);
      EXPECT_EQ(spy().applied_timeouts[0].WriteTotalTimeoutMultiplier, 10u);
      EXPECT_EQ(spy().applied_timeouts[0].ReadIntervalTimeout, 50u);
    }

    // After the open: does a frame reach the line, and is the port opened again?
    spy().fail.clear();
    spy().notices.clear();
    peer_.drain(20);
    const Block picture = random_block(3);
    driver_.send(picture.data());
    if (c.port_open) {
      EXPECT_EQ(peer_.read(kFrameBytes), reference_frame(picture));
      EXPECT_TRUE(spy().notices.empty());
      const std::size_t opens = spy().create_file.size();
      driver_.open(test_port().c_str());
      EXPECT_EQ(spy().create_file.size(), opens) << "an open port was opened again";
    } else {
      EXPECT_EQ(notice_texts(), std::vector<std::wstring>{kWriteFailed});
      EXPECT_EQ(spy().writes.back().handle, INVALID_HANDLE_VALUE);
      // The port stays not open: the next open tries again, and succeeds.
      spy().notices.clear();
      driver_.open(test_port().c_str());
      EXPECT_EQ(spy().create_file.size(), 2u);
      EXPECT_TRUE(spy().notices.empty());
      driver_.send(picture.data());
      EXPECT_EQ(peer_.read(kFrameBytes), reference_frame(picture));
    }
  }
}

TEST_F(PortTest, UnfilledDeviceBlockIsZeroedBinaryWithTheFixedFields) {
  REQUIRE_LINE();
  for (const char* failing : {"SetupComm", "GetCommState"}) {
    SCOPED_TRACE(failing);
    TearDown();
    SetUp();
    spy().fail = {failing};
    spy().fake_set_comm_state = true;
    driver_.open(test_port().c_str());
    ASSERT_EQ(spy().applied_dcb.size(), 1u);
    DCB expected{};
    expected.DCBlength = sizeof(DCB);
    expected.fBinary = TRUE;
    expected.BaudRate = 115200;
    expected.ByteSize = 8;
    expected.Parity = NOPARITY;
    expected.StopBits = ONESTOPBIT;
    EXPECT_EQ(0, std::memcmp(&spy().applied_dcb[0], &expected, sizeof(DCB)));
  }
}

TEST_F(PortTest, FailedWritesNotifyOncePerEpisode) {
  REQUIRE_LINE();
  const Block picture = random_block(11);
  // Before any open the handle is null: every write fails, one notice.
  for (int i = 0; i < 3; ++i) driver_.send(picture.data());
  EXPECT_EQ(notice_texts(), std::vector<std::wstring>{kWriteFailed});
  ASSERT_EQ(spy().writes.size(), 3u) << "every frame must still be tried";
  EXPECT_EQ(spy().writes[0].handle, nullptr);
  EXPECT_TRUE(driver_.is_ready_to_receive());

  // An open starts a new episode.
  driver_.open(test_port().c_str());
  spy().fail = {"WriteFile"};
  for (int i = 0; i < 3; ++i) driver_.send(picture.data());
  EXPECT_EQ(notice_texts().size(), 2u);

  // A successful write ends the episode; the next failure notifies again.
  spy().fail.clear();
  driver_.send(picture.data());
  EXPECT_EQ(peer_.read(kFrameBytes), reference_frame(picture));
  EXPECT_EQ(notice_texts().size(), 2u);
  spy().fail = {"WriteFile"};
  driver_.send(picture.data());
  driver_.send(picture.data());
  EXPECT_EQ(notice_texts(), (std::vector<std::wstring>{kWriteFailed, kWriteFailed, kWriteFailed}));
}

TEST_F(PortTest, ShortWriteIsAFailedWrite) {
  REQUIRE_LINE();
  driver_.open(test_port().c_str());
  spy().short_write_bytes = 504;
  const Block picture = random_block(5);
  driver_.send(picture.data());
  driver_.send(picture.data());
  EXPECT_EQ(notice_texts(), std::vector<std::wstring>{kWriteFailed});
  spy().short_write_bytes = -1;
  peer_.drain(50);
  driver_.send(picture.data());
  spy().short_write_bytes = 0;
  driver_.send(picture.data());
  EXPECT_EQ(notice_texts().size(), 2u) << "a full write must end the episode";
}

// How the driver names what it opens.
struct PortNameCase {
  const char* given;
  const char* opened;
};

const PortNameCase kPortNames[] = {
    {"COM1", "\\\\.\\COM1"},           {"COM12", "\\\\.\\COM12"},
    {"com7", "\\\\.\\com7"},           {"cOm255", "\\\\.\\cOm255"},
    {"\\\\.\\COM12", "\\\\.\\COM12"},  {"COM12:", "COM12:"},
    {"COM", "COM"},                    {"COMX", "COMX"},
    {"COM1X", "COM1X"},                {"XCOM1", "XCOM1"},
    {"NUL", "NUL"},                    {"", ""},
    {"C:\\COM3", "C:\\COM3"},          {"\\\\?\\COM3", "\\\\?\\COM3"},
};

TEST_F(PortTest, ComNamesGetTheDevicePrefix) {
  spy().fail = {"CreateFileA"};
  for (const PortNameCase& c : kPortNames) {
    spy().create_file.clear();
    driver_.open(c.given);
    ASSERT_EQ(spy().create_file.size(), 1u) << c.given;
    EXPECT_EQ(spy().create_file[0].name, c.opened) << "given " << c.given;
  }
}

TEST_F(PortTest, DiskFileIsRefusedAndLeftAlone) {
  char dir[MAX_PATH];
  char path[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, "mq", 0, path);  // creates an empty file
  driver_.open(path);
  DeleteFileA(path);
  ASSERT_EQ(spy().create_file.size(), 1u);
  const HANDLE opened = spy().create_file[0].result;
  ASSERT_NE(opened, INVALID_HANDLE_VALUE) << "the file itself could be opened";
  EXPECT_EQ(spy().closed, std::vector<HANDLE>{opened});
  EXPECT_EQ(notice_texts(), std::vector<std::wstring>{kCreateFileFailed});
  EXPECT_EQ(spy().count("SetupComm"), 0);

  const Block picture = random_block(9);
  driver_.send(picture.data());
  ASSERT_EQ(spy().writes.size(), 1u);
  EXPECT_EQ(spy().writes[0].handle, INVALID_HANDLE_VALUE) << "frames went to the closed file";
  EXPECT_FALSE(spy().writes[0].result);

  // Not open: a port can still be opened.
  if (line_configured()) {
    driver_.open(test_port().c_str());
    driver_.send(picture.data());
    EXPECT_EQ(peer_.read(kFrameBytes), reference_frame(picture));
  }
}

TEST_F(PortTest, DiskFileKeepsItsContent) {
  char dir[MAX_PATH];
  char path[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, "mq", 0, path);
  const char content[] = "keep me";
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(f, content, sizeof content, &n, nullptr);
  CloseHandle(f);

  driver_.open(path);
  const Block picture = random_block(10);
  driver_.send(picture.data());

  char back[64] = {};
  f = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ReadFile(f, back, sizeof back, &n, nullptr);
  CloseHandle(f);
  DeleteFileA(path);
  EXPECT_EQ(n, sizeof content);
  EXPECT_STREQ(back, content);
}

TEST_F(PortTest, OpenEnteredAgainDuringItsNoticeDoesNothing) {
  REQUIRE_LINE();
  spy().fail = {"SetCommState"};
  int reentered = 0;
  spy().on_notice = [&](const NoticeCall&) {
    // The host's message handlers run while the box is up.
    if (reentered++ == 0) driver_.open(test_peer().c_str());
  };
  driver_.open(test_port().c_str());
  spy().on_notice = nullptr;
  EXPECT_EQ(reentered, 1);
  ASSERT_EQ(spy().create_file.size(), 1u) << "the nested call opened " << spy().create_file[1].name;
  EXPECT_EQ(notice_texts(), std::vector<std::wstring>{kSetCommStateFailed});

  spy().fail.clear();
  const Block picture = random_block(12);
  driver_.send(picture.data());
  EXPECT_EQ(peer_.read(kFrameBytes), reference_frame(picture));
  EXPECT_EQ(spy().writes.back().handle, spy().create_file[0].result);
}

TEST_F(PortTest, NoticeTitleIsTheHostProgramsName) {
  driver_.send(random_block(1).data());
  ASSERT_EQ(spy().notices.size(), 1u);
  // This program is win_port_test.exe: no folder, no extension, first letter as stored.
  EXPECT_EQ(spy().notices[0].title, L"win_port_test");
}

}  // namespace
}  // namespace morquill::test
