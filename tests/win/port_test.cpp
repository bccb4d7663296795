// The driver's serial port as Windows sees it: the exact calls it makes, what
// it does when each of them fails, and the frames that reach the far end of a
// real (virtual) serial line.
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dismiss.h"
#include "frame_cases.h"
#include "peer_port.h"
#include "spied_driver.h"

namespace morquill::test {
namespace {

constexpr std::size_t kFrameBytes = kOracleFrameBytes;
constexpr std::size_t kPixelBlockBytes = kOraclePixelBlockBytes;

using Block = std::vector<std::uint8_t>;

// A freshly loaded, spied driver per test (SpiedDriverTest) and the far end
// of the shared line.
class PortTest : public SpiedDriverTest {
 protected:
  // Skips the test unless a virtual line is configured.
  bool line_configured() {
    if (test_port().empty() || test_peer().empty()) return false;
    return peer_.open(test_peer());
  }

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
  driver_->open(test_port().c_str());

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
  driver_->open(test_port().c_str());
  ASSERT_TRUE(notices_are({}));

  std::vector<Block> pictures = {Block(kPixelBlockBytes, 0), Block(kPixelBlockBytes, 0xFF)};
  for (unsigned seed = 1; seed <= 8; ++seed) pictures.push_back(random_block(seed));
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    driver_->send(pictures[i].data());
    EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(pictures[i])));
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
  driver_->open(test_port().c_str());
  driver_->clean_up();
  const Block picture = random_block(42);
  driver_->send(picture.data());
  EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
  EXPECT_EQ(spy().count("CloseHandle"), 0);
}

TEST_F(PortTest, SecondOpenWithAnotherNameChangesNothing) {
  REQUIRE_LINE();
  driver_->open(test_port().c_str());
  const std::size_t calls_after_open = spy().calls.size();
  driver_->open(test_peer().c_str());
  driver_->open("COM99");
  EXPECT_EQ(spy().calls.size(), calls_after_open) << "a second open reached Windows";
  const Block picture = random_block(7);
  driver_->send(picture.data());
  EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
  EXPECT_TRUE(spy().notices.empty());
}

// One row per call of the open that can fail.
struct FailureCase {
  const char* failing;
  std::vector<std::wstring> notices;       // raised by the open
  std::vector<std::string> calls;          // what reached the spies, in order
  bool port_open;                          // frames reach the line afterwards
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.failing; }

const FailureCase kFailureCases[] = {
    {"CreateFileA", {kCreateFileFailed}, {"CreateFileA", "MessageBoxW"}, false},
    {"SetupComm",
     {kGetCommStateFailed},
     {"CreateFileA", "GetFileType", "SetupComm", "MessageBoxW", "SetCommState",
      "GetCommTimeouts", "SetCommTimeouts"},
     true},
    {"GetCommState",
     {kGetCommStateFailed},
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

class OpenFailureTest : public PortTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFailureTest, GivesItsNoticeAndOpeningGoesOn) {
  REQUIRE_LINE();
  const FailureCase& c = GetParam();
  spy().fail = {c.failing};
  driver_->open(test_port().c_str());
  EXPECT_TRUE(notices_are(c.notices));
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
  driver_->send(picture.data());
  if (c.port_open) {
    EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
    EXPECT_TRUE(notices_are({}));
    const std::size_t opens = spy().create_file.size();
    driver_->open(test_port().c_str());
    EXPECT_EQ(spy().create_file.size(), opens) << "an open port was opened again";
  } else {
    EXPECT_TRUE(notices_are({kWriteFailed}));
    EXPECT_EQ(spy().writes.back().handle, INVALID_HANDLE_VALUE);
    // The port stays not open: the next open tries again, and succeeds.
    spy().notices.clear();
    driver_->open(test_port().c_str());
    EXPECT_EQ(spy().create_file.size(), 2u);
    EXPECT_TRUE(notices_are({}));
    driver_->send(picture.data());
    EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
  }
}

INSTANTIATE_TEST_SUITE_P(EachCall, OpenFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& row) {
                           return std::string(row.param.failing);
                         });

// What the DCB and SetCommState documentation asks of a block that Windows
// accepts, one rule per row.
struct DcbRule {
  const char* rule;
  bool (*holds)(const DCB&);
};

