// What each entry point of the shipped DLL does, seen through its exports: the
// information record, readiness, the no-op entry points, and the frames it
// writes, read back from a named pipe standing in for the serial line.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "dismiss.h"
#include "driver.h"
#include "frame_cases.h"
#include "geometry.h"

namespace morquill::test {
namespace {

constexpr std::size_t kInfoRecordBytes = 264;
constexpr DWORD kFrameWaitMs = 2000;

// The entry points that driver.h has no member for.
using Slots1Fn = void(__stdcall*)(std::uint32_t);
using Slots2Fn = void(__stdcall*)(std::uint32_t, std::uint32_t);
using Slots17Fn = void(__stdcall*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::uint32_t);

std::string hex_byte(unsigned v) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(v >> 4) & 0xF] + kDigits[v & 0xF];
}

std::string frame_differences(const std::vector<std::uint8_t>& got,
                              const std::vector<std::uint8_t>& want) {
  if (got.size() != want.size()) {
    return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size());
  }
  std::ostringstream out;
  int differing = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (got[i] == want[i]) continue;
    if (differing++ < 12) {
      out << "\n  byte " << i << ": got " << hex_byte(got[i]) << ", want " << hex_byte(want[i]);
    }
  }
  if (differing == 0) return {};
  return std::to_string(differing) + " frame bytes differ:" + out.str();
}

// The server end of a named pipe that the driver opens as its port. Reads are
// overlapped and posted before the driver writes, so a frame never waits for
// pipe buffer space, and a frame that never comes times out instead of hanging.
class FramePipe {
 public:
  FramePipe() {
    static int serial = 0;
    name_ = "\\\\.\\pipe\\morquill-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++serial);
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Duplex, not inbound: the driver opens its port for reading and writing,
    // and an inbound pipe refuses a client that asks for read access.
    pipe_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 64 * 1024, 0,
                             nullptr);
  }
  ~FramePipe() {
    if (pipe_ != INVALID_HANDLE_VALUE) {
      CancelIo(pipe_);
      CloseHandle(pipe_);
    }
    if (event_ != nullptr) CloseHandle(event_);
  }
  FramePipe(const FramePipe&) = delete;
  FramePipe& operator=(const FramePipe&) = delete;

  bool created() const { return pipe_ != INVALID_HANDLE_VALUE && event_ != nullptr; }
  const char* name() const { return name_.c_str(); }

  // True once a client (the driver) has opened the pipe.
  bool client_connected() {
    OVERLAPPED ov = overlapped();
    if (ConnectNamedPipe(pipe_, &ov)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error == ERROR_IO_PENDING) {
      CancelIo(pipe_);
      DWORD ignored = 0;
      GetOverlappedResult(pipe_, &ov, &ignored, TRUE);
    }
    return false;
  }

  // Bytes written by the client and not yet read.
  DWORD bytes_waiting() const {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return 0;
    return available;
  }

  // Runs `write` (a call into the driver) and returns the bytes it wrote, up to
  // one frame; fewer if the driver wrote less within kFrameWaitMs.
  template <typename Write>
  std::vector<std::uint8_t> capture_frame(Write write) {
    std::vector<std::uint8_t> frame(kFrameBytes);
    std::size_t got = 0;
    bool written = false;
    const ULONGLONG deadline = GetTickCount64() + kFrameWaitMs;
    while (got < kFrameBytes) {
      OVERLAPPED ov = overlapped();
      DWORD n = 0;
      const BOOL done =
          ReadFile(pipe_, frame.data() + got, static_cast<DWORD>(kFrameBytes - got), &n, &ov);
      if (!done && GetLastError() != ERROR_IO_PENDING) break;
      if (!written) {
        write();
        written = true;
      }
      if (!done) {
        const ULONGLONG now = GetTickCount64();
        const DWORD wait = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (WaitForSingleObject(event_, wait) != WAIT_OBJECT_0) {
          CancelIo(pipe_);
          GetOverlappedResult(pipe_, &ov, &n, TRUE);
          got += n;
          break;
        }
        if (!GetOverlappedResult(pipe_, &ov, &n, FALSE)) break;
      }
      got += n;
    }
    frame.resize(got);
    return frame;
  }

 private:
  OVERLAPPED overlapped() const {
    OVERLAPPED ov{};
    ResetEvent(event_);
    ov.hEvent = event_;
    return ov;
  }

  std::string name_;
  HANDLE event_ = nullptr;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

