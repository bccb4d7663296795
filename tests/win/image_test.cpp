// The shipped DLL as a PE image: its export directory, its imports and the
// header fields a host and its loader depend on, read from memory and from disk.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver.h"

namespace morquill::test {
namespace {

// The host binds to these names; older hosts bind to the ordinals.
const std::map<std::string, WORD> kExportOrdinals = {
    {"LCD_IsReadyToReceive", 1}, {"LCD_Customize", 2},     {"DLL_GetInfo", 3},
    {"LCD_SetIOPropertys", 4},   {"LCD_CleanUp", 5},       {"LCD_Init", 6},
    {"LCD_GetCGRAMChar", 7},     {"LCD_SetCGRAMChar", 8},  {"LCD_SetOutputAddress", 9},
    {"LCD_SendToGfxMemory", 10}, {"LCD_SendToMemory", 11}, {"LCD_SendToController", 12},
};

// Only system DLLs that every Windows has; a compiler run-time DLL would not be there.
const std::set<std::string> kAllowedImports = {"kernel32.dll", "user32.dll", "msvcrt.dll"};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A view of the image as the loader mapped it: RVAs are offsets from the base.
class LoadedImage {
 public:
  explicit LoadedImage(HMODULE module) : base_(reinterpret_cast<const std::uint8_t*>(module)) {}

  const IMAGE_NT_HEADERS32& nt() const {
    const auto& dos = *reinterpret_cast<const IMAGE_DOS_HEADER*>(base_);
    return *reinterpret_cast<const IMAGE_NT_HEADERS32*>(base_ + dos.e_lfanew);
  }
  const IMAGE_DATA_DIRECTORY& directory(int index) const {
    return nt().OptionalHeader.DataDirectory[index];
  }
  template <typename T>
  const T* at(DWORD rva) const {
    return reinterpret_cast<const T*>(base_ + rva);
  }
  const IMAGE_EXPORT_DIRECTORY& exports() const {
    return *at<IMAGE_EXPORT_DIRECTORY>(directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
  }

 private:
  const std::uint8_t* base_;
};

// The DLL file as shipped, for what the loader may not keep or may change in memory.
class FileImage {
 public:
  bool read(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) != FALSE && size.QuadPart > 0 && size.QuadPart < (1 << 26);
    if (ok) {
      bytes_.resize(static_cast<std::size_t>(size.QuadPart));
      DWORD got = 0;
      ok = ReadFile(file, bytes_.data(), static_cast<DWORD>(bytes_.size()), &got, nullptr) !=
               FALSE &&
           got == bytes_.size();
    }
    CloseHandle(file);
    return ok && bytes_.size() >= sizeof(IMAGE_DOS_HEADER) &&
           dos().e_magic == IMAGE_DOS_SIGNATURE &&
           static_cast<std::size_t>(dos().e_lfanew) + sizeof(IMAGE_NT_HEADERS32) <= bytes_.size() &&
           nt().Signature == IMAGE_NT_SIGNATURE;
  }

  const IMAGE_DOS_HEADER& dos() const {
    return *reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes_.data());
  }
  const IMAGE_NT_HEADERS32& nt() const {
    return *reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes_.data() + dos().e_lfanew);
  }
  std::vector<const IMAGE_SECTION_HEADER*> sections() const {
    std::vector<const IMAGE_SECTION_HEADER*> all;
    const auto* first = IMAGE_FIRST_SECTION(&nt());
    for (WORD i = 0; i < nt().FileHeader.NumberOfSections; ++i) all.push_back(first + i);
    return all;
  }
  // The file bytes that the loader maps at `rva`, or null if the file stores none there.
  template <typename T>
  const T* at(DWORD rva) const {
    std::size_t offset = rva;
    if (rva >= nt().OptionalHeader.SizeOfHeaders) {
      offset = bytes_.size();
      for (const IMAGE_SECTION_HEADER* s : sections()) {
        if (rva >= s->VirtualAddress && rva - s->VirtualAddress < s->SizeOfRawData) {
          offset = s->PointerToRawData + (rva - s->VirtualAddress);
        }
      }
    }
    if (offset + sizeof(T) > bytes_.size()) return nullptr;
    return reinterpret_cast<const T*>(bytes_.data() + offset);
  }
  // The NUL-terminated name at `rva`, cut at the end of the file.
  std::string name_at(DWORD rva) const {
    const char* p = at<char>(rva);
    if (p == nullptr) return "<outside the file>";
    return std::string(
        p, strnlen(p, static_cast<std::size_t>(bytes_.data() + bytes_.size() -
                                               reinterpret_cast<const std::uint8_t*>(p))));
  }
  // The section's bytes as stored in the file, clipped to the file's end.
  std::vector<std::uint8_t> raw(const IMAGE_SECTION_HEADER& s) const {
    const std::size_t from = std::min<std::size_t>(s.PointerToRawData, bytes_.size());
    const std::size_t to = std::min<std::size_t>(from + s.SizeOfRawData, bytes_.size());
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(from),
            bytes_.begin() + static_cast<std::ptrdiff_t>(to)};
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The DLL loaded as a host loads it, and its file as read from disk.
class ImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    driver_ = new Driver;
    loaded_ = driver_->load();
    load_error_ = GetLastError();
    file_ = new FileImage;
    file_read_ = file_->read(driver_path());
  }
  static void TearDownTestSuite() {
    driver_->unload();
    delete driver_;
    delete file_;
  }

  static LoadedImage image() { return LoadedImage(driver_->module); }

  static inline Driver* driver_ = nullptr;
  static inline bool loaded_ = false;
  static inline DWORD load_error_ = 0;
  static inline FileImage* file_ = nullptr;
  static inline bool file_read_ = false;
};