const DcbRule kSetCommStateRules[] = {
    {"DCBlength is sizeof(DCB)", [](const DCB& d) { return d.DCBlength == sizeof(DCB); }},
    {"fBinary is TRUE: Windows supports no other mode",
     [](const DCB& d) { return d.fBinary == TRUE; }},
    {"XonChar differs from XoffChar", [](const DCB& d) { return d.XonChar != d.XoffChar; }},
    {"ByteSize is 5 to 8", [](const DCB& d) { return d.ByteSize >= 5 && d.ByteSize <= 8; }},
    {"Parity is NOPARITY to SPACEPARITY", [](const DCB& d) { return d.Parity <= SPACEPARITY; }},
    {"StopBits is ONESTOPBIT, ONE5STOPBITS or TWOSTOPBITS",
     [](const DCB& d) { return d.StopBits <= TWOSTOPBITS; }},
    {"no 5 data bits with 2 stop bits, no 6 to 8 with 1.5",
     [](const DCB& d) {
       return !(d.ByteSize == 5 && d.StopBits == TWOSTOPBITS) &&
              !(d.ByteSize >= 6 && d.StopBits == ONE5STOPBITS);
     }},
    {"fDtrControl is one of the DTR_CONTROL values",
     [](const DCB& d) { return d.fDtrControl <= DTR_CONTROL_HANDSHAKE; }},
    {"XonLim and XoffLim fit in the 1024-byte input queue",
     [](const DCB& d) { return d.XonLim + d.XoffLim <= 1024; }},
};

// The block the driver applies when the port's own settings could not be read.
DCB expected_fallback_block() {
  DCB d{};
  d.DCBlength = sizeof(DCB);
  d.fBinary = TRUE;
  d.BaudRate = 115200;
  d.ByteSize = 8;
  d.Parity = NOPARITY;
  d.StopBits = ONESTOPBIT;
  d.XonChar = 0x11;
  d.XoffChar = 0x13;
  d.fDtrControl = DTR_CONTROL_ENABLE;
  d.fRtsControl = RTS_CONTROL_ENABLE;
  // fOutxCtsFlow, fOutxDsrFlow, fDsrSensitivity, fOutX, fInX: no flow control.
  return d;
}

class UnreadSettingsTest : public PortTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnreadSettingsTest, FallbackBlockIsOneWindowsAccepts) {
  REQUIRE_LINE();
  spy().fail = {GetParam()};
  driver_->open(test_port().c_str());
  ASSERT_EQ(spy().applied_dcb.size(), 1u);
  const DCB& applied = spy().applied_dcb[0];
  for (const DcbRule& r : kSetCommStateRules) EXPECT_TRUE(r.holds(applied)) << r.rule;

  DCB expected = expected_fallback_block();
  // The limits are the driver's choice within the rule above.
  expected.XonLim = applied.XonLim;
  expected.XoffLim = applied.XoffLim;
  EXPECT_EQ(0, std::memcmp(&applied, &expected, sizeof(DCB)))
      << "XonChar " << int{applied.XonChar} << ", XoffChar " << int{applied.XoffChar}
      << ", fDtrControl " << applied.fDtrControl << ", fRtsControl " << applied.fRtsControl
      << ", fOutX " << applied.fOutX << ", fInX " << applied.fInX;

  // The real SetCommState took it: only the notice of the failed call itself.
  EXPECT_TRUE(notices_are({kGetCommStateFailed}));
  DCB now{};
  now.DCBlength = sizeof now;
  ASSERT_TRUE(GetCommState(spy().create_file[0].result, &now));
  EXPECT_EQ(now.BaudRate, 115200u);
  EXPECT_EQ(now.ByteSize, 8);
  const Block picture = random_block(21);
  driver_->send(picture.data());
  EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
}

INSTANTIATE_TEST_SUITE_P(WhenFailing, UnreadSettingsTest,
                         ::testing::Values("SetupComm", "GetCommState"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                           return std::string(row.param);
                         });

// Handles that CreateFileA could give, all negative as signed 32-bit values.
class NegativeHandleTest : public PortTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(NegativeHandleTest, IsAFailedOpen) {
  REQUIRE_LINE();
  spy().create_file_gives = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(GetParam()));
  driver_->open(test_port().c_str());
  EXPECT_TRUE(notices_are({kCreateFileFailed}));
  EXPECT_EQ(spy().calls, (std::vector<std::string>{"CreateFileA", "MessageBoxW"}));

  spy().create_file_gives.reset();
  spy().notices.clear();
  const Block picture = random_block(22);
  driver_->send(picture.data());
  ASSERT_EQ(spy().writes.size(), 1u);
  EXPECT_EQ(spy().writes[0].handle, INVALID_HANDLE_VALUE) << "a frame went to the made-up handle";
  // Not open: the next open tries again.
  spy().notices.clear();
  driver_->open(test_port().c_str());
  EXPECT_EQ(spy().create_file.size(), 2u);
  driver_->send(picture.data());
  EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
  EXPECT_TRUE(notices_are({}));
}

INSTANTIATE_TEST_SUITE_P(Values, NegativeHandleTest,
                         ::testing::Values(0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u, 0xC0000001u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& row) {
                           char name[16];
                           std::snprintf(name, sizeof name, "x%08X", row.param);
                           return std::string(name);
                         });

