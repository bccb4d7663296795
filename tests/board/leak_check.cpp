// Proves the leak suppressions narrow: the board is loaded and run as the
// tests do, so simavr's own allocations are made and never freed, and one
// block of ours is lost on purpose. LeakSanitizer must report exactly that
// block; the test passes on its summary line, whatever the exit status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "board.h"

namespace {

// Not inlined, so the lost block's stack names our frame and no simavr one.
[[gnu::noinline]] void lose_a_block() {
  static void* volatile lost;
  lost = std::malloc(24);
  std::memset(lost, 0, 24);
  lost = nullptr;
}

}  // namespace

int main() {
  std::string error;
  std::unique_ptr<morquill::board::Board> board = morquill::board::Board::load(MORQUILL_FIRMWARE, error);
  if (!board) {
    std::fprintf(stderr, "leak_check: %s\n", error.c_str());
    return 2;
  }
  board->run_until(morquill::board::kStartUpDeadlineNs);
  board.reset();
  lose_a_block();
  return 0;
}
