// Section sizes and the end of static RAM of a firmware ELF, through libelf.
#include "elf_info.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

namespace morquill::board {
namespace {

// The NUL-terminated string that `sym` names, read from the bytes of its
// section as the file stores them (for flash, what the chip is programmed with).
std::string string_in_section(Elf* elf, const GElf_Sym& sym) {
  Elf_Scn* scn = elf_getscn(elf, sym.st_shndx);
  GElf_Shdr sh{};
  // Only a section with bytes in the file can be read; a symbol in .bss, or an undefined one,
  // gives an empty string.
  if (!scn || !gelf_getshdr(scn, &sh) || sh.sh_type != SHT_PROGBITS) return {};
  Elf_Data* data = elf_getdata(scn, nullptr);
  if (!data || !data->d_buf || sym.st_value < sh.sh_addr) return {};
  // In a linked program st_value is an address, so the section's start is taken off to get an
  // offset into its bytes.
  const std::size_t from = sym.st_value - sh.sh_addr;
  // Cut to the section's data, so a symbol size that is too large cannot read past the buffer. A
  // size of 0 gives an empty string.
  const std::size_t to = std::min<std::size_t>(from + sym.st_size, data->d_size);
  if (from >= to) return {};
  const char* bytes = static_cast<const char*>(data->d_buf) + from;
  return std::string(bytes, strnlen(bytes, to - from));
}

}  // namespace

bool read_firmware_size(const std::string& path, FirmwareSize& size, std::string& error) {
  // Cleared first, and filled only after the last check that can fail, so a false return leaves
  // the defaults.
  size = {};
  // libelf requires this call before elf_begin.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    error = "libelf is too old";
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  // Each failure after the open goes through here, so handle and descriptor are released; elf may
  // still be null when elf_begin itself failed.
  const auto fail = [&](const std::string& what) {
    error = path + ": " + what;
    if (elf) elf_end(elf);
    ::close(fd);
    return false;
  };
  GElf_Ehdr header{};
  if (!elf || elf_kind(elf) != ELF_K_ELF || !gelf_getehdr(elf, &header)) return fail("not an ELF file");
  if (header.e_machine != EM_AVR) return fail("not an AVR program");
  // An object file (.o) has code but no addresses yet: run, it would crash at once.
  if (header.e_type != ET_EXEC) return fail("not a linked AVR program (an object file? link it with avr-gcc)");
  std::size_t names = 0;
  if (elf_getshdrstrndx(elf, &names) != 0) return fail("no section names");

  std::uint32_t bss_end = 0;
  GElf_Sym version_sym{};
  bool has_version = false;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr sh{};
    if (!gelf_getshdr(scn, &sh)) continue;
    const char* name = elf_strptr(elf, names, sh.sh_name);
    if (!name) continue;
    const auto bytes = static_cast<std::uint32_t>(sh.sh_size);
    if (std::strcmp(name, ".text") == 0) size.flash_bytes += bytes;
    // Counted twice, as the initial values sit in flash and are copied to RAM at startup: .text
    // 5000, .data 100 and .bss 300 give 5100 bytes of flash and 400 of static RAM.
    if (std::strcmp(name, ".data") == 0) {
      size.flash_bytes += bytes;
      size.static_ram += bytes;
    }
    if (std::strcmp(name, ".bss") == 0 || std::strcmp(name, ".noinit") == 0) size.static_ram += bytes;
    if (sh.sh_type == SHT_SYMTAB) {
      Elf_Data* data = elf_getdata(scn, nullptr);
      // An entry size of 0 gives no symbols instead of a division by zero.
      const std::size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
      for (std::size_t i = 0; data && i < count; ++i) {
        GElf_Sym sym{};
        if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
        const char* sym_name = elf_strptr(elf, sh.sh_link, sym.st_name);
        // Data addresses carry avr-ld's 0x800000 offset.
        if (sym_name && (std::strcmp(sym_name, "__bss_end") == 0 || std::strcmp(sym_name, "_end") == 0)) {
          // The mask drops the offset, so 0x8004a2 becomes 0x04a2. The higher of the two symbols
          // wins, whatever their order in the table; with neither, the result stays 0.
          bss_end = std::max(bss_end, static_cast<std::uint32_t>(sym.st_value & 0xffff));
        }
        if (sym_name && std::strcmp(sym_name, "morquill_card_font") == 0) size.has_card = true;
        if (sym_name && std::strcmp(sym_name, "morquill_firmware_version") == 0) {
          version_sym = sym;
          has_version = true;
        }
      }
    }
  }
  size.ram_end_addr = bss_end;
  // Must come before elf_end, which frees the section data the string is copied from.
  if (has_version) size.version = string_in_section(elf, version_sym);
  elf_end(elf);
  ::close(fd);
  return true;
}

}  // namespace morquill::board