TEST_F(PortTest, NullNameFailsLikeANameThatDoesNotOpen) {
  driver_->open(nullptr);
  EXPECT_TRUE(notices_are({kCreateFileFailed}));
  EXPECT_EQ(spy().count("SetupComm"), 0);
  spy().notices.clear();
  const Block picture = random_block(23);
  driver_->send(picture.data());
  EXPECT_TRUE(notices_are({kWriteFailed}));
  ASSERT_EQ(spy().writes.size(), 1u);
  EXPECT_EQ(spy().writes[0].handle, INVALID_HANDLE_VALUE);
  if (!line_configured()) GTEST_SKIP() << "the open of the line after it needs the virtual line";
  driver_->open(test_port().c_str());
  driver_->send(picture.data());
  EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
}

TEST_F(PortTest, FailedWritesNotifyOncePerEpisode) {
  REQUIRE_LINE();
  const Block picture = random_block(11);
  // Before any open the handle is null: every write fails, one notice.
  for (int i = 0; i < 3; ++i) driver_->send(picture.data());
  EXPECT_TRUE(notices_are({kWriteFailed}));
  ASSERT_EQ(spy().writes.size(), 3u) << "every frame must still be tried";
  EXPECT_EQ(spy().writes[0].handle, nullptr);
  EXPECT_TRUE(same_bytes(spy().writes[0].bytes, reference_frame(picture)))
      << "a frame sent before any open is still the encoded picture";
  EXPECT_TRUE(driver_->is_ready_to_receive());

  // A failed open does not end the episode: the next failed frame stays silent.
  spy().fail = {"CreateFileA"};
  driver_->open(test_port().c_str());
  driver_->send(picture.data());
  EXPECT_TRUE(notices_are({kWriteFailed, kCreateFileFailed}));

  // An open that got a handle starts a new episode. The display stops
  // reading: every write times out short, on the handle it keeps.
  spy().fail.clear();
  driver_->open(test_port().c_str());
  spy().short_write_bytes = 0;
  for (int i = 0; i < 3; ++i) driver_->send(picture.data());
  EXPECT_TRUE(notices_are({kWriteFailed, kCreateFileFailed, kWriteFailed}));

  // A successful write ends the episode; the next failure notifies again.
  spy().short_write_bytes = -1;
  peer_.drain(50);
  driver_->send(picture.data());
  EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
  EXPECT_EQ(notice_texts().size(), 3u);
  spy().fail = {"WriteFile"};
  driver_->send(picture.data());
  driver_->send(picture.data());
  EXPECT_TRUE(notices_are({kWriteFailed, kCreateFileFailed, kWriteFailed, kWriteFailed}));
}

TEST_F(PortTest, ShortWriteIsAFailedWriteAndKeepsItsHandle) {
  REQUIRE_LINE();
  ULONGLONG clock = 1'000'000;
  spy().clock_ms = clock;
  driver_->open(test_port().c_str());
  spy().short_write_bytes = 504;
  const Block picture = random_block(5);
  driver_->send(picture.data());
  driver_->send(picture.data());
  EXPECT_TRUE(notices_are({kWriteFailed}));
  // The device is there, only not reading: it is not opened again.
  spy().clock_ms = clock += 5000;
  driver_->send(picture.data());
  EXPECT_EQ(spy().create_file.size(), 1u);
  EXPECT_EQ(spy().count("CloseHandle"), 0);
  spy().short_write_bytes = -1;
  peer_.drain(50);
  driver_->send(picture.data());
  spy().short_write_bytes = 0;
  driver_->send(picture.data());
  EXPECT_EQ(notice_texts().size(), 2u) << "a full write must end the episode";
}

// After a write failed on the opened port, one frame at a time, on a clock
// the test sets (a try takes no time on it). Each row: the time since the
// failed write, which calls fail, whether the frame starts a try at opening
// the port again, and what becomes of the frame. A try runs off the host's
// thread; the frame that starts it is dropped, and the test waits for the try
// to end before the next row.
struct ReopenStep {
  ULONGLONG after_ms;
  std::set<std::string> failing;
  bool tries;
  bool writes;   // the frame reaches WriteFile (else it is dropped)
  bool arrives;  // and the line
  const char* what;
};

