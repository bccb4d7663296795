// The calling convention of every export of the shipped DLL, seen from the
// machine level: each callee removes exactly its argument bytes and keeps the
// callee-saved registers, and the one-byte results arrive in AL.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "dismiss.h"
#include "driver.h"
#include "geometry.h"

namespace {

// Mirrors probe_record in stdcall_probe.S.
struct ProbeRecord {
  std::uint32_t sentinel_ebx, sentinel_esi, sentinel_edi, sentinel_ebp;
  std::uint32_t esp_before, esp_after;
  std::uint32_t eax, ebx, esi, edi, ebp;
};
static_assert(offsetof(ProbeRecord, sentinel_ebx) == 0);
static_assert(offsetof(ProbeRecord, esp_before) == 16);
static_assert(offsetof(ProbeRecord, eax) == 24);
static_assert(sizeof(ProbeRecord) == 44);

}  // namespace

extern "C" {
extern ProbeRecord probe_record;
void stdcall_probe(const void* entry, const std::uint32_t* slots, std::uint32_t slot_count);
void probe_stdcall_two_slots();
void probe_cdecl_two_slots();
void probe_removes_one_slot_too_many();
void probe_breaks_callee_saved();
}

namespace morquill::test {
namespace {

// Values no compiled code would leave in a register by chance.
constexpr std::uint32_t kSentinelEbx = 0xB0B0B0B1;
constexpr std::uint32_t kSentinelEsi = 0x51515152;
constexpr std::uint32_t kSentinelEdi = 0xD1D1D1D2;
constexpr std::uint32_t kSentinelEbp = 0xBEBEBEBF;

std::uint32_t address_of(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Calls `entry` with `slots` on the stack and returns what the probe saw.
ProbeRecord probe(const void* entry, const std::vector<std::uint32_t>& slots) {
  probe_record = {};
  probe_record.sentinel_ebx = kSentinelEbx;
  probe_record.sentinel_esi = kSentinelEsi;
  probe_record.sentinel_edi = kSentinelEdi;
  probe_record.sentinel_ebp = kSentinelEbp;
  stdcall_probe(entry, slots.data(), static_cast<std::uint32_t>(slots.size()));
  return probe_record;
}

void expect_callee_saved_kept(const ProbeRecord& r) {
  EXPECT_EQ(r.ebx, kSentinelEbx) << "EBX";
  EXPECT_EQ(r.esi, kSentinelEsi) << "ESI";
  EXPECT_EQ(r.edi, kSentinelEdi) << "EDI";
  EXPECT_EQ(r.ebp, kSentinelEbp) << "EBP";
}

// The probe has to see each kind of fault, or its silence about the DLL means nothing.
TEST(StdcallProbe, SeesWhatTheCalleeDid) {
  const ProbeRecord balanced =
      probe(reinterpret_cast<const void*>(probe_stdcall_two_slots), {50, 8});
  EXPECT_EQ(balanced.esp_after, balanced.esp_before);
  EXPECT_EQ(balanced.eax, 42u) << "slots[0] must be the first argument";
  expect_callee_saved_kept(balanced);

  const ProbeRecord leaves_slots =
      probe(reinterpret_cast<const void*>(probe_cdecl_two_slots), {50, 8});
  EXPECT_EQ(leaves_slots.esp_before - leaves_slots.esp_after, 8u)
      << "a cdecl callee leaves its slots";

  const ProbeRecord greedy =
      probe(reinterpret_cast<const void*>(probe_removes_one_slot_too_many), {});
  EXPECT_EQ(greedy.esp_after - greedy.esp_before, 4u);

  const ProbeRecord broken = probe(reinterpret_cast<const void*>(probe_breaks_callee_saved), {});
  EXPECT_EQ(broken.esp_after, broken.esp_before);
  EXPECT_EQ(broken.ebx, ~kSentinelEbx);
  EXPECT_EQ(broken.esi, ~kSentinelEsi);
  EXPECT_EQ(broken.edi, ~kSentinelEdi);
  EXPECT_EQ(broken.ebp, ~kSentinelEbp);
}

class AbiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    driver_ = new Driver;
    loaded_ = driver_->load();
  }
  static void TearDownTestSuite() {
    driver_->unload();
    delete driver_;
    driver_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(loaded_) << "morquill.dll did not load from beside the test, or lacks an export";
    ASSERT_TRUE(dismisser_.armed()) << "no timer to dismiss notices with";
  }

  const void* entry(const char* name) const {
    return reinterpret_cast<const void*>(GetProcAddress(driver_->module, name));
  }

