// The whole path, end to end: morquill-send under Wine hands pictures to
// morquill.dll, which writes them to COM18; this test reads the far end of the
// line (tty19) itself with morquill-screen's reader and decoder and compares
// every frame with the picture it must show, computed here. Through the probe
// driver it reads morquill-send's own call times and, in the soak, the host's
// memory and handles; the WriteFile floor puts the driver's call time beside
// that of a bare write of the same frames on the same line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "far_end.h"
#include "frame_cases.h"
#include "picture.h"
#include "probe_figures.h"
#include "programs.h"

namespace morquill::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kSend[] = "morquill-send.exe";
constexpr char kDriver[] = "morquill.dll";
constexpr char kProbe[] = "morquill_probe.dll";
constexpr char kFloor[] = "morquill_line_floor.exe";

// Distinct pictures sent in turn in the throughput and soak cases: a frame
// lost, repeated or swapped shows as a frame with the wrong picture.
constexpr std::size_t kCycle = 100;
constexpr std::uint64_t kThroughputFrames = 2000;
constexpr std::uint64_t kSoakFrames = 100'000;
static_assert(kThroughputFrames % kCycle == 0 && kSoakFrames % kCycle == 0);

// Allowed growth of PagefileUsage: the C runtime and Wine may round an allocation up to a few pages.
constexpr unsigned long long kPagefileSlackBytes = 65536;

constexpr double kLineMsPerFrame = double{kLineBitsPerByte} * kFrameBytes * 1000.0 / kLineBaud;

const char kHangHint[] =
    " (a write to COM18 may have failed and left the driver's notice box waiting for OK, which Wine's null "
    "driver shows to nobody)";

// ---- Pictures, made here rather than by the programs under test ----

// About half the pixels set, with no symmetry: a mirrored, flipped or shifted
// picture, a wrong bit order or a swapped band all show.
Picture random_picture(std::uint32_t seed) {
  test::Xorshift32 rng(seed);
  Picture picture;
  for (std::uint8_t& pixel : picture.pixels) pixel = static_cast<std::uint8_t>((rng.next() >> 16) & 1);
  return picture;
}

// Its definition: a one-pixel frame round the edge and a solid 5 x 5 mark top left.
Picture border_picture() {
  Picture picture;
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) {
      const bool set = x == 0 || y == 0 || x == kWidthPx - 1 || y == kHeightPx - 1 || (x < 5 && y < 5);
      picture.pixels[static_cast<std::size_t>(y * kWidthPx + x)] = set ? 1 : 0;
    }
  }
  return picture;
}

// A binary PBM (P4): rows of 11 bytes, the leftmost pixel in the top bit, 1 dark, the padding bits 0.
std::string pbm(const Picture& picture) {
  std::string bytes = "P4\n84 48\n";
  for (int y = 0; y < kHeightPx; ++y) {
    for (int byte_x = 0; byte_x < kWidthPx; byte_x += 8) {
      unsigned byte = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (byte_x + bit < kWidthPx && picture.dark(byte_x + bit, y)) byte |= 0x80u >> bit;
      }
      bytes += static_cast<char>(byte);
    }
  }
  return bytes;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

int count_set(const Picture& picture) {
  return static_cast<int>(std::count(picture.pixels.begin(), picture.pixels.end(), std::uint8_t{1}));
}

// kCycle random pictures as PBM files in `folder`; frame i must show picture i % kCycle.
ExpectedSequence write_cycle(const fs::path& folder, std::uint64_t frames) {
  ExpectedSequence expected;
  expected.frames = frames;
  for (std::size_t i = 0; i < kCycle; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03zu.pbm", i);
    expected.pictures.push_back(random_picture(static_cast<std::uint32_t>(1000 + i)));
    expected.names.push_back(name);
    const std::string bytes = pbm(expected.pictures.back());
    write_bytes(folder / name, bytes.data(), bytes.size());
  }
  return expected;
}

// morquill-send's arguments for it: every picture in turn, as many passes as make the frames.
std::vector<std::string> cycle_arguments(const ExpectedSequence& expected) {
  std::vector<std::string> args = {"--repeat", std::to_string(expected.frames / kCycle)};
  args.insert(args.end(), expected.names.begin(), expected.names.end());
  return args;
}

// ---- The helpers' figures files ----

struct Figures {
  std::optional<unsigned long long> calls;
  std::vector<Resources> resources;
  std::vector<double> call_ns;
};