const ReopenStep kReopenSteps[] = {
    {0, {}, false, false, false, "at once: dropped, the handle is gone"},
    {kReopenIntervalMs - 1, {}, false, false, false, "within the first second"},
    {kReopenIntervalMs, {"CreateFileA"}, true, false, false, "a second on: a try, gone"},
    {kReopenIntervalMs + 500, {}, false, false, false, "half a second later"},
    {2 * kReopenIntervalMs - 1, {}, false, false, false, "not yet a second since the try"},
    {2 * kReopenIntervalMs, {"CreateFileA"}, true, false, false, "the next try, gone"},
    // A handle alone ends nothing: its frame must be written in full.
    {3 * kReopenIntervalMs, {}, true, false, false, "a try gets a handle"},
    {3 * kReopenIntervalMs, {"WriteFile"}, false, true, false, "its first write fails: lost again"},
    {4 * kReopenIntervalMs - 1, {}, false, false, false, "not yet a second since that write"},
    // Back, though its settings fail: the try shows nothing.
    {4 * kReopenIntervalMs, {"SetCommState"}, true, false, false, "a try gets the port back"},
    {4 * kReopenIntervalMs, {}, false, true, true, "back: frames go out again"},
    {4 * kReopenIntervalMs + 1, {}, false, true, true, "and it stays"},
};

TEST_F(PortTest, LostPortIsOpenedAgainOnceASecondWithoutNotices) {
  REQUIRE_LINE();
  const ULONGLONG failed_at = 5'000'000;
  spy().clock_ms = failed_at;
  driver_->open(test_port().c_str());
  ASSERT_TRUE(notices_are({}));
  spy().fail = {"WriteFile"};
  driver_->send(random_block(30).data());
  ASSERT_TRUE(notices_are({kWriteFailed}));

  std::uint32_t seed = 31;
  for (const ReopenStep& step : kReopenSteps) {
    SCOPED_TRACE(::testing::Message() << step.after_ms << " ms after the failure: " << step.what);
    spy().clock_ms = failed_at + step.after_ms;
    spy().fail = step.failing;
    const std::size_t opens = spy().create_file.size();
    const std::size_t writes = spy().writes.size();
    const int tries = tries_started();
    peer_.drain(10);
    const Block picture = random_block(seed++);
    driver_->send(picture.data());
    ASSERT_EQ(tries_started(), tries + (step.tries ? 1 : 0));
    if (step.tries) {
      ASSERT_TRUE(wait_for(
          [&](const SpyState& s) { return s.count("SetEventWhenCallbackReturns") == tries + 1; },
          5000))
          << "the try did not end";
    }
    ASSERT_EQ(spy().create_file.size(), opens + (step.tries ? 1 : 0));
    if (step.tries) {
      EXPECT_EQ(spy().create_file.back().name, "\\\\.\\" + test_port()) << "the same port";
      EXPECT_NE(spy().create_file.back().thread, GetCurrentThreadId()) << "on the host's thread";
    }
    EXPECT_EQ(spy().writes.size(), writes + (step.writes ? 1 : 0));
    if (step.arrives) {
      EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
    }
    EXPECT_TRUE(notices_are({kWriteFailed})) << "the tries raise no notice";
  }
  // Every handle but the last was closed before the next was opened.
  for (std::size_t i = 0; i + 1 < spy().create_file.size(); ++i) {
    if (is_real_handle(spy().create_file[i])) {
      EXPECT_TRUE(was_closed(spy().create_file[i].result)) << "open " << i;
    }
  }
  // The open port is still the first port: the host cannot change it.
  const std::size_t opens = spy().create_file.size();
  driver_->open(test_peer().c_str());
  EXPECT_EQ(spy().create_file.size(), opens);
  // The full write ended the episode: a new failure notifies again.
  spy().fail = {"WriteFile"};
  driver_->send(random_block(40).data());
  EXPECT_TRUE(notices_are({kWriteFailed, kWriteFailed}));
}

// A try that gets the port back but cannot set its write time-outs would
// leave every later write free to block for good, with no notice to say so:
// the port is let go of and stays lost, and a later try that sets them is used.
TEST_F(PortTest, ATryWhosePortRefusesItsTimeOutsIsNotUsed) {
  REQUIRE_LINE();
  const ULONGLONG failed_at = 7'000'000;
  spy().clock_ms = failed_at;
  driver_->open(test_port().c_str());
  spy().fail = {"WriteFile"};
  driver_->send(random_block(70).data());
  ASSERT_TRUE(notices_are({kWriteFailed}));

  spy().fail = {"SetCommTimeouts"};
  spy().clock_ms = failed_at + kReopenIntervalMs;
  driver_->send(random_block(71).data());
  ASSERT_TRUE(wait_for([](const SpyState& s) { return s.count("SetEventWhenCallbackReturns") == 1; }, 5000))
      << "the try did not end";
  ASSERT_EQ(spy().create_file.size(), 2u);
  ASSERT_TRUE(is_real_handle(spy().create_file[1]));
  EXPECT_TRUE(was_closed(spy().create_file[1].result)) << "the try kept a port without time-outs";
  spy().fail.clear();
  driver_->send(random_block(72).data());
  EXPECT_EQ(spy().writes.size(), 1u) << "a frame went to the port without time-outs";

  spy().clock_ms = failed_at + 2 * kReopenIntervalMs;
  driver_->send(random_block(73).data());
  ASSERT_TRUE(wait_for([](const SpyState& s) { return s.count("SetEventWhenCallbackReturns") == 2; }, 5000));
  peer_.drain(10);
  const Block picture = random_block(74);
  driver_->send(picture.data());
  EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture))) << "the next try's port";
  EXPECT_TRUE(notices_are({kWriteFailed})) << "the tries raise no notice";
}

