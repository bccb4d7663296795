// The display stops reading, so the line fills and every write runs into its
// time-out: the host must still get each call back within that bound, see one
// notice per stall, and have frames flow again once the display reads.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fault_support.h"

namespace morquill::test {
namespace {

// The driver's write time-outs for one frame: 10 ms per byte plus 10 ms.
constexpr double kStalledWriteMs = 10.0 * kOracleFrameBytes + 10.0;
constexpr double kSlackMs = 3000.0;
// Giving up well before that means time-outs other than the driver's, which a real
// 115200 baud line needs so that it is not cut short while still sending.
constexpr double kEarliestGiveUpMs = kStalledWriteMs - 1000.0;
constexpr double kQuickWriteMs = 1000.0;
constexpr DWORD kHangMs = 20000;
// Each costs a full time-out; two show that the second of a run stays silent.
constexpr int kStalledWritesPerStall = 2;
constexpr int kStalls = 2;
// Linux ptys and socat hold some 40 KB; a line that has not pushed back after
// half a megabyte drops what nobody reads.
constexpr int kMaxFillFrames = 1000;

struct Sent {
  Bytes frame;
  double ms;
  BOOL ok;
  DWORD written;
};

class StallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test_port().empty() || test_peer().empty()) {
      GTEST_SKIP() << "no virtual serial line: set MORQUILL_TEST_PORT and MORQUILL_TEST_PEER to the "
                      "two COM names of a null-modem pair (fault_line.sh does so under Wine)";
    }
    const std::string why = driver_.load();
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_TRUE(peer_.open(test_peer())) << "cannot open the peer " << test_peer();
    driver_->open(test_port().c_str());
    ASSERT_FALSE(spy().create_file.empty());
    ASSERT_NE(spy().create_file[0].result, INVALID_HANDLE_VALUE) << "cannot open " << test_port();
    ASSERT_TRUE(spy().notices.empty()) << describe(notice_texts());
  }

  const Sent& send() {
    const Bytes pixels = random_block(next_seed_++);
    const std::size_t writes = spy().writes.size();
    const TimedSend timed = send_within(driver_.get(), pixels, kHangMs);
    Sent sent{reference_frame(pixels), timed.ms, FALSE, 0};
    if (spy().writes.size() == writes + 1) {
      sent.ok = spy().writes.back().result;
      sent.written = spy().writes.back().written;
    } else {
      ADD_FAILURE() << "one picture made " << spy().writes.size() - writes << " writes";
    }
    unread_.push_back(std::move(sent));
    return unread_.back();
  }

  static bool whole(const Sent& s) { return s.ok && s.written == kOracleFrameBytes; }

  // Sends new pictures, nobody reading, until a write comes back short.
  // Returns how many went through whole before it, or -1 if none did.
  int fill_until_stalled() {
    for (int i = 0; i < kMaxFillFrames; ++i) {
      const Sent& s = send();
      if (!whole(s)) return i;
      EXPECT_LT(s.ms, kQuickWriteMs) << "a write that went through whole, frame " << i;
    }
    return -1;
  }

  // Reads the line dry: it must hold exactly the bytes each write reported
  // written, in order, since the last read. Nothing lost, nothing doubled.
  void expect_line_holds_what_was_written() {
    Bytes expected;
    for (const Sent& s : unread_) {
      const std::size_t n = s.ok ? std::min<std::size_t>(s.written, s.frame.size()) : 0;
      expected.insert(expected.end(), s.frame.begin(), s.frame.begin() + static_cast<long>(n));
    }
    EXPECT_TRUE(same_bytes(peer_.drain(200), expected))
        << "what the line held against what the writes reported written";
    unread_.clear();
  }

  SpiedDriver driver_;
  PeerPort peer_;
  std::vector<Sent> unread_;  // every frame sent since the peer last read
  std::uint32_t next_seed_ = 1;
};

TEST_F(StallTest, OneNoticePerStallBoundedWritesAndRecovery) {
  std::string figure = "figure: stalled:";
  for (int stall = 1; stall <= kStalls; ++stall) {
    SCOPED_TRACE("stall " + std::to_string(stall));
    const int whole_frames = fill_until_stalled();
    if (whole_frames < 0) {
      if (under_wine()) FAIL() << "the line never filled after " << kMaxFillFrames << " frames";
      GTEST_SKIP() << "the far end never pushed back after " << kMaxFillFrames
                   << " frames: a line without flow control drops what nobody reads";
    }
    for (int k = 1; k < kStalledWritesPerStall; ++k) send();

    char part[160];
    std::snprintf(part, sizeof part, " stall %d after %d whole frames:", stall, whole_frames);
    figure += part;
    for (std::size_t i = unread_.size() - kStalledWritesPerStall; i < unread_.size(); ++i) {
      const Sent& s = unread_[i];
      EXPECT_FALSE(whole(s)) << "a write into a full line went through";
      EXPECT_GE(s.ms, kEarliestGiveUpMs) << "the write gave up early: time-outs shorter than "
                                         << kStalledWriteMs << " ms for a frame";
      EXPECT_LE(s.ms, kStalledWriteMs + kSlackMs) << "the write outlasted its time-out";
      std::snprintf(part, sizeof part, " %.0f ms (%s, %lu of %u bytes)", s.ms,
                    s.ok ? "TRUE" : "FALSE", static_cast<unsigned long>(s.written),
                    static_cast<unsigned>(kOracleFrameBytes));
      figure += part;
    }
    EXPECT_EQ(spy().notices.size(), static_cast<std::size_t>(stall))
        << "one notice per stall, got " << describe(notice_texts());

    // The display reads again: what was written is there, and frames flow.
    expect_line_holds_what_was_written();
    const std::size_t notices_before = spy().notices.size();
    const Sent& fresh = send();
    EXPECT_TRUE(whole(fresh)) << "the first write after reading again, " << fresh.written << " bytes";
    EXPECT_LT(fresh.ms, kQuickWriteMs);
    const bool intact = same_bytes(peer_.read(kOracleFrameBytes), fresh.frame);
    EXPECT_TRUE(intact) << "the first frame after reading again did not arrive whole";
    unread_.clear();
    EXPECT_EQ(spy().notices.size(), notices_before) << "a write that went through raised a notice";
    figure += intact ? ", then a frame intact;" : ", then no frame;";
  }
  EXPECT_TRUE(notices_are(std::vector<std::wstring>(kStalls, kWriteFailed)));
  std::printf("%s %u notices (bound %.0f ms + %.0f ms slack)\n", figure.c_str(),
              static_cast<unsigned>(spy().notices.size()), kStalledWriteMs, kSlackMs);
}

}  // namespace
}  // namespace morquill::test