::testing::AssertionResult read_figures(const fs::path& path, Figures& figures) {
  std::ifstream in(path);
  if (!in) return ::testing::AssertionFailure() << "no figures in " << path << ": the helper wrote none";
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    bool ok = true;
    if (word == kCallsWord) {
      unsigned long long calls = 0;
      ok = static_cast<bool>(fields >> calls);
      figures.calls = calls;
    } else if (word == kResourcesWord) {
      Resources r;
      ok = static_cast<bool>(fields >> r.after_call >> r.process.pagefile_bytes >> r.process.working_set_bytes >>
                             r.process.handle_count >> r.process.fresh_handle);
      figures.resources.push_back(r);
    } else if (word == kCallTimeWord) {
      double ns = 0;
      ok = static_cast<bool>(fields >> ns);
      figures.call_ns.push_back(ns);
    } else {
      ok = false;
    }
    if (!ok) return ::testing::AssertionFailure() << path << ": a line of no known form: " << line;
  }
  if (!figures.calls) return ::testing::AssertionFailure() << path << " gives no count of calls";
  return ::testing::AssertionSuccess();
}

struct CallTimes {
  double mean_ms = 0, median_ms = 0, p99_ms = 0, max_ms = 0;
};

CallTimes call_times(std::vector<double> ns) {
  CallTimes t;
  if (ns.empty()) return t;
  std::sort(ns.begin(), ns.end());
  t.mean_ms = std::accumulate(ns.begin(), ns.end(), 0.0) / static_cast<double>(ns.size()) / 1e6;
  t.median_ms = ns[ns.size() / 2] / 1e6;
  t.p99_ms = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1e6;
  t.max_ms = ns.back() / 1e6;
  return t;
}

std::string format(const char* printf_format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, printf_format, value);
  return text;
}

std::string describe_times(const CallTimes& t) {
  return "mean " + format("%.3f", t.mean_ms) + " ms (median " + format("%.3f", t.median_ms) + ", p99 " +
         format("%.3f", t.p99_ms) + ", max " + format("%.3f", t.max_ms) + ")";
}

std::string hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", value);
  return text;
}

double frames_per_s(const FarEndReport& far) {
  return far.first_to_last_s > 0 ? static_cast<double>(far.counts.frames - 1) / far.first_to_last_s : 0;
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// ---- The cases ----

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (win_bin().empty()) {
      GTEST_SKIP() << "MORQUILL_WIN_BIN is not set; configure this tree with "
                      "-DMORQUILL_WIN_BIN=<Windows build>/bin (make test does)";
    }
    for (const char* name : {kSend, kDriver, kProbe, kFloor}) {
      if (!fs::exists(win_bin() / name)) {
        GTEST_SKIP() << (win_bin() / name).string() << " is not built yet; build the Windows tree first";
      }
    }
    if (!on_path("socat")) {
      GTEST_SKIP() << "socat is not installed; it makes the virtual line";
    }
    WorkFolder::remove_stale();
    work_.emplace();
    std::string error;
    ASSERT_TRUE(line_.start(error)) << error;
  }

  const fs::path& work() const { return work_->path(); }

  struct Transfer {
    Exit exit;
    FarEndReport far;
  };

  // Runs a Windows program that writes COM18 while the far end checks what arrives.
  Transfer transfer(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const ExpectedSequence& expected, double limit_s,
                    std::size_t keep_frames = 0) {
    Transfer t;
    FarEnd far(expected, keep_frames);
    std::string error;
    if (!far.start(line_.display_tty().string(), error)) {
      t.exit.killed = "not started, the far end did not open: " + error;
      return t;
    }
    RunLimits limits{.limit_s = limit_s, .progress = [&far] { return far.bytes_so_far(); }, .stall_s = 30};
    t.exit = run_under_wine(program, args, work(), env, limits);
    // A sender that ended well has handed every byte over; the relay may still hold some.
    t.far = far.finish(t.exit.status == 0 ? 10.0 : 1.0);
    return t;
  }

  // morquill-send through the probe driver, its figures in probe.txt.
  Transfer send(std::vector<std::string> args, const ExpectedSequence& expected, Figures& figures,
                double limit_s, std::size_t keep_frames = 0) {
    const fs::path figures_file = work() / "probe.txt";
    std::vector<std::string> all = {"--port", "COM" + std::to_string(kSenderLine), "--fps", "0",
                                    "--dll",  windows_path(win_bin() / kProbe)};
    all.insert(all.end(), args.begin(), args.end());
    Transfer t = transfer(kSend, all, {std::string(kProbeFiguresVariable) + "=" + windows_path(figures_file)},
                          expected, limit_s, keep_frames);
    if (t.exit.status == 0) {
      EXPECT_TRUE(read_figures(figures_file, figures));
    }
    return t;
  }

  static ::testing::AssertionResult ran(const std::string& name, const Exit& exit) {
    if (exit.killed.empty() && exit.status == 0) return ::testing::AssertionSuccess();
    const bool hung = exit.killed.ends_with("so killed");
    return ::testing::AssertionFailure() << describe(name, exit) << (hung ? kHangHint : "");
  }

  static ::testing::AssertionResult intact(const FarEndReport& far, const ExpectedSequence& expected) {
    const std::string faults = far.faults(expected);
    if (faults.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << faults;
  }

 private:
  std::optional<WorkFolder> work_;
  Line line_;  // ends before the work folder goes
};

