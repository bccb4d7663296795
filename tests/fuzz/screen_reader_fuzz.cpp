// libFuzzer target for the line's FrameReader: the input is a script of chunks, whole frames, quiet spells and limits.
//
// Time passes in two ways, as on the real line: a quiet spell ends with idle(),
// while a chunk fed late (the reader was descheduled) had waited in the buffer
// all along and must never be taken as coming after silence. Chunks come in
// whole milliseconds and quiet spells in halves of one, so silence is also
// looked for half a millisecond before and after a deadline.
//
// Build and run (from the repository root):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I link -I tools/line \
//       tests/fuzz/screen_reader_fuzz.cpp tools/line/frame_reader.cpp -o /tmp/screen_reader_fuzz
//   /tmp/screen_reader_fuzz -max_total_time=10
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame_reader.h"

namespace {

using morquill::FrameCounts;
using morquill::FrameReader;
using morquill::kFrameBytes;
using morquill::kLineSilenceNs;

constexpr std::int64_t kNsPerMs = 1'000'000;

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "screen_reader_fuzz: invariant broken: %s\n", what);
    std::abort();
  }
}

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Up to `n` bytes of the input itself, so the fuzzer controls their values.
  std::vector<std::uint8_t> bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void check_monotonic(const FrameCounts& before, const FrameCounts& after) {
  check(after.frames >= before.frames, "frames never decrease");
  check(after.bad >= before.bad, "bad never decreases");
  check(after.partial >= before.partial, "partial never decreases");
  check(after.bytes >= before.bytes, "bytes never decrease");
  check(after.dropped_bytes >= before.dropped_bytes, "dropped bytes never decrease");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> delivered;
  FrameReader reader([&](const morquill::Frame& frame) {
    check(frame.size() == kFrameBytes, "a frame is kFrameBytes long");
    check(frame[0] == morquill::kFrameLeadByte, "a delivered frame starts with the lead byte");
    delivered.emplace_back(frame.begin(), frame.end());
  });

  Script script(data, size);
  std::int64_t now_ns = 0;
  std::uint64_t consumed = 0;
  std::uint64_t limit = 0;

  while (!script.done()) {
    const FrameCounts before = reader.counts();
    const std::uint8_t op = script.byte();
    const unsigned arg = op >> 2;

    switch (op & 3) {
      case 0: {  // raw bytes, read 0..63 ms after the last step with no quiet spell between
        now_ns += arg * kNsPerMs;
        const bool was_discarding = reader.discarding();
        const std::size_t length = script.byte() | (std::size_t{script.byte()} & 3) << 8;
        const std::vector<std::uint8_t> chunk = script.bytes(length);
        const std::size_t used = reader.feed(chunk.data(), chunk.size(), now_ns);
        check(used <= chunk.size(), "feed consumes no more than it is given");
        check(used == chunk.size() || reader.limit_reached(), "only the frame limit leaves bytes unconsumed");
        check(reader.counts().partial == before.partial, "a late chunk never cuts the frame in progress");
        check(!was_discarding || reader.discarding(), "a late chunk never ends a discard");
        consumed += used;
        break;
      }
      case 1: {  // a quiet spell of 0..31.5 ms, ended by idle()
        now_ns += arg * kNsPerMs / 2;
        const bool was_waiting = reader.waiting_for_silence();
        const std::size_t pending_before = reader.pending_bytes();
        reader.idle(now_ns);
        check(reader.counts().frames == before.frames && reader.counts().bad == before.bad,
              "idle() delivers no frame and finds no bad one");
        if (reader.silence_deadline_ns() <= now_ns) {
          check(!reader.waiting_for_silence(), "silence ends frame or discard");
        } else {
          check(reader.waiting_for_silence() == was_waiting && reader.pending_bytes() == pending_before,
                "idle() before the deadline changes nothing");
        }
        break;
      }
      case 2: {  // a whole good frame in 1..8 pieces, 0, 15, 30 or 45 ms apart, maybe after a silence
        if (arg & 0x20) {
          now_ns += kLineSilenceNs;
          reader.idle(now_ns);
        }
        const bool clean_start = !reader.waiting_for_silence() && !reader.limit_reached();
        std::vector<std::uint8_t> frame(kFrameBytes, script.byte());
        frame[0] = morquill::kFrameLeadByte;
        const std::size_t pieces = (arg & 7) + 1;
        const std::int64_t spacing_ns = ((arg >> 3) & 3) * 15 * kNsPerMs;
        const std::size_t delivered_before = delivered.size();
        for (std::size_t from = 0, piece = 0; piece < pieces; ++piece) {
          const std::size_t to = piece + 1 == pieces ? kFrameBytes : from + kFrameBytes / pieces;
          if (piece != 0) now_ns += spacing_ns;
          consumed += reader.feed(frame.data() + from, to - from, now_ns);
          from = to;
        }
        if (clean_start) {
          check(delivered.size() == delivered_before + 1, "a whole frame after silence is delivered, however late its pieces");
          check(delivered.back() == frame, "a delivered frame holds the bytes sent");
        }
        break;
      }
      case 3: {  // a frame limit at or above what is already delivered; 0 lifts it
        limit = arg == 0 ? 0 : reader.counts().frames + arg;
        reader.set_frame_limit(limit);
        break;
      }
    }

    const FrameCounts& after = reader.counts();
    check_monotonic(before, after);
    check(after.bytes == consumed, "every consumed byte is counted");
    check(after.bytes == kFrameBytes * after.frames + after.dropped_bytes + reader.pending_bytes(),
          "bytes are whole frames, dropped bytes or pending bytes");
    check(reader.pending_bytes() < kFrameBytes, "a pending frame is never whole");
    check(after.frames == delivered.size(), "every counted frame was delivered");
    check(limit == 0 || after.frames <= limit, "no frame past the limit");
    check(after.bad + after.partial <= after.dropped_bytes, "each bad or partial frame drops at least a byte");
  }
  return 0;
}