// What the loaded module shows.
class LoadedImageTest : public ImageTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loaded_) << "morquill.dll did not load from beside the test, or lacks an export "
                            "(error "
                         << load_error_ << "; 126 is a missing dependency)";
  }
};

// What the file on disk shows, even when the DLL does not load.
class FileImageTest : public ImageTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(file_read_) << "could not read morquill.dll from beside the test as a PE file";
  }
};

TEST_F(LoadedImageTest, ExportDirectoryNamesTheModuleAndCountsTwelveFromOrdinalOne) {
  const LoadedImage img = image();
  ASSERT_NE(img.directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress, 0u);
  const IMAGE_EXPORT_DIRECTORY& exp = img.exports();
  EXPECT_STREQ(img.at<char>(exp.Name), "morquill.dll");
  EXPECT_EQ(exp.Base, 1u);
  EXPECT_EQ(exp.NumberOfFunctions, 12u);
  EXPECT_EQ(exp.NumberOfNames, 12u);
  EXPECT_EQ(exp.TimeDateStamp, 0u) << "a build time stamp makes two builds differ";
}

TEST_F(LoadedImageTest, EveryExportHasItsNameAndOrdinal) {
  const LoadedImage img = image();
  const IMAGE_EXPORT_DIRECTORY& exp = img.exports();
  const IMAGE_DATA_DIRECTORY& range = img.directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  const DWORD* functions = img.at<DWORD>(exp.AddressOfFunctions);
  const DWORD* names = img.at<DWORD>(exp.AddressOfNames);
  const WORD* name_indexes = img.at<WORD>(exp.AddressOfNameOrdinals);

  std::map<std::string, WORD> found;
  std::set<WORD> named_indexes;
  for (DWORD i = 0; i < exp.NumberOfNames; ++i) {
    const std::string name = img.at<char>(names[i]);
    SCOPED_TRACE(name);
    EXPECT_NE(name.front(), '_') << "a decorated or C-mangled name";
    EXPECT_EQ(name.find('@'), std::string::npos) << "a stdcall decoration left in the name";
    ASSERT_LT(name_indexes[i], exp.NumberOfFunctions);
    found[name] = static_cast<WORD>(exp.Base + name_indexes[i]);
    named_indexes.insert(name_indexes[i]);
  }
  EXPECT_EQ(found, kExportOrdinals);
  EXPECT_EQ(named_indexes.size(), exp.NumberOfFunctions) << "an export reachable only by ordinal";

  for (DWORD i = 0; i < exp.NumberOfFunctions; ++i) {
    SCOPED_TRACE(::testing::Message() << "ordinal " << exp.Base + i);
    EXPECT_NE(functions[i], 0u) << "a gap in the ordinals";
    // The loader reads an RVA that points into the export directory as "DLL.name" to forward to.
    const bool forwarded =
        functions[i] >= range.VirtualAddress && functions[i] < range.VirtualAddress + range.Size;
    EXPECT_FALSE(forwarded) << "forwarded to " << img.at<char>(functions[i]);
  }
}