// Three pictures, one frame each: a PBM written here (its frame must be the
// one computed here from the definition of the wire frame, byte for byte),
// the sample PNG (as its PBM twin converts), the border
// pattern (as its definition says, the mark top left).
TEST_F(EndToEnd, Picture) {
  const Picture test_picture = random_picture(20240607);
  const std::string test_pbm = pbm(test_picture);
  ASSERT_EQ(test_pbm.size(), 9u + 11u * 48u);  // the header, then 48 rows of 11 bytes
  write_bytes(work() / "test.pbm", test_pbm.data(), test_pbm.size());

  // The PNG goes out through the system's codec; the picture it must show is
  // its PBM twin (the Windows tests check the two decode alike), converted here.
  const fs::path sample = source_dir() / "tools/send/samples/morquill.png";
  const fs::path sample_twin = source_dir() / "tools/send/samples/morquill.pbm";
  const std::vector<std::uint8_t> twin_bytes = read_bytes(sample_twin);
  ASSERT_FALSE(twin_bytes.empty()) << sample_twin << " is missing";
  Image twin;
  PixelBlock block{};
  PictureError error;
  ASSERT_TRUE(decode_pnm(twin_bytes, twin, error)) << sample_twin << " " << error.message;
  ASSERT_TRUE(convert_image(twin, ConvertOptions{}, block, error)) << sample_twin << " " << error.message;
  Picture sample_picture;
  std::copy_n(block.begin(), kPictureBytes, sample_picture.pixels.begin());
  fs::copy_file(sample, work() / "morquill.png");

  const ExpectedSequence expected{
      {test_picture, sample_picture, border_picture()}, {"test.pbm", "morquill.png", "the border pattern"}, 3};
  Figures figures;
  const Transfer t = send({"test.pbm", "morquill.png", "--pattern", "border"}, expected, figures, 60, 3);
  ASSERT_TRUE(ran("morquill-send", t.exit));
  EXPECT_EQ(figures.calls, 3u) << "LCD_SendToGfxMemory calls";
  ASSERT_TRUE(intact(t.far, expected));

  std::vector<std::uint8_t> wire(kFrameBytes);
  test::reference_encode_frame(test_picture.pixels.data(), wire.data());
  ASSERT_EQ(t.far.kept.size(), 3u);
  EXPECT_TRUE(std::equal(wire.begin(), wire.end(), t.far.kept[0].begin()))
      << "test.pbm decoded right, yet its frame differs from the wire frame computed here: the decoder is wrong";

  std::cout << "figure: picture: " << figures.calls.value_or(0) << " sent, " << t.far.counts.frames << " received, "
            << t.far.counts.bad << " bad, " << t.far.counts.partial << " partial; test.pbm arrived byte for byte, "
            << "morquill.png pixel for pixel (" << count_set(sample_picture) << " of " << kPictureBytes
            << " pixels set), the border with its mark top left" << std::endl;
}

