// Fuzzes read statements of three reals and of one real over a file-like source.
//
// Input: the first byte picks a block size of 1 to 16 bytes, the rest is the text.  Statements are
// issued until one is not kOk.  Checked: the status is valid; a statement never serves more items
// than it has, and one ending in kEnd or kError serves fewer; items past the served ones keep
// their content; each kOk statement ends on a later line than the one before, so there are no
// more kOk statements than records; the small block size and one block holding the whole text give the same
// statuses, items and lines.  A text that is one token without separators must read as
// parse_real_token converts it, and a plain decimal token as strtof does.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "common/parse/freeform_read.h"
#include "fuzz/decimal_reference.h"
#include "fuzz/fuzz_check.h"

namespace {

using bead::FreeFormReader;
using bead::ReadStatus;

struct Step {
  ReadStatus status;
  int served;
  std::int64_t line;
  std::uint32_t bits[3];
  bool operator==(const Step&) const = default;
};

std::int64_t count_records(std::string_view text) {
  if (text.empty()) return 0;
  std::int64_t n = 0;
  for (char c : text) n += c == '\n';
  return n + (text.back() != '\n');
}

// Runs statements of `width` reals until one is not kOk, checking each.
std::vector<Step> run(std::string_view text, std::size_t block, int width) {
  const std::int64_t records = count_records(text);
  auto reader = FreeFormReader::from_text(text, block);
  float items[3] = {0.0f, 0.0f, 0.0f};
  std::vector<Step> steps;
  std::int64_t last_ok_line = 0;
  for (;;) {
    std::uint32_t before[3];
    std::memcpy(before, items, sizeof before);
    const ReadStatus status = reader.read_reals(std::span<float>(items, static_cast<std::size_t>(width)));
    FUZZ_CHECK(status == ReadStatus::kOk || status == ReadStatus::kEnd || status == ReadStatus::kError,
               "status %d", static_cast<int>(status));
    const int served = reader.served();
    FUZZ_CHECK(served >= 0 && served <= width, "served %d of %d", served, width);
    if (status != ReadStatus::kOk) {
      FUZZ_CHECK(served < width, "status %d with all %d items served", static_cast<int>(status), width);
    }
    for (int i = served; i < width; ++i) {
      FUZZ_CHECK(std::bit_cast<std::uint32_t>(items[i]) == before[i],
                 "item %d changed (0x%08x -> 0x%08x) though only %d were served, status %d", i + 1,
                 before[i], std::bit_cast<std::uint32_t>(items[i]), served, static_cast<int>(status));
    }
    const std::int64_t line = reader.line();
    FUZZ_CHECK(line >= 0 && line <= records + 1, "line %lld of %lld records",
               static_cast<long long>(line), static_cast<long long>(records));
    Step step{status, served, line, {}};
    std::memcpy(step.bits, items, sizeof step.bits);
    steps.push_back(step);
    if (status != ReadStatus::kOk) break;
    FUZZ_CHECK(line > last_ok_line, "a statement ended on line %lld after one on line %lld",
               static_cast<long long>(line), static_cast<long long>(last_ok_line));
    last_ok_line = line;
    FUZZ_CHECK(static_cast<std::int64_t>(steps.size()) <= records,
               "%zu kOk statements from %lld records", steps.size(), static_cast<long long>(records));
  }
  return steps;
}

void compare(const std::vector<Step>& a, const std::vector<Step>& b, std::size_t block, int width) {
  FUZZ_CHECK(a.size() == b.size(), "%d reals: %zu statements with block %zu, %zu in one block",
             width, a.size(), block, b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    FUZZ_CHECK(a[i] == b[i],
               "%d reals, statement %zu, block %zu vs whole: status %d/%d served %d/%d line "
               "%lld/%lld items %08x %08x %08x / %08x %08x %08x",
               width, i + 1, block, static_cast<int>(a[i].status), static_cast<int>(b[i].status),
               a[i].served, b[i].served, static_cast<long long>(a[i].line),
               static_cast<long long>(b[i].line), a[i].bits[0], a[i].bits[1], a[i].bits[2],
               b[i].bits[0], b[i].bits[1], b[i].bits[2]);
  }
}

bool same_value(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// A text that is a single token: the statement agrees with parse_real_token, and a plain
// decimal agrees with strtof.
void check_single_token(std::string_view text, std::size_t block) {
  if (text.empty() || text.size() > 4096) return;
  if (text.find_first_of(" \t\r\n,;/*") != std::string_view::npos) return;
  float token_value = 0.0f;
  const bool ok = bead::parse_real_token(text, token_value);
  auto reader = FreeFormReader::from_text(text, block);
  float item = 0.0f;
  const ReadStatus status = reader.read_reals(std::span<float>(&item, 1));
  if (ok) {
    FUZZ_CHECK(status == ReadStatus::kOk && same_value(item, token_value),
               "token read as status %d 0x%08x, parse_real_token gives 0x%08x",
               static_cast<int>(status), std::bit_cast<std::uint32_t>(item),
               std::bit_cast<std::uint32_t>(token_value));
  } else {
    FUZZ_CHECK(status == ReadStatus::kError, "token refused by parse_real_token read as status %d",
               static_cast<int>(status));
  }
  float expected = 0.0f;
  if (bead::reference::strtof_decimal(text, expected)) {
    FUZZ_CHECK(ok && std::bit_cast<std::uint32_t>(token_value) == std::bit_cast<std::uint32_t>(expected),
               "decimal token: parse_real_token %s 0x%08x, strtof 0x%08x", ok ? "gives" : "refuses",
               std::bit_cast<std::uint32_t>(token_value), std::bit_cast<std::uint32_t>(expected));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t block = 1 + data[0] % 16;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The whole text in one block, as a file read with the default block size would be seen.
  const std::size_t whole = text.size() + 1;
  for (int width : {3, 1}) compare(run(text, block, width), run(text, whole, width), block, width);
  check_single_token(text, block);
  return 0;
}