TEST_F(LoadedImageTest, GetProcAddressAgreesByOrdinalAndByName) {
  const LoadedImage img = image();
  const IMAGE_EXPORT_DIRECTORY& exp = img.exports();
  const DWORD* functions = img.at<DWORD>(exp.AddressOfFunctions);
  for (const auto& [name, ordinal] : kExportOrdinals) {
    SCOPED_TRACE(::testing::Message() << name << " @" << ordinal);
    const FARPROC by_name = GetProcAddress(driver_->module, name.c_str());
    const FARPROC by_ordinal = GetProcAddress(driver_->module, MAKEINTRESOURCEA(ordinal));
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(by_name, by_ordinal);
    ASSERT_GE(ordinal, exp.Base);
    ASSERT_LT(ordinal - exp.Base, exp.NumberOfFunctions);
    EXPECT_EQ(reinterpret_cast<const void*>(by_name), img.at<void>(functions[ordinal - exp.Base]));
  }
}

TEST_F(FileImageTest, ImportsOnlySystemDlls) {
  const IMAGE_DATA_DIRECTORY& dir =
      file_->nt().OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  std::set<std::string> imported;
  for (DWORD rva = dir.VirtualAddress;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto* d = file_->at<IMAGE_IMPORT_DESCRIPTOR>(rva);
    ASSERT_NE(d, nullptr) << "the import list runs off the end of the file";
    if (d->Name == 0) break;
    imported.insert(lower(file_->name_at(d->Name)));
  }
  // libgcc_s_dw2-1.dll, libstdc++-6.dll or libwinpthread-1.dll here means the static link failed.
  EXPECT_EQ(imported, kAllowedImports);
  EXPECT_EQ(
      file_->nt().OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress,
      0u)
      << "delay-loaded imports bypass the list above";
}

TEST_F(FileImageTest, HeadersAreReproducibleStrippedAndHardened) {
  const IMAGE_NT_HEADERS32& nt = file_->nt();
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_NE(nt.FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
  EXPECT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
  EXPECT_EQ(nt.FileHeader.TimeDateStamp, 0u) << "a build time stamp makes two builds differ";
  EXPECT_EQ(nt.FileHeader.PointerToSymbolTable, 0u) << "not stripped";
  EXPECT_EQ(nt.FileHeader.NumberOfSymbols, 0u) << "not stripped";

  const WORD flags = nt.OptionalHeader.DllCharacteristics;
  EXPECT_NE(flags & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, 0) << "no ASLR";
  EXPECT_NE(flags & IMAGE_DLLCHARACTERISTICS_NX_COMPAT, 0) << "not DEP-compatible";
  EXPECT_NE(flags & IMAGE_DLLCHARACTERISTICS_NO_SEH, 0);
  EXPECT_NE(nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u)
      << "DYNAMIC_BASE without relocations cannot move";

  const IMAGE_DATA_DIRECTORY& debug = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
  EXPECT_EQ(debug.VirtualAddress, 0u);
  EXPECT_EQ(debug.Size, 0u);
  for (const IMAGE_SECTION_HEADER* s : file_->sections()) {
    const std::string name(
        reinterpret_cast<const char*>(s->Name),
        strnlen(reinterpret_cast<const char*>(s->Name), IMAGE_SIZEOF_SHORT_NAME));
    // "/4" and the like are long names kept in the symbol table's strings: DWARF sections.
    EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
    EXPECT_NE(name.rfind('/', 0), 0u) << name;
  }
}

TEST_F(FileImageTest, LoadConfigListsNoSehHandlers) {
  const IMAGE_DATA_DIRECTORY& dir =
      file_->nt().OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
  if (dir.VirtualAddress == 0) return;  // no load configuration, so no handler table either
  const auto* config = file_->at<IMAGE_LOAD_CONFIG_DIRECTORY32>(dir.VirtualAddress);
  ASSERT_NE(config, nullptr);
  if (config->Size <= offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, SEHandlerTable)) return;
  EXPECT_EQ(config->SEHandlerTable, 0u);
  EXPECT_EQ(config->SEHandlerCount, 0u);
}

// NO_SEH promises the loader that the image has no SEH handler, and Windows
// then refuses to call any handler that lies in it: a handler the code still
// registered would be skipped, and the exception would end the host instead.
// On x86 every registration, compiled or hand-written, links a record into
// the thread's list by storing its address to FS:[0], and compilers emit
// that store as one of the encodings below. No such store means no handler.
// (The GCC build unwinds with DWARF tables, which need no registration.)
struct StoreToFs0 {
  const char* instruction;
  std::vector<int> bytes;  // -1 for "any byte"
};