  static inline Driver* driver_ = nullptr;
  static inline bool loaded_ = false;
  // LCD_SetIOPropertys and LCD_SendToGfxMemory fail here and show a notice each.
  NoticeDismisser dismisser_;
};

// A port that cannot be opened: the open fails at once instead of waiting for a device.
const char* absent_port_name() {
  static const std::string name =
      "\\\\.\\pipe\\morquill-abi-absent-" + std::to_string(GetCurrentProcessId());
  return name.c_str();
}

// The argument bytes written out here, not taken from morquill_host.h: an
// independent table, kept on purpose, so that a wrong slot count in the host's
// header or in the driver shows up against this one.
struct EntryCase {
  const char* name;
  std::uint32_t argument_bytes;
};

constexpr EntryCase kEntries[] = {
    {"LCD_IsReadyToReceive", 0}, {"LCD_Customize", 20},    {"DLL_GetInfo", 4},
    {"LCD_SetIOPropertys", 56},  {"LCD_CleanUp", 0},       {"LCD_Init", 0},
    {"LCD_GetCGRAMChar", 4},     {"LCD_SetCGRAMChar", 68}, {"LCD_SetOutputAddress", 8},
    {"LCD_SendToGfxMemory", 24}, {"LCD_SendToMemory", 4},  {"LCD_SendToController", 4},
};

// The argument bytes of a stdcall function type, each argument taking whole
// 4-byte slots. A host type of any other calling convention has no value here
// and does not compile.
template <typename Fn>
struct StdcallArgumentBytes;
template <typename R, typename... A>
struct StdcallArgumentBytes<R(__stdcall*)(A...)> {
  static constexpr std::uint32_t value =
      (0u + ... + static_cast<std::uint32_t>((sizeof(A) + 3) / 4 * 4));
};

template <typename Fn>
EntryCase declared(const host::Export<Fn>& row) {
  return {row.name, StdcallArgumentBytes<Fn>::value};
}

// Two homes of the pixel block's size, one per side of the boundary.
static_assert(host::kPixelBlockBytes == kPixelBlockBytes,
              "the host's header and the driver disagree on the pixel block");

// What a host calls through: the header's names in ordinal order and its
// function types' argument bytes, against the table above.
TEST(HostHeader, DeclaresEveryEntryWithTheArgumentBytesOfThisTable) {
  std::vector<EntryCase> rows;
  std::apply([&](const auto&... row) { (rows.push_back(declared(row)), ...); }, host::kExports);
  ASSERT_EQ(rows.size(), std::size(kEntries));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "ordinal " << i + 1 << ", " << kEntries[i].name);
    EXPECT_STREQ(rows[i].name, kEntries[i].name);
    EXPECT_EQ(rows[i].argument_bytes, kEntries[i].argument_bytes) << "declared in morquill_host.h";
  }
}

TEST_F(AbiTest, EveryEntryRemovesItsArgumentBytesAndKeepsCalleeSavedRegisters) {
  std::vector<std::uint8_t> info_record(host::kInfoRecordBytes);
  std::vector<std::uint8_t> pixels(kPixelBlockBytes, 1);
  for (const EntryCase& e : kEntries) {
    SCOPED_TRACE(::testing::Message() << e.name << " (" << e.argument_bytes << " argument bytes)");
    const void* fn = entry(e.name);
    ASSERT_NE(fn, nullptr);
    // Ignored slots hold distinct values, so a callee that read the wrong slot as its pointer
    // would fault rather than pass.
    std::vector<std::uint32_t> slots(e.argument_bytes / 4);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      slots[i] = 0x5EED0000u + static_cast<std::uint32_t>(i);
    }
    const std::string name = e.name;
    if (name == "DLL_GetInfo") slots[0] = address_of(info_record.data());
    if (name == "LCD_SetIOPropertys") slots[0] = address_of(absent_port_name());
    if (name == "LCD_SendToGfxMemory") slots[0] = address_of(pixels.data());
    if (name == "LCD_GetCGRAMChar") slots[0] = 0x41;

    const ProbeRecord r = probe(fn, slots);
    const std::int32_t removed_bytes = static_cast<std::int32_t>(e.argument_bytes) +
                                       static_cast<std::int32_t>(r.esp_after - r.esp_before);
    EXPECT_EQ(removed_bytes, static_cast<std::int32_t>(e.argument_bytes))
        << "bytes the callee removed from the stack";
    expect_callee_saved_kept(r);
  }
  // The failed open and the failed write each ran to the end, notice included.
  EXPECT_EQ(dismisser_.count(), 2u);
}

struct ResultCase {
  const char* entry;
  std::uint32_t argument;
  std::uint8_t al;
};

// Only AL carries a one-byte result; the rest of EAX is whatever the callee left.
constexpr ResultCase kByteResults[] = {
    {"LCD_IsReadyToReceive", 0, 1},         {"LCD_GetCGRAMChar", 0x41, 0x41},
    {"LCD_GetCGRAMChar", 0x00, 0x00},       {"LCD_GetCGRAMChar", 0x1FF, 0xFF},
    {"LCD_GetCGRAMChar", 0xFFFFFF80, 0x80}, {"LCD_GetCGRAMChar", 0x12345678, 0x78},
};

TEST_F(AbiTest, ByteResultsArriveInAl) {
  for (const ResultCase& c : kByteResults) {
    SCOPED_TRACE(::testing::Message() << c.entry << "(0x" << std::hex << c.argument << ")");
    std::vector<std::uint32_t> slots;
    if (std::strcmp(c.entry, "LCD_GetCGRAMChar") == 0) slots.push_back(c.argument);
    const ProbeRecord r = probe(entry(c.entry), slots);
    EXPECT_EQ(r.eax & 0xFF, c.al);
  }
}

TEST_F(AbiTest, GetInfoReturnsItsArgumentInEax) {
  std::vector<std::uint8_t> record(host::kInfoRecordBytes);
  const std::uint32_t address = address_of(record.data());
  const ProbeRecord r = probe(entry("DLL_GetInfo"), {address});
  EXPECT_EQ(r.eax, address);
}

}  // namespace
}  // namespace morquill::test
