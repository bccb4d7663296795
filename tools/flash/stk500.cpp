// STK500 version 1 commands over a ByteLine.
#include "stk500.h"

#include <vector>

namespace morquill::flash {
namespace {

// A bootloader answers at once; a page write on the chip takes about 4.5 ms.
constexpr int kAnswerMs = 500;

}  // namespace

// The timeout bounds each read separately, so a command that returns data can take up to three
// waits, not one.
Reply Stk500::exchange(std::span<const std::uint8_t> command, std::span<std::uint8_t> answer, int timeout_ms) {
  if (!line_.write(command)) return Reply::kLineLost;
  std::uint8_t in_sync = 0;
  int n = line_.read({&in_sync, 1}, timeout_ms);
  if (n < 0) return Reply::kLineLost;
  if (n == 0) return Reply::kNoAnswer;
  // NOSYNC ends here too, and whatever follows the unexpected byte stays unread.
  if (in_sync != stk::kInSync) return Reply::kOutOfSync;
  if (!answer.empty()) {
    n = line_.read(answer, timeout_ms);
    if (n < 0) return Reply::kLineLost;
    // The negative case must be handled first: cast to size_t, -1 would become a huge count and
    // pass as a full answer.
    if (static_cast<std::size_t>(n) < answer.size()) return Reply::kNoAnswer;
  }
  std::uint8_t ok = 0;
  n = line_.read({&ok, 1}, timeout_ms);
  if (n < 0) return Reply::kLineLost;
  if (n == 0) return Reply::kNoAnswer;
  return ok == stk::kOk ? Reply::kOk : Reply::kOutOfSync;
}

Reply Stk500::sync(int attempts, int wait_ms) {
  const std::uint8_t command[] = {stk::kGetSync, stk::kCrcEop};
  Reply reply = Reply::kNoAnswer;
  for (int i = 0; i < attempts; ++i) {
    // Otherwise a late reply to the previous attempt would be taken for this one's.
    line_.discard_input();
    reply = exchange(command, {}, wait_ms);
    // Silence and stray bytes are worth another try; a lost line is not.
    if (reply == Reply::kOk || reply == Reply::kLineLost) break;
  }
  // Answers to the attempts the bootloader caught late may still be on the way.
  if (reply == Reply::kOk) {
    // This last exchange decides the result, so sync() can still fail after an attempt succeeded.
    line_.discard_input();
    reply = exchange(command, {}, kAnswerMs);
  }
  return reply;
}

Reply Stk500::read_signature(std::array<std::uint8_t, 3>& signature) {
  const std::uint8_t command[] = {stk::kReadSign, stk::kCrcEop};
  return exchange(command, signature, kAnswerMs);
}

Reply Stk500::enter_programming() {
  const std::uint8_t command[] = {stk::kEnterProgmode, stk::kCrcEop};
  return exchange(command, {}, kAnswerMs);
}

Reply Stk500::leave_programming() {
  const std::uint8_t command[] = {stk::kLeaveProgmode, stk::kCrcEop};
  return exchange(command, {}, kAnswerMs);
}

Reply Stk500::load_address(std::uint32_t byte_address) {
  // Byte address 0x1F80 is word 0x0FC0, sent low byte first as C0 0F. Two bytes reach up to byte
  // address 0x1FFFF.
  const std::uint32_t word = byte_address / 2;
  const std::uint8_t command[] = {stk::kLoadAddress, static_cast<std::uint8_t>(word & 0xff),
                                  static_cast<std::uint8_t>(word >> 8), stk::kCrcEop};
  return exchange(command, {}, kAnswerMs);
}

Reply Stk500::program_page(std::span<const std::uint8_t> data) {
  // The length goes high byte first, the reverse of load_address(): 128 bytes is 00 80.
  std::vector<std::uint8_t> command = {stk::kProgPage, static_cast<std::uint8_t>(data.size() >> 8),
                                       static_cast<std::uint8_t>(data.size() & 0xff), stk::kFlashMemory};
  command.insert(command.end(), data.begin(), data.end());
  command.push_back(stk::kCrcEop);
  return exchange(command, {}, kAnswerMs);
}

// The span's size is both the count requested and the count awaited. On failure its contents may
// be partly overwritten.
Reply Stk500::read_page(std::span<std::uint8_t> data) {
  const std::uint8_t command[] = {stk::kReadPage, static_cast<std::uint8_t>(data.size() >> 8),
                                  static_cast<std::uint8_t>(data.size() & 0xff), stk::kFlashMemory, stk::kCrcEop};
  return exchange(command, data, kAnswerMs);
}

}  // namespace morquill::flash