// Where no box can be shown (a service, no desktop) MessageBoxW fails at
// once: the notice's text then goes to the debug output, so that no failure
// passes unseen. A box that is shown sends nothing there.
TEST_F(PortTest, ANoticeWithNoBoxGoesToTheDebugOutput) {
  driver_->send(random_block(75).data());
  ASSERT_TRUE(notices_are({kWriteFailed}));
  EXPECT_TRUE(spy().debug_strings.empty()) << "a notice shown as a box also went to the debug output";
  spy().fail = {"MessageBoxW", "CreateFileA"};
  driver_->open("COM99");
  EXPECT_EQ(spy().debug_strings, std::vector<std::wstring>{kCreateFileFailed});
}

// A write that fails on the opened port lets go of its handle there and then,
// not at the next try a second later: a host that stops sending would keep a
// handle to a removed device for good, and on Windows that can keep the
// replugged adapter from getting its name back.
TEST_F(PortTest, AFailedWriteClosesItsHandleAtOnce) {
  REQUIRE_LINE();
  const ULONGLONG failed_at = 6'000'000;
  spy().clock_ms = failed_at;
  driver_->open(test_port().c_str());
  ASSERT_EQ(spy().create_file.size(), 1u);
  const HANDLE port = spy().create_file[0].result;
  spy().fail = {"WriteFile"};
  driver_->send(random_block(63).data());
  EXPECT_EQ(spy().closed, std::vector<HANDLE>{port}) << "the dead handle is kept";
  EXPECT_TRUE(notices_are({kWriteFailed}));
  // Nothing more goes to it, and nothing is opened within the first second.
  spy().fail.clear();
  spy().clock_ms = failed_at + kReopenIntervalMs - 1;
  driver_->send(random_block(64).data());
  EXPECT_EQ(spy().writes.size(), 1u) << "a frame went to the closed handle";
  EXPECT_EQ(spy().create_file.size(), 1u);
  EXPECT_EQ(tries_started(), 0);
}

TEST_F(PortTest, UnloadLetsGoOfThePortAndAReloadOpensItAgain) {
  REQUIRE_LINE();
  driver_->open(test_port().c_str());
  const Block picture = random_block(50);
  driver_->send(picture.data());
  ASSERT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
  EXPECT_EQ(spy().count("CloseHandle"), 0) << "closed while loaded";
  // The spies are still in the import table while DllMain runs: they see the close.
  EXPECT_EQ(driver_.unload(), 0) << "FreeLibrary left the port open";

  const std::string why = driver_.load();
  ASSERT_TRUE(why.empty()) << why;
  driver_->open(test_port().c_str());
  EXPECT_TRUE(notices_are({}));
  ASSERT_EQ(spy().create_file.size(), 1u);
  EXPECT_NE(spy().create_file[0].result, INVALID_HANDLE_VALUE);
  const Block again = random_block(51);
  driver_->send(again.data());
  EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(again)));
}

// A host that sends from a timer while the write notice is up: the box's own
// modal loop runs the timer, and the frames it sends must stack no second box.
struct TimerHost {
  Driver* driver;
  const std::uint8_t* pixels;
  int sends = 0;
};
TimerHost* g_timer_host = nullptr;
constexpr int kSendsDuringNotice = 10;

void CALLBACK host_tick(HWND, UINT, UINT_PTR, DWORD) {
  TimerHost& host = *g_timer_host;
  if (host.sends < kSendsDuringNotice) {
    ++host.sends;
    host.driver->send(host.pixels);
  } else {
    for (HWND box : message_boxes_of_this_thread()) press_ok(box);
  }
}

// Runs `call` while the host's timer ticks on this thread every 10 ms.
template <typename Call>
void with_host_timer(TimerHost& host, Call call) {
  g_timer_host = &host;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, host_tick);
  ASSERT_NE(timer, 0u);
  call();
  KillTimer(nullptr, timer);
  g_timer_host = nullptr;
}