const std::vector<StoreToFs0> kStoresToFs0 = {
    {"mov fs:[0], eax", {0x64, 0xA3, 0, 0, 0, 0}},
    {"mov fs:[0], r32 (disp32 form)", {0x64, 0x89, -1, 0, 0, 0, 0}},
    {"mov fs:[0], r32 (SIB disp32 form)", {0x64, 0x89, -1, 0x25, 0, 0, 0, 0}},
    {"mov dword fs:[0], imm32", {0x64, 0xC7, 0x05, 0, 0, 0, 0}},
    {"pop dword fs:[0]", {0x64, 0x8F, 0x05, 0, 0, 0, 0}},
};

bool matches(const std::vector<std::uint8_t>& code, std::size_t at, const StoreToFs0& store) {
  if (at + store.bytes.size() > code.size()) return false;
  for (std::size_t i = 0; i < store.bytes.size(); ++i) {
    if (store.bytes[i] >= 0 && code[at + i] != store.bytes[i]) return false;
  }
  const std::uint8_t modrm = code[at + 2];
  // For the MOV r/m32, r32 forms only ModRM bytes with mod = 00 address memory without a register.
  if (store.bytes[1] == 0x89 && store.bytes.size() == 7) return (modrm & 0xC7) == 0x05;
  if (store.bytes[1] == 0x89 && store.bytes.size() == 8) return (modrm & 0xC7) == 0x04;
  return true;
}

// Each store to FS:[0] in `code`, as "instruction at +offset".
std::vector<std::string> stores_to_fs0(const std::vector<std::uint8_t>& code) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at < code.size(); ++at) {
    if (code[at] != 0x64) continue;
    for (const StoreToFs0& store : kStoresToFs0) {
      if (matches(code, at, store))
        found.push_back(std::string(store.instruction) + " at +" + std::to_string(at));
    }
  }
  return found;
}

struct ScanCase {
  const char* name;
  std::vector<std::uint8_t> code;
  std::size_t stores;
};

// The scan has to find what a compiler emits, or its silence about the DLL means nothing.
TEST(StoreToFs0Scan, FindsRegistrationsAndNothingElse) {
  const ScanCase cases[] = {
      {"mov fs:[0], eax", {0x90, 0x64, 0xA3, 0, 0, 0, 0, 0x90}, 1},
      {"mov fs:[0], esp", {0x64, 0x89, 0x25, 0, 0, 0, 0}, 1},
      {"mov fs:[0], ecx", {0x64, 0x89, 0x0D, 0, 0, 0, 0}, 1},
      {"mov fs:[0], edx via SIB", {0x64, 0x89, 0x14, 0x25, 0, 0, 0, 0}, 1},
      {"pop fs:[0]", {0x64, 0x8F, 0x05, 0, 0, 0, 0}, 1},
      {"mov eax, fs:[0] only reads", {0x64, 0xA1, 0, 0, 0, 0}, 0},
      {"mov fs:[4], eax is not the list head", {0x64, 0xA3, 4, 0, 0, 0}, 0},
      {"mov fs:[eax], ecx has no displacement", {0x64, 0x89, 0x08, 0, 0, 0, 0}, 0},
      {"mov fs:[ebp+0], eax", {0x64, 0x89, 0x45, 0, 0, 0, 0}, 0},
      {"cut off at the end", {0x64, 0xA3, 0, 0, 0}, 0},
  };
  for (const ScanCase& c : cases) {
    EXPECT_EQ(stores_to_fs0(c.code).size(), c.stores) << c.name;
  }
}

TEST_F(FileImageTest, CodeRegistersNoSehHandler) {
  std::size_t scanned_bytes = 0;
  for (const IMAGE_SECTION_HEADER* s : file_->sections()) {
    if ((s->Characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE)) == 0) continue;
    const std::vector<std::uint8_t> code = file_->raw(*s);
    scanned_bytes += code.size();
    for (const std::string& store : stores_to_fs0(code)) {
      ADD_FAILURE() << store << " of the section at RVA 0x" << std::hex << s->VirtualAddress;
    }
  }
  EXPECT_GT(scanned_bytes, 0u) << "no executable section found";
}

}  // namespace
}  // namespace morquill::test
