// The Intel HEX reader: records, checksums, addresses, the fit below the bootloader.
#include "intel_hex.h"

#include <cstdio>

namespace morquill::flash {
namespace {

// Turns the text of an Intel HEX file into one flat flash image, line by line, and stops at the
// first fault with an empty image and a reason. Each line is decoded to bytes, checked for length
// and checksum, then handled by its type: data lands at the current base plus the record's own
// offset, and an address record moves that base for the records after it. The image grows as data
// arrives, so records may come in any order of address.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string address_text(std::size_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04zx", address);
  return text;
}

std::string byte_text(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", unsigned{value});
  return text;
}

FlashImage read_intel_hex(std::string_view text, std::size_t limit, std::string& error) {
  FlashImage image;
  std::vector<bool> given;  // which bytes a record gave, to refuse a second record for the same address
  std::size_t base = 0;     // from the last 02 or 04 record
  bool ended = false;
  std::size_t line_number = 0;
  const auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(line_number) + ": " + why;
    return FlashImage{};
  };
  while (!text.empty()) {
    ++line_number;
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // The last line may lack its newline; the rest then becomes empty, which ends the loop.
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty()) continue;
    // Reached only by lines with text on them, so blank lines after the end record are accepted.
    if (ended) return fail("a record after the end-of-file record");
    if (line[0] != ':') return fail("a record begins with ':', this line does not");
    line.remove_prefix(1);
    // Ten digits are the five bytes a record has even without data: the count, two of offset, the
    // type and the checksum.
    if (line.size() % 2 != 0 || line.size() < 10) return fail("not a whole record (too short, or an odd number of digits)");
    std::vector<std::uint8_t> record;
    for (std::size_t i = 0; i < line.size(); i += 2) {
      const int high = hex_digit(line[i]), low = hex_digit(line[i + 1]);
      if (high < 0 || low < 0) return fail("'" + std::string(line.substr(i, 2)) + "' is not a hex byte");
      record.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    const std::size_t count = record[0];
    if (record.size() != count + 5) {
      return fail("the record says " + std::to_string(count) + " data bytes and holds " +
                  std::to_string(record.size() >= 5 ? record.size() - 5 : 0));
    }
    unsigned sum = 0;
    for (const std::uint8_t b : record) sum += b;
    // The last byte is chosen so that the whole record sums to 0 modulo 256: 00 00 00 01 ends in
    // ff, as 1 + 0xff = 0x100.
    if ((sum & 0xffu) != 0) {
      const auto wanted = static_cast<std::uint8_t>(0x100u - ((sum - record.back()) & 0xffu));
      return fail("checksum " + byte_text(record.back()) + ", the record's bytes want " + byte_text(wanted) +
                  " (the file is damaged)");
    }
    const std::size_t offset = std::size_t{record[1]} << 8 | record[2];
    const std::uint8_t type = record[3];
    const std::uint8_t* data = record.data() + 4;
    switch (type) {
      case 0x00: {
        const std::size_t from = base + offset;
        // Checked before the image grows, so a far-off address cannot ask for a huge buffer.
        // Ending exactly at the limit is allowed.
        if (from + count > limit) {
          error = "the program reaches " + address_text(from + count) + ", beyond the " + std::to_string(limit) +
                  " bytes of flash below the bootloader (line " + std::to_string(line_number) + ")";
          return {};
        }
        // A gap skipped over reads as 0xff but stays unmarked in `given`, so a later record may
        // still fill it.
        if (from + count > image.bytes.size()) {
          image.bytes.resize(from + count, 0xff);
          given.resize(from + count, false);
        }
        for (std::size_t i = 0; i < count; ++i) {
          if (given[from + i]) return fail("a second record for " + address_text(from + i));
          given[from + i] = true;
          image.bytes[from + i] = data[i];
        }
        break;
      }
      case 0x01:
        ended = true;
        break;
      case 0x02:
      case 0x04:
        if (count != 2) return fail("an address record holds 2 bytes");
        // Type 02 counts in units of 16 bytes, type 04 in units of 64 KB: 10 00 in a 02 record and
        // 00 01 in a 04 record both give base 0x10000.
        base = (std::size_t{data[0]} << 8 | data[1]) << (type == 0x02 ? 4 : 16);
        break;
      case 0x03:
      case 0x05:
        break;
      default:
        return fail("unknown record type " + byte_text(type));
    }
  }
  if (!ended) {
    error = "no end-of-file record: the file is cut short";
    return {};
  }
  // An end record alone is refused here; the caller takes an empty image as failure, so it must
  // come with a reason.
  if (image.bytes.empty()) {
    error = "no program in it (no data records)";
    return {};
  }
  return image;
}

}  // namespace morquill::flash
