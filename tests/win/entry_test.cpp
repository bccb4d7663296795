// What each entry point of the shipped DLL does, seen through its exports: the
// information record, readiness, the no-op entry points, and the frames it
// writes, read back from a named pipe standing in for the serial line.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "dismiss.h"
#include "driver.h"
#include "frame_cases.h"
#include "geometry.h"
#include "pipe_server.h"
#include "support.h"

namespace morquill::test {
namespace {

// The record's size written out as hosts know it: an independent expectation,
// checked against the host's header so that the two cannot drift apart.
constexpr std::size_t kRecordBytes = 264;
static_assert(host::kInfoRecordBytes == kRecordBytes);

// Every slot of an ignored argument block holds `value`.
template <int N>
host::Slots<N> slots_of(std::uint32_t value) {
  host::Slots<N> slots;
  for (std::uint32_t& slot : slots.slot) slot = value;
  return slots;
}

// Each test starts from a fresh load of the DLL: the driver keeps its port for
// the life of the module, and a fresh load starts from zeroed module state.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dismisser_.armed()) << "no timer to dismiss notices with";
    ASSERT_TRUE(driver_.load()) << "morquill.dll did not load from beside the test, or lacks "
                                << (driver_.missing != nullptr ? driver_.missing : "an export");
  }
  void TearDown() override {
    driver_.unload();
    EXPECT_EQ(GetModuleHandleW(L"morquill.dll"), nullptr)
        << "still loaded: the next test would not start from fresh module state";
  }

  // Opens `pipe` as the driver's port; the comm calls fail on a pipe, and
  // their notices are dismissed.
  void open_pipe(PipeServer& pipe) {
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

  Bytes send_and_capture(PipeServer& pipe, const std::uint8_t* pixels) {
    return pipe.capture(kFrameBytes, [&] { driver_.send(pixels); });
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
    std::vector<std::uint8_t> buffer(kBefore + kRecordBytes + kAfter, kCanary);
    std::uint8_t* record = buffer.data() + kBefore;
    std::memset(record, prefill, kRecordBytes);

    EXPECT_EQ(driver_.get_info(record), record);

    std::vector<std::uint8_t> want(kRecordBytes, 0);
    std::memcpy(want.data(), "Zorvyne", 7);
    const std::uint8_t fields[8] = {1, 0, 0, 1, 0, 0, 0, 6};
    std::memcpy(want.data() + 256, fields, 8);
    EXPECT_EQ(std::vector<std::uint8_t>(record, record + kRecordBytes), want);
    for (std::size_t i = 0; i < kBefore; ++i) EXPECT_EQ(buffer[i], kCanary) << "byte " << i;
    for (std::size_t i = kBefore + kRecordBytes; i < buffer.size(); ++i) {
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
    {"LCD_Customize", [](const Driver& d, std::uint32_t s) { d.customize(slots_of<5>(s)); }},
    {"LCD_CleanUp", [](const Driver& d, std::uint32_t) { d.clean_up(); }},
    {"LCD_Init", [](const Driver& d, std::uint32_t) { d.init(); }},
    {"LCD_SetCGRAMChar", [](const Driver& d, std::uint32_t s) { d.set_cgram_char(slots_of<17>(s)); }},
    {"LCD_SetOutputAddress",
     [](const Driver& d, std::uint32_t s) { d.set_output_address(slots_of<2>(s)); }},
    {"LCD_SendToMemory", [](const Driver& d, std::uint32_t s) { d.send_to_memory(slots_of<1>(s)); }},
    {"LCD_SendToController",
     [](const Driver& d, std::uint32_t s) { d.send_to_controller(slots_of<1>(s)); }},
};

TEST_F(EntryTest, NoOpEntryPointsChangeNothingObservable) {
  PipeServer pipe;
  ASSERT_NO_FATAL_FAILURE(open_pipe(pipe));
  const std::size_t notices_after_open = dismisser_.count();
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
    EXPECT_TRUE(same_bytes(send_and_capture(pipe, pixels.data()), want));
  }
}

// The first open keeps its port: a later LCD_SetIOPropertys opens nothing.
TEST_F(EntryTest, FramesGoToTheFirstPortOpened) {
  PipeServer first;
  ASSERT_NO_FATAL_FAILURE(open_pipe(first));
  PipeServer second;
  ASSERT_TRUE(second.created());
  const std::size_t notices = dismisser_.count();
  driver_.open(second.name());
  EXPECT_FALSE(second.client_connected());
  EXPECT_EQ(dismisser_.count(), notices);

  std::vector<std::uint8_t> pixels(kPixelBlockBytes, 0);
  pixels[0] = 1;
  std::vector<std::uint8_t> want(kFrameBytes, 0);
  want[84] = 0x01;
  EXPECT_TRUE(same_bytes(send_and_capture(first, pixels.data()), want));
}

// Each case is sent after a frame of all set pixels and again after one of
// all clear: a frame byte the driver forgot to write would keep the last value.
TEST_F(EntryTest, FrameCasesArriveOnThePortByteForByte) {
  PipeServer pipe;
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
      ASSERT_TRUE(same_bytes(send_and_capture(pipe, before.data()),
                             after_set ? set_frame : clear_frame));
      EXPECT_TRUE(same_bytes(send_and_capture(pipe, block.data()), want));
      ASSERT_EQ(pipe.bytes_waiting(), 0u) << "more than one frame per call";
    }
  }
  EXPECT_EQ(dismisser_.count(), notices_after_open) << "a write to the pipe showed a notice";
}

// The DLL's encoder is a 32-bit SSE2 build, not the one the native tests check.
TEST_F(EntryTest, RandomPicturesArriveAsTheReferenceEncodesThem) {
  PipeServer pipe;
  ASSERT_NO_FATAL_FAILURE(open_pipe(pipe));
  std::vector<std::uint8_t> pixels(kPixelBlockBytes);
  std::vector<std::uint8_t> want(kFrameBytes);
  for (const unsigned per_mille : {30u, 500u, 970u}) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(::testing::Message() << per_mille << " per mille set, seed " << seed);
      test::fill_random_block(pixels.data(), seed * 131u + per_mille, per_mille, seed % 2 == 0);
      test::reference_encode_frame(pixels.data(), want.data());
      ASSERT_TRUE(same_bytes(send_and_capture(pipe, pixels.data()), want));
    }
  }
}

}  // namespace
}  // namespace morquill::test