TEST_F(PortTest, HostTimerDuringTheWriteNoticeStacksNoSecondBox) {
  spy().real_notices = true;
  const Block picture = random_block(60);
  TimerHost host{&driver_.get(), picture.data()};
  // No port: the write fails and the box comes up.
  ASSERT_NO_FATAL_FAILURE(with_host_timer(host, [&] { driver_->send(picture.data()); }));
  EXPECT_EQ(host.sends, kSendsDuringNotice) << "the notice's loop did not run the host's timer";
  EXPECT_EQ(spy().count("MessageBoxW"), 1) << "boxes shown";
  EXPECT_EQ(spy().writes.size(), static_cast<std::size_t>(1 + kSendsDuringNotice));
}

// A write that timed out short once and then went through on the same
// handle: the device is there, and it is not closed and opened again a
// second later.
TEST_F(PortTest, AFailureThatWentAwayByItselfGetsNoReopen) {
  REQUIRE_LINE();
  const ULONGLONG failed_at = 7'000'000;
  spy().clock_ms = failed_at;
  driver_->open(test_port().c_str());
  ASSERT_TRUE(notices_are({}));
  const Block picture = random_block(62);
  spy().short_write_bytes = 100;
  driver_->send(picture.data());
  spy().short_write_bytes = -1;
  peer_.drain(50);
  driver_->send(picture.data());
  EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
  spy().clock_ms = failed_at + 5000;
  driver_->send(picture.data());
  EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
  EXPECT_EQ(spy().create_file.size(), 1u) << "the working port was opened again";
  EXPECT_TRUE(spy().closed.empty()) << "the working handle was closed";
  EXPECT_TRUE(notices_are({kWriteFailed}));
}

// A line that flaps while the write notice is up: from inside the box a frame
// goes through (ending the episode) and the next fails again. That failure
// belongs to the box on screen; a second box would stack on the first.
TEST_F(PortTest, FlappingLineDuringTheWriteNoticeStacksNoSecondBox) {
  REQUIRE_LINE();
  driver_->open(test_port().c_str());
  ASSERT_TRUE(notices_are({}));
  const Block picture = random_block(61);
  int notices_seen = 0;
  // The failures are writes that time out short, which keep their handle.
  spy().on_notice = [&](const NoticeCall&) {
    if (notices_seen++ != 0) return;
    spy().short_write_bytes = -1;
    peer_.drain(50);
    driver_->send(picture.data());
    EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)))
        << "the frame in between";
    spy().short_write_bytes = 0;
    driver_->send(picture.data());
  };
  spy().short_write_bytes = 0;
  driver_->send(picture.data());
  spy().on_notice = nullptr;
  ASSERT_EQ(spy().writes.size(), 3u);
  EXPECT_TRUE(spy().writes[1].result && spy().writes[1].written == kFrameBytes);
  EXPECT_TRUE(notices_are({kWriteFailed})) << "a box stacked on the write notice";

  // The run of failures goes on after the box: silent until a full write.
  driver_->send(picture.data());
  EXPECT_TRUE(notices_are({kWriteFailed}));
  spy().short_write_bytes = -1;
  peer_.drain(50);
  driver_->send(picture.data());
  EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
  spy().short_write_bytes = 0;
  driver_->send(picture.data());
  EXPECT_TRUE(notices_are({kWriteFailed, kWriteFailed})) << "a new run after a full write";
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
    driver_->open(c.given);
    ASSERT_EQ(spy().create_file.size(), 1u) << c.given;
    EXPECT_EQ(spy().create_file[0].name, c.opened) << "given " << c.given;
  }
}