// Each test starts from a fresh load of the DLL: the driver keeps its port for
// the life of the module, and a fresh load starts from zeroed module state.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dismisser_.armed()) << "no timer to dismiss notices with";
    ASSERT_TRUE(driver_.load())
        << "morquill.dll did not load from beside the test, or lacks an export";
  }
  void TearDown() override {
    driver_.unload();
    EXPECT_EQ(GetModuleHandleW(L"morquill.dll"), nullptr)
        << "still loaded: the next test would not start from fresh module state";
  }

  // Opens `pipe` as the driver's port; the comm calls fail on a pipe, and
  // their notices are dismissed.
  void open_pipe(FramePipe& pipe) {
    ASSERT_TRUE(pipe.created()) << "CreateNamedPipeA failed: " << GetLastError();
    const std::size_t before = dismisser_.count();
    driver_.open(pipe.name());
    ASSERT_TRUE(pipe.client_connected())
        << "the driver did not open " << pipe.name() << notices_since(before);
    comm_notices_ = dismisser_.count() - before;
  }

  // The notices shown since the first `from`, one per line, for failure messages.
  std::string notices_since(std::size_t from) const {
    std::string lines;
    for (std::size_t i = from; i < dismisser_.count(); ++i) {
      const std::wstring& text = dismisser_.notices()[i].text;
      std::string utf8(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.c_str(),
                                                                    static_cast<int>(text.size()),
                                                                    nullptr, 0, nullptr, nullptr)),
                       '\0');
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(),
                          static_cast<int>(utf8.size()), nullptr, nullptr);
      lines += "\n  notice: " + utf8;
    }
    return lines;
  }

  std::vector<std::uint8_t> send_and_capture(FramePipe& pipe, const std::uint8_t* pixels) {
    return pipe.capture_frame([&] { driver_.send(pixels); });
  }

  NoticeDismisser dismisser_;
  Driver driver_;
  std::size_t comm_notices_ = 0;
};

TEST_F(EntryTest, GetInfoFillsExactlyTheRecordAndReturnsIt) {
  constexpr std::size_t kBefore = 16;
  constexpr std::size_t kAfter = 64;
  constexpr std::uint8_t kCanary = 0xC3;
  for (const std::uint8_t prefill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    SCOPED_TRACE("record pre-filled with " + hex_byte(prefill));
    std::vector<std::uint8_t> buffer(kBefore + kInfoRecordBytes + kAfter, kCanary);
    std::uint8_t* record = buffer.data() + kBefore;
    std::memset(record, prefill, kInfoRecordBytes);

    EXPECT_EQ(driver_.get_info(record), record);

    std::vector<std::uint8_t> want(kInfoRecordBytes, 0);
    std::memcpy(want.data(), "Zorvyne", 7);
    const std::uint8_t fields[8] = {1, 0, 0, 1, 0, 0, 0, 6};
    std::memcpy(want.data() + 256, fields, 8);
    EXPECT_EQ(std::vector<std::uint8_t>(record, record + kInfoRecordBytes), want);
    for (std::size_t i = 0; i < kBefore; ++i) EXPECT_EQ(buffer[i], kCanary) << "byte " << i;
    for (std::size_t i = kBefore + kInfoRecordBytes; i < buffer.size(); ++i) {
      EXPECT_EQ(buffer[i], kCanary) << "byte " << i - kBefore << " of the record";
    }
  }
  EXPECT_EQ(dismisser_.count(), 0u);
}

TEST_F(EntryTest, IsReadyToReceiveWhateverThePortDid) {
  std::vector<std::uint8_t> pixels(kPixelBlockBytes, 1);
  EXPECT_EQ(driver_.is_ready_to_receive(), 1) << "before any port";

  driver_.send(pixels.data());
  EXPECT_EQ(dismisser_.count(), 1u) << "notices after a write before any open";
  EXPECT_EQ(driver_.is_ready_to_receive(), 1) << "after a failed write";

  const std::string absent =
      "\\\\.\\pipe\\morquill-test-absent-" + std::to_string(GetCurrentProcessId());
  driver_.open(absent.c_str());
  EXPECT_EQ(dismisser_.count(), 2u) << "notices after opening " << absent << " as well";
  EXPECT_EQ(driver_.is_ready_to_receive(), 1) << "after a failed open";

  driver_.send(pixels.data());
  EXPECT_EQ(driver_.is_ready_to_receive(), 1) << "after a write to a port that failed to open";
}

// The entry points the host calls that have nothing to do for this display.
struct NoOpCase {
  const char* name;
  void (*call)(const Driver& d, std::uint32_t slot);  // every argument slot gets `slot`
};

const NoOpCase kNoOps[] = {
    {"LCD_Customize",
     [](const Driver& d, std::uint32_t s) { d.find<CustomizeFn>("LCD_Customize")(s, s, s, s, s); }},
    {"LCD_CleanUp", [](const Driver& d, std::uint32_t) { d.find<VoidFn>("LCD_CleanUp")(); }},
    {"LCD_Init", [](const Driver& d, std::uint32_t) { d.find<VoidFn>("LCD_Init")(); }},
    {"LCD_SetCGRAMChar",
     [](const Driver& d, std::uint32_t s) {
       d.find<Slots17Fn>("LCD_SetCGRAMChar")(s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s);
     }},
    {"LCD_SetOutputAddress",
     [](const Driver& d, std::uint32_t s) { d.find<Slots2Fn>("LCD_SetOutputAddress")(s, s); }},
    {"LCD_SendToMemory",
     [](const Driver& d, std::uint32_t s) { d.find<Slots1Fn>("LCD_SendToMemory")(s); }},
    {"LCD_SendToController",
     [](const Driver& d, std::uint32_t s) { d.find<Slots1Fn>("LCD_SendToController")(s); }},
};

