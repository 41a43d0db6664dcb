// Micro-benchmarks of the free-form writer: format_real alone over a spread of values, and whole
// records of an integer and a real (the lines of "Skewmap.dat") and of two reals (the lines of
// "Falloff.dat"), built in the writer's buffer.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "bench/synthetic.h"
#include "common/output/freeform_write.h"

namespace {

using bead::FreeFormWriter;
using bead::bench::SplitMix64;

constexpr std::size_t kValues = 4096;

// Values as the tools print them: log ratios of a few units, separations 0.1 to 1000 and means
// from 1e-5 to 1; these take the fixed form or a short scientific one.
const std::vector<float>& typical_values() {
  static const std::vector<float> values = [] {
    std::vector<float> v;
    SplitMix64 rng(11);
    for (std::size_t k = 0; k < kValues; ++k) {
      double u = rng.unit();
      switch (k % 3) {
        case 0: v.push_back(static_cast<float>(6.0 * u - 3.0)); break;
        case 1: v.push_back(static_cast<float>(static_cast<double>(k + 1) * 1e5 / 1e6)); break;
        default: v.push_back(static_cast<float>(std::pow(10.0, -5.0 * u))); break;
      }
    }
    return v;
  }();
  return values;
}

// Random bit patterns over every finite binary32 value, both signs, with a few zeros, NaNs and
// infinities among them.
const std::vector<float>& spread_values() {
  static const std::vector<float> values = [] {
    std::vector<float> v;
    SplitMix64 rng(13);
    while (v.size() < kValues) {
      float x = std::bit_cast<float>(static_cast<std::uint32_t>(rng.next()));
      if (!std::isfinite(x)) continue;
      v.push_back(x);
    }
    for (std::size_t k = 0; k < kValues; k += 64) {
      v[k] = 0.0f;
      v[k + 1] = -0.0f;
      v[k + 2] = std::numeric_limits<float>::quiet_NaN();
      v[k + 3] = std::numeric_limits<float>::infinity();
    }
    return v;
  }();
  return values;
}

void format_all(benchmark::State& state, const std::vector<float>& values) {
  char field[bead::kRealFieldWidth];
  for (auto _ : state) {
    for (float x : values) {
      bead::format_real(x, field);
      benchmark::DoNotOptimize(field);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(values.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(values.size() * bead::kRealFieldWidth));
}

void BM_FormatRealTypical(benchmark::State& state) { format_all(state, typical_values()); }
BENCHMARK(BM_FormatRealTypical);

void BM_FormatRealSpread(benchmark::State& state) { format_all(state, spread_values()); }
BENCHMARK(BM_FormatRealSpread);

// Records of one integer and one real, like "           2   1.58496249    ".
void BM_RecordIntegerReal(benchmark::State& state) {
  const std::vector<float>& values = typical_values();
  std::size_t bytes = 0;
  for (auto _ : state) {
    FreeFormWriter writer(nullptr);
    std::int32_t j = 1;
    for (float x : values) writer.integer(j++).real(x).end_record();
    bytes += writer.contents().size();
    benchmark::DoNotOptimize(writer.contents().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(values.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RecordIntegerReal);

// Records of two reals, like "  0.100000001       1.00000000    ".
void BM_RecordTwoReals(benchmark::State& state) {
  const std::vector<float>& values = typical_values();
  std::size_t bytes = 0;
  for (auto _ : state) {
    FreeFormWriter writer(nullptr);
    for (std::size_t k = 0; k + 1 < values.size(); k += 2)
      writer.real(values[k]).real(values[k + 1]).end_record();
    bytes += writer.contents().size();
    benchmark::DoNotOptimize(writer.contents().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(values.size() / 2));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RecordTwoReals);

}  // namespace