// 2000 frames as fast as the driver returns, then the same frames by a bare
// WriteFile loop on the same line: the floor under the driver's call time.
TEST_F(EndToEnd, Throughput) {
  const ExpectedSequence expected = write_cycle(work(), kThroughputFrames);
  Figures driver;
  const Transfer sent = send(cycle_arguments(expected), expected, driver, 60);
  ASSERT_TRUE(ran("morquill-send", sent.exit));
  ASSERT_TRUE(intact(sent.far, expected)) << "frames sent by morquill-send";
  ASSERT_EQ(driver.calls, kThroughputFrames) << "LCD_SendToGfxMemory calls";

  std::vector<std::uint8_t> frames(kFrameBytes * kThroughputFrames);
  for (std::uint64_t i = 0; i < kThroughputFrames; ++i) {
    test::reference_encode_frame(expected.pictures[i % kCycle].pixels.data(), frames.data() + i * kFrameBytes);
  }
  write_bytes(work() / "frames.bin", frames.data(), frames.size());
  const Transfer bare = transfer(kFloor, {"COM" + std::to_string(kSenderLine), "frames.bin", "floor.txt"}, {},
                                 expected, 60);
  ASSERT_TRUE(ran("the WriteFile floor", bare.exit));
  ASSERT_TRUE(intact(bare.far, expected)) << "frames written by the WriteFile floor";
  Figures floor;
  ASSERT_TRUE(read_figures(work() / "floor.txt", floor));
  ASSERT_EQ(floor.calls, kThroughputFrames);

  const CallTimes call = call_times(driver.call_ns);
  const CallTimes write = call_times(floor.call_ns);
  std::cout << "figure: throughput: " << *driver.calls << " sent, " << sent.far.counts.frames << " received, "
            << sent.far.counts.bad << " bad, " << sent.far.counts.partial << " partial, "
            << format("%.0f", frames_per_s(sent.far)) << " frames/s at the display; LCD_SendToGfxMemory "
            << describe_times(call) << " vs " << format("%.1f", kLineMsPerFrame)
            << " ms of line time per frame at " << kLineBaud << " baud" << std::endl;
  std::cout << "figure: throughput: WriteFile floor, the same " << *floor.calls << " frames as one " << kFrameBytes
            << "-byte WriteFile each: " << describe_times(write) << ", " << format("%.0f", frames_per_s(bare.far))
            << " frames/s at the display; LCD_SendToGfxMemory / WriteFile "
            << format("%.2f", call.mean_ms / write.mean_ms) << " (mean), "
            << format("%.2f", call.median_ms / write.median_ms) << " (median)" << std::endl;
}

// 100,000 frames at full speed: every one arrives, in order, byte for byte
// (each decoded frame shows its picture, and every byte is in a whole frame),
// and the host's memory and handles after the last frame equal those after
// the first thousand. Wine 8 reports 0 for PrivateUsage and
// GetProcessHandleCount, hence PagefileUsage and the value a fresh handle gets.
TEST_F(EndToEnd, Soak) {
  const ExpectedSequence expected = write_cycle(work(), kSoakFrames);
  Figures figures;
  const Transfer t = send(cycle_arguments(expected), expected, figures, 150);
  ASSERT_TRUE(ran("morquill-send", t.exit));
  EXPECT_EQ(figures.calls, kSoakFrames) << "LCD_SendToGfxMemory calls";
  const FrameCounts& c = t.far.counts;
  const std::uint64_t lost = c.frames < kSoakFrames ? kSoakFrames - c.frames : 0;
  std::cout << "figure: soak: " << figures.calls.value_or(0) << " sent, " << c.frames << " received, " << lost << " lost, "
            << c.bad + c.partial + t.far.differing << " corrupted (" << c.bad << " bad, " << c.partial
            << " partial, " << t.far.differing << " showing the wrong picture); " << c.bytes << " bytes; "
            << format("%.0f", frames_per_s(t.far)) << " frames/s at the display, " << format("%.1f", t.exit.seconds)
            << " s in all; LCD_SendToGfxMemory " << describe_times(call_times(figures.call_ns)) << std::endl;
  EXPECT_TRUE(intact(t.far, expected));

  ASSERT_EQ(figures.resources.size(), 2u) << "the probe took no figures after call 1000 and at clean-up";
  ASSERT_EQ(figures.resources[0].after_call, kResourceCheckCall);
  ASSERT_EQ(figures.resources[1].after_call, kSoakFrames);
  const ProcessResources& first = figures.resources[0].process;
  const ProcessResources& last = figures.resources[1].process;
  const long long growth = static_cast<long long>(last.pagefile_bytes) - static_cast<long long>(first.pagefile_bytes);
  std::cout << "figure: soak: after frame 1000 / after the last: pagefile " << first.pagefile_bytes << " / "
            << last.pagefile_bytes << " bytes (" << growth << " bytes), working set " << first.working_set_bytes
            << " / " << last.working_set_bytes << " bytes, fresh handle " << hex(first.fresh_handle) << " / "
            << hex(last.fresh_handle) << ", handles " << first.handle_count << " / " << last.handle_count << std::endl;
  EXPECT_LE(growth, static_cast<long long>(kPagefileSlackBytes))
      << "PagefileUsage grew between frame 1000 and the last";
  EXPECT_EQ(first.fresh_handle, last.fresh_handle)
      << "a fresh handle lands higher after the last frame: handles leak";
  EXPECT_EQ(first.handle_count, last.handle_count) << "the handle count grew";
}

}  // namespace
}  // namespace morquill::e2e