TEST_F(PortTest, DiskFileIsRefusedAndLeftAlone) {
  char dir[MAX_PATH];
  char path[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, "mq", 0, path);  // creates an empty file
  driver_->open(path);
  DeleteFileA(path);
  ASSERT_EQ(spy().create_file.size(), 1u);
  const HANDLE opened = spy().create_file[0].result;
  ASSERT_NE(opened, INVALID_HANDLE_VALUE) << "the file itself could be opened";
  EXPECT_EQ(spy().closed, std::vector<HANDLE>{opened});
  EXPECT_EQ(notice_texts(), std::vector<std::wstring>{kCreateFileFailed});
  EXPECT_EQ(spy().count("SetupComm"), 0);

  const Block picture = random_block(9);
  driver_->send(picture.data());
  ASSERT_EQ(spy().writes.size(), 1u);
  EXPECT_EQ(spy().writes[0].handle, INVALID_HANDLE_VALUE) << "frames went to the closed file";
  EXPECT_FALSE(spy().writes[0].result);

  // Not open: a port can still be opened.
  if (line_configured()) {
    driver_->open(test_port().c_str());
    driver_->send(picture.data());
    EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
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

  driver_->open(path);
  const Block picture = random_block(10);
  driver_->send(picture.data());

  char back[64] = {};
  f = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ReadFile(f, back, sizeof back, &n, nullptr);
  CloseHandle(f);
  DeleteFileA(path);
  EXPECT_EQ(n, sizeof content);
  EXPECT_STREQ(back, content);
}

// The host's message handlers call in while the open shows a notice: an
// LCD_SetIOPropertys returns at once, and a frame finds no handle yet (the
// open publishes its handle only when it is done), whichever notice it was.
// That frame raises no write notice on top of the open's: the open tells
// what went wrong (and after a configuration failure the port is there).
// The nested name is not lost: once the open is done, it is opened if the
// port did not open, and changes nothing if it did.
struct ReentryCase {
  const char* failing;
  std::wstring notice;
  bool port_open;  // the outer open still opened the port
};

void PrintTo(const ReentryCase& c, std::ostream* os) { *os << c.failing; }

class ReenteredOpenTest : public PortTest, public ::testing::WithParamInterface<ReentryCase> {};

TEST_P(ReenteredOpenTest, ReturnsAtOnceAndIsDoneAfterTheOpen) {
  REQUIRE_LINE();
  const ReentryCase& c = GetParam();
  // Only the outer open fails: the nested name opens when its turn comes.
  if (std::string(c.failing) == "CreateFileA") {
    spy().create_file_script = {{0, true}};
  } else {
    spy().fail = {c.failing};
  }
  int reentered = 0;
  std::size_t nested_calls = 0;
  const Block nested_picture = random_block(13);
  spy().on_notice = [&](const NoticeCall&) {
    if (reentered++ != 0) return;
    const std::size_t before = spy().calls.size();
    driver_->open(test_peer().c_str());
    nested_calls = spy().calls.size() - before;
    driver_->send(nested_picture.data());
  };
  driver_->open(test_port().c_str());
  spy().on_notice = nullptr;
  spy().fail.clear();
  EXPECT_EQ(reentered, 1) << "a notice on top of the open's";
  EXPECT_EQ(nested_calls, 0u) << "the nested open reached Windows";
  ASSERT_EQ(spy().writes.size(), 1u);
  EXPECT_EQ(spy().writes[0].handle, nullptr) << "a frame saw the handle of an open not yet done";
  EXPECT_TRUE(notices_are({c.notice})) << "a write notice stacked on the open's";

  if (c.port_open) {
    ASSERT_EQ(spy().create_file.size(), 1u) << "the nested call opened " << spy().create_file[1].name;
    const Block picture = random_block(12);
    driver_->send(picture.data());
    EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
  } else {
    ASSERT_EQ(spy().create_file.size(), 2u) << "the nested name was never tried";
    EXPECT_EQ(spy().create_file[1].name, "\\\\.\\" + test_peer());
    ASSERT_TRUE(is_real_handle(spy().create_file[1]));
    driver_->send(random_block(12).data());
    EXPECT_TRUE(notices_are({c.notice})) << "the nested name's port did not take the frame";
  }
  EXPECT_EQ(spy().writes.back().handle, spy().create_file.back().result);
}

// An open that fails outright, and one whose port opens though a setting failed.
const ReentryCase kOpenNotices[] = {{"CreateFileA", kCreateFileFailed, false},
                                    {"SetCommState", kSetCommStateFailed, true}};

std::string open_notice_name(const ::testing::TestParamInfo<ReentryCase>& row) {
  return row.param.failing;
}

INSTANTIATE_TEST_SUITE_P(DuringNotice, ReenteredOpenTest, ::testing::ValuesIn(kOpenNotices),
                         open_notice_name);

// The timer host above while an open's notice is up: the port is not open yet, so
// the timer's frames fail, and a write notice would stack on the open's box
// (after a configuration failure, a false alarm: the port is there). The
// open's box is the only one; a failed open leaves the run's notice to the
// next failed frame.
class HostTimerDuringAnOpensNoticeTest : public PortTest,
                                         public ::testing::WithParamInterface<ReentryCase> {};

TEST_P(HostTimerDuringAnOpensNoticeTest, ShowsNoWriteNotice) {
  REQUIRE_LINE();
  const ReentryCase& c = GetParam();
  spy().fail = {c.failing};
  spy().real_notices = true;
  const Block picture = random_block(65);
  TimerHost host{&driver_.get(), picture.data()};
  ASSERT_NO_FATAL_FAILURE(with_host_timer(host, [&] { driver_->open(test_port().c_str()); }));
  spy().real_notices = false;
  spy().fail.clear();
  EXPECT_EQ(host.sends, kSendsDuringNotice) << "the notice's loop did not run the host's timer";
  EXPECT_TRUE(notices_are({c.notice})) << "boxes shown";
  EXPECT_EQ(spy().writes.size(), static_cast<std::size_t>(kSendsDuringNotice));

  peer_.drain(20);
  driver_->send(picture.data());
  if (c.port_open) {
    EXPECT_TRUE(same_bytes(peer_.read(kFrameBytes), reference_frame(picture)));
    EXPECT_TRUE(notices_are({c.notice}));
  } else {
    EXPECT_TRUE(notices_are({c.notice, kWriteFailed})) << "the failed frame after the failed open";
  }
}

INSTANTIATE_TEST_SUITE_P(DuringNotice, HostTimerDuringAnOpensNoticeTest,
                         ::testing::ValuesIn(kOpenNotices), open_notice_name);

TEST_F(PortTest, NoticeTitleIsTheHostProgramsName) {
  driver_->send(random_block(1).data());
  ASSERT_EQ(spy().notices.size(), 1u);
  // This program is win_port_test.exe: no folder, no extension, first letter as stored.
  EXPECT_EQ(spy().notices[0].title, L"win_port_test");
}

// The loader's record of this program's path, which GetModuleFileNameW reads,
// pointed at another path for the life of the object: a host path of any
// length without making one on disk.
class HostPathAs {
 public:
  explicit HostPathAs(std::wstring path) : path_(std::move(path)) {
    // The 32-bit TEB keeps the PEB's address at FS:0x30.
    const PEB* peb = nullptr;
    asm("movl %%fs:0x30, %0" : "=r"(peb));
    const LIST_ENTRY* head = &peb->Ldr->InMemoryOrderModuleList;
    for (LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
      auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
      if (entry->DllBase != GetModuleHandleW(nullptr)) continue;
      entry_ = entry;
      kept_ = entry->FullDllName;
      const auto bytes = static_cast<USHORT>(path_.size() * sizeof(wchar_t));
      entry->FullDllName = UNICODE_STRING{bytes, bytes, path_.data()};
      break;
    }
  }
  ~HostPathAs() {
    if (entry_ != nullptr) entry_->FullDllName = kept_;
  }
  HostPathAs(const HostPathAs&) = delete;
  HostPathAs& operator=(const HostPathAs&) = delete;

  bool in_place() const { return entry_ != nullptr; }

 private:
  std::wstring path_;
  LDR_DATA_TABLE_ENTRY* entry_ = nullptr;
  UNICODE_STRING kept_{};
};

// Host paths around the driver's 1024-character buffer. A path that does not
// fit comes back cut at its end, so its name loses its end too and no
// dot-ending is taken off what is left.
struct LongPathCase {
  const char* label;
  std::size_t path_chars;  // the whole path, folders and name
  const wchar_t* name;
  const wchar_t* title;
};

const LongPathCase kLongPaths[] = {
    {"fits", 1023, L"LongHOST.exe", L"Longhost"},
    {"one_too_many", 1024, L"LongHOST.exe", L"Longhost.ex"},
    {"name_cut_before_its_dot", 1030, L"LongHOST.exe", L"Longh"},
    // Cut inside a folder: C:\ and 145 times Folder\ leave Folde of the next.
    {"cut_in_a_folder", 4000, L"LongHOST.exe", L"Folde"},
};

void PrintTo(const LongPathCase& c, std::ostream* os) { *os << c.label; }

// One load per row: a notice is shown once per run of failed frames.
class LongHostPathTest : public PortTest, public ::testing::WithParamInterface<LongPathCase> {};

TEST_P(LongHostPathTest, TitleIsTheNameAsFarAsItCameBack) {
  const LongPathCase& c = GetParam();
  const std::wstring name = c.name;
  std::wstring folders = L"C:\\";
  while (folders.size() + name.size() < c.path_chars) folders += L"Folder\\";
  folders.resize(c.path_chars - name.size() - 1);
  const std::wstring path = folders + L"\\" + name;
  ASSERT_EQ(path.size(), c.path_chars);
  {
    const HostPathAs host(path);
    ASSERT_TRUE(host.in_place()) << "this program is not in the loader's module list";
    wchar_t back[MAX_PATH];
    ASSERT_EQ(GetModuleFileNameW(nullptr, back, MAX_PATH), static_cast<DWORD>(MAX_PATH))
        << "GetModuleFileNameW does not read the loader's record";
    driver_->send(random_block(2).data());
  }
  ASSERT_EQ(spy().notices.size(), 1u);
  EXPECT_EQ(spy().notices[0].title, c.title) << describe({spy().notices[0].title});
}

INSTANTIATE_TEST_SUITE_P(AroundTheBuffer, LongHostPathTest, ::testing::ValuesIn(kLongPaths),
                         [](const ::testing::TestParamInfo<LongPathCase>& row) {
                           return std::string(row.param.label);
                         });

}  // namespace
}  // namespace morquill::test
