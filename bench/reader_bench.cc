// Micro-benchmarks of the free-form reader: statements of three reals over typical contact lines
// and over lines full of the rarer forms, one real per line as in a value list, the same typical
// text seen through small blocks as from a slow pipe, and the plain contact lines read without
// statements.  Each reports bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/synthetic.h"
#include "common/parse/contact_line.h"
#include "common/parse/freeform_read.h"

namespace {

using bead::FreeFormReader;
using bead::ReadStatus;
using bead::bench::SplitMix64;

constexpr std::size_t kTextBytes = std::size_t{4} << 20;

// "1234 1734 1.234567e-05": the lines of the generated reference contact list.
const std::string& typical_text() {
  static const std::string text = bead::bench::contact_text(10000, 500, kTextBytes, 1);
  return text;
}

// Lines in which every record uses one of the rarer forms: commas and semicolons, tabs, a carriage
// return before the line feed, repeats, null values, exponent letters D and Q in either case, a
// signed exponent without a letter, NaN and Inf, a slash.  Each line is one whole statement.
const std::string& rare_text() {
  static const std::string text = [] {
    std::string t;
    t.reserve(kTextBytes + 128);
    SplitMix64 rng(7);
    char line[128];
    int form = 0;
    while (t.size() < kTextBytes) {
      int i = 1 + static_cast<int>(rng.below(9999));
      int j = i + 1 + static_cast<int>(rng.below(500));
      int mant = 1000000 + static_cast<int>(rng.below(9000000));
      int ex = static_cast<int>(rng.below(9));
      int n = 0;
      switch (form++ % 14) {
        case 0: n = std::snprintf(line, sizeof line, "%d,%d,%d.%06de-%02d\n", i, j, mant / 1000000, mant % 1000000, ex); break;
        case 1: n = std::snprintf(line, sizeof line, "%d ; %d ; 0.%07d\n", i, j, mant); break;
        case 2: n = std::snprintf(line, sizeof line, "%d\t%d\t%d.%06dD-%d\n", i, j, mant / 1000000, mant % 1000000, ex); break;
        case 3: n = std::snprintf(line, sizeof line, "%d %d %d.%06dd+0%d\r\n", i, j, mant / 1000000, mant % 1000000, ex); break;
        case 4: n = std::snprintf(line, sizeof line, "%d %d %d.%06dQ-%d\n", i, j, mant / 1000000, mant % 1000000, ex); break;
        case 5: n = std::snprintf(line, sizeof line, "%d %d %d.%06dq%d\n", i, j, mant / 1000000, mant % 1000000, ex); break;
        case 6: n = std::snprintf(line, sizeof line, "%d %d %d.%06d-%d\n", i, j, mant / 1000000, mant % 1000000, ex); break;
        case 7: n = std::snprintf(line, sizeof line, "%d %d %d.%06d+%d\n", i, j, mant / 1000000, mant % 1000000, ex); break;
        case 8: n = std::snprintf(line, sizeof line, "2*%d 0.%07d\n", i, mant); break;
        case 9: n = std::snprintf(line, sizeof line, "3*%d.5\n", ex); break;
        case 10: n = std::snprintf(line, sizeof line, "%d,,0.%07d\n", i, mant); break;
        case 11: n = std::snprintf(line, sizeof line, "%d %d %s\n", i, j, (ex & 1) ? "NaN" : "nan(0x7fc)"); break;
        case 12: n = std::snprintf(line, sizeof line, "%d %d %s\n", i, j, (ex & 1) ? "-Infinity" : "inf"); break;
        default: n = std::snprintf(line, sizeof line, "%d %d /\n", i, j); break;
      }
      t.append(line, static_cast<std::size_t>(n));
    }
    return t;
  }();
  return text;
}

// "0.8831927\n": the lines of a generated value list.
const std::string& value_text() {
  static const std::string text = [] {
    std::string t;
    t.reserve(kTextBytes + 64);
    SplitMix64 rng(3);
    char line[64];
    while (t.size() < kTextBytes) {
      char* end = bead::bench::put_g7(line, 4.0 * rng.unit() - 2.0);
      *end++ = '\n';
      t.append(line, static_cast<std::size_t>(end - line));
    }
    return t;
  }();
  return text;
}

// Reads the whole text by statements of `width` reals; the statement count must be positive.
void read_all(benchmark::State& state, const std::string& text, std::size_t width,
              std::size_t block) {
  float items[3] = {0.0f, 0.0f, 0.0f};
  std::int64_t statements = 0;
  for (auto _ : state) {
    FreeFormReader reader = FreeFormReader::from_text(text, block);
    ReadStatus status;
    while ((status = reader.read_reals(std::span<float>(items, width))) == ReadStatus::kOk)
      ++statements;
    if (status != ReadStatus::kEnd) state.SkipWithError("the text did not read to its end");
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["statements/s"] = benchmark::Counter(static_cast<double>(statements),
                                                      benchmark::Counter::kIsRate);
}

void BM_ReadTypicalContacts(benchmark::State& state) {
  read_all(state, typical_text(), 3, FreeFormReader::kBlockSize);
}
BENCHMARK(BM_ReadTypicalContacts)->Unit(benchmark::kMillisecond);

void BM_ReadRareForms(benchmark::State& state) {
  read_all(state, rare_text(), 3, FreeFormReader::kBlockSize);
}
BENCHMARK(BM_ReadRareForms)->Unit(benchmark::kMillisecond);

void BM_ReadValueList(benchmark::State& state) {
  read_all(state, value_text(), 1, FreeFormReader::kBlockSize);
}
BENCHMARK(BM_ReadValueList)->Unit(benchmark::kMillisecond);

// The typical text seen in blocks of the given size, as a pipe hands it over.
void BM_ReadTypicalSmallBlocks(benchmark::State& state) {
  read_all(state, typical_text(), 3, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_ReadTypicalSmallBlocks)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// The typical contact lines as the tools take them, straight from a buffer without statements
// (here one buffer holds the whole text).
void BM_PlainContactLines(benchmark::State& state) {
  const std::string& text = typical_text();
  std::string padded = text + std::string(1 + bead::kPlainLineLookAhead, '\0');
  std::int64_t lines = 0;
  for (auto _ : state) {
    const char* p = padded.data();
    bead::ContactRecord record{};
    while (const char* next = bead::plain_contact_line(p, record)) {
      benchmark::DoNotOptimize(record);
      p = next;
      ++lines;
    }
    if (p != padded.data() + text.size()) state.SkipWithError("a line was not taken");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainContactLines)->Unit(benchmark::kMillisecond);

// One token at a time, without the statement machinery.
void BM_ParseRealToken(benchmark::State& state) {
  static const char* const kTokens[] = {"1.234567e-05", "0.0353553", "1", "2.5D-1", "1.5+2",
                                        "-Infinity", "nan(7)", "123456.7"};
  float x = 0.0f;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (const char* token : kTokens) {
      std::string_view t(token);
      benchmark::DoNotOptimize(bead::parse_real_token(t, x));
      bytes += static_cast<std::int64_t>(t.size());
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ParseRealToken);

}  // namespace
