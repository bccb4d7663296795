// Times the frame encoder against the literal reference loop and a memcpy
// floor, and says whether the encoder meets its speed target.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame.h"
#include "frame_cases.h"
#include "geometry.h"

namespace morquill {
namespace {

// Enough different pictures that the branch predictor cannot learn one.
constexpr std::size_t kPictureCount = 64;
constexpr unsigned kHalfDensityPerMille = 500;
// The encoder is worth its complexity only if it beats the literal loop by this much.
constexpr double kTargetSpeedUp = 10.0;

constexpr char kEncodeFrame[] = "encode_frame";
constexpr char kLiteralLoop[] = "literal_loop";
constexpr char kMemcpyFloor[] = "memcpy_floor";

const std::vector<std::uint8_t>& pictures() {
  static const std::vector<std::uint8_t> blocks = [] {
    std::vector<std::uint8_t> all(kPictureCount * kPixelBlockBytes);
    for (std::size_t i = 0; i < kPictureCount; ++i) {
      test::fill_random_block(all.data() + i * kPixelBlockBytes, static_cast<std::uint32_t>(i + 1),
                              kHalfDensityPerMille, false);
    }
    return all;
  }();
  return blocks;
}

const std::uint8_t* picture(std::size_t i) { return pictures().data() + i * kPixelBlockBytes; }

// A wrong encoder is not worth timing: the benchmark ends here if the two
// encoders give different frames for any of the pictures.
bool encoders_agree() {
  std::uint8_t product[kFrameBytes];
  std::uint8_t literal[kFrameBytes];
  for (std::size_t i = 0; i < kPictureCount; ++i) {
    std::memset(product, 0xEE, sizeof product);
    encode_frame(picture(i), product);
    test::reference_encode_frame(picture(i), literal);
    for (std::size_t b = 0; b < kFrameBytes; ++b) {
      if (product[b] != literal[b]) {
        std::fprintf(stderr,
                     "encode_bench: encode_frame and the literal loop differ on picture %zu "
                     "at frame byte %zu (0x%02X, want 0x%02X); not timing a wrong encoder\n",
                     i, b, product[b], literal[b]);
        return false;
      }
    }
  }
  return true;
}

template <typename Encode>
void time_frames(benchmark::State& state, Encode encode) {
  alignas(64) std::uint8_t out[kPixelBlockBytes];
  std::size_t i = 0;
  for (auto _ : state) {
    encode(picture(i), out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    i = (i + 1) % kPictureCount;
  }
  state.SetItemsProcessed(state.iterations());
}

void register_benchmarks() {
  benchmark::RegisterBenchmark(kEncodeFrame, [](benchmark::State& state) {
    time_frames(state, [](const std::uint8_t* p, std::uint8_t* f) { encode_frame(p, f); });
  })->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark(kLiteralLoop, [](benchmark::State& state) {
    time_frames(state,
                [](const std::uint8_t* p, std::uint8_t* f) { test::reference_encode_frame(p, f); });
  })->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark(kMemcpyFloor, [](benchmark::State& state) {
    time_frames(state,
                [](const std::uint8_t* p, std::uint8_t* f) { std::memcpy(f, p, kPictureBytes); });
  })->Unit(benchmark::kNanosecond);
}

// The console report as usual, plus each benchmark's real time per frame for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal: in a ctest log the escape codes are noise.
  SummaryReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      ns_per_frame_[run.run_name.function_name] =
          run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_summary() const {
    const auto product = ns_per_frame_.find(kEncodeFrame);
    const auto literal = ns_per_frame_.find(kLiteralLoop);
    const auto floor = ns_per_frame_.find(kMemcpyFloor);
    if (product == ns_per_frame_.end() || literal == ns_per_frame_.end() ||
        floor == ns_per_frame_.end()) {
      std::printf("summary: needs all of %s, %s and %s; some were filtered out\n", kEncodeFrame,
                  kLiteralLoop, kMemcpyFloor);
      return;
    }
    const double speed_up = literal->second / product->second;
    std::printf(
        "figure: %s: %.0f ns/frame; literal loop: %.0f ns/frame (%.1fx slower); memcpy floor: %.0f "
        "ns/frame; target >= %.0fx: %s\n",
        kEncodeFrame, product->second, literal->second, speed_up, floor->second, kTargetSpeedUp,
        speed_up >= kTargetSpeedUp ? "met" : "NOT met");
  }

 private:
  std::map<std::string, double> ns_per_frame_;
};

}  // namespace
}  // namespace morquill

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (!morquill::encoders_agree()) return 1;
  morquill::register_benchmarks();
  morquill::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  benchmark::Shutdown();
  return 0;
}