TEST_F(EntryTest, NoOpEntryPointsChangeNothingObservable) {
  FramePipe pipe;
  ASSERT_NO_FATAL_FAILURE(open_pipe(pipe));
  const std::size_t notices_after_open = dismisser_.count();
  for (const NoOpCase& c : kNoOps) {
    ASSERT_NE(driver_.find<FARPROC>(c.name), nullptr) << c.name;
  }

  std::vector<std::uint8_t> pixels(kPixelBlockBytes);
  test::fill_random_block(pixels.data(), 99, 500, true);
  std::vector<std::uint8_t> want(kFrameBytes);
  test::reference_encode_frame(pixels.data(), want.data());

  for (const NoOpCase& c : kNoOps) {
    SCOPED_TRACE(c.name);
    // Every slot points at this memory; a host may pass pointers in any of them.
    std::vector<std::uint8_t> pointed_at(256, 0xA5);
    SetLastError(0xDEADBEEF);
    c.call(driver_,
           static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointed_at.data())));
    EXPECT_EQ(GetLastError(), 0xDEADBEEFu);
    EXPECT_EQ(pointed_at, std::vector<std::uint8_t>(256, 0xA5));
    EXPECT_EQ(pipe.bytes_waiting(), 0u) << "wrote to the port";
    EXPECT_EQ(dismisser_.count(), notices_after_open) << "showed a notice";
    EXPECT_EQ(driver_.is_ready_to_receive(), 1);
    // The port is still the one opened above and still works (LCD_CleanUp keeps it open).
    EXPECT_EQ(frame_differences(send_and_capture(pipe, pixels.data()), want), "");
  }
}

// The first open keeps its port: a later LCD_SetIOPropertys opens nothing.
TEST_F(EntryTest, FramesGoToTheFirstPortOpened) {
  FramePipe first;
  ASSERT_NO_FATAL_FAILURE(open_pipe(first));
  FramePipe second;
  ASSERT_TRUE(second.created());
  const std::size_t notices = dismisser_.count();
  driver_.open(second.name());
  EXPECT_FALSE(second.client_connected());
  EXPECT_EQ(dismisser_.count(), notices);

  std::vector<std::uint8_t> pixels(kPixelBlockBytes, 0);
  pixels[0] = 1;
  std::vector<std::uint8_t> want(kFrameBytes, 0);
  want[84] = 0x01;
  EXPECT_EQ(frame_differences(send_and_capture(first, pixels.data()), want), "");
}

// Each case is sent after a frame of all set pixels and again after one of
// all clear: a frame byte the driver forgot to write would keep the last value.
TEST_F(EntryTest, FrameCasesArriveOnThePortByteForByte) {
  FramePipe pipe;
  ASSERT_NO_FATAL_FAILURE(open_pipe(pipe));
  std::cout << "[   NOTE   ] opening a pipe as the port showed " << comm_notices_
            << " notices (the comm calls fail on a pipe)\n";
  const std::size_t notices_after_open = dismisser_.count();

  const std::vector<std::uint8_t> all_set(kPixelBlockBytes, 0xFF);
  const std::vector<std::uint8_t> all_clear(kPixelBlockBytes, 0x00);
  std::vector<std::uint8_t> set_frame(kFrameBytes, 0xFF);
  set_frame[0] = 0x00;
  const std::vector<std::uint8_t> clear_frame(kFrameBytes, 0x00);

  for (const FrameCase& c : frame_cases()) {
    std::vector<std::uint8_t> block(kPixelBlockBytes, 0);
    c.build(block.data());
    const std::vector<std::uint8_t> want = expected_frame(c);
    for (const bool after_set : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << (after_set ? " after all set" : " after all clear"));
      const std::vector<std::uint8_t>& before = after_set ? all_set : all_clear;
      ASSERT_EQ(frame_differences(send_and_capture(pipe, before.data()),
                                  after_set ? set_frame : clear_frame),
                "");
      EXPECT_EQ(frame_differences(send_and_capture(pipe, block.data()), want), "");
      ASSERT_EQ(pipe.bytes_waiting(), 0u) << "more than one frame per call";
    }
  }
  EXPECT_EQ(dismisser_.count(), notices_after_open) << "a write to the pipe showed a notice";
}

// The DLL's encoder is a 32-bit SSE2 build, not the one the native tests check.
TEST_F(EntryTest, RandomPicturesArriveAsTheReferenceEncodesThem) {
  FramePipe pipe;
  ASSERT_NO_FATAL_FAILURE(open_pipe(pipe));
  std::vector<std::uint8_t> pixels(kPixelBlockBytes);
  std::vector<std::uint8_t> want(kFrameBytes);
  for (const unsigned per_mille : {30u, 500u, 970u}) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(::testing::Message() << per_mille << " per mille set, seed " << seed);
      test::fill_random_block(pixels.data(), seed * 131u + per_mille, per_mille, seed % 2 == 0);
      test::reference_encode_frame(pixels.data(), want.data());
      ASSERT_EQ(frame_differences(send_and_capture(pipe, pixels.data()), want), "");
    }
  }
}

}  // namespace
}  // namespace morquill::test
