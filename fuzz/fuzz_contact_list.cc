// Fuzzes the contact-list loop: statements of three reals into holders that start at 0 and keep
// their numbers, until a statement is not kOk, with the two indices rounded by round_index.
//
// Input: the first byte picks a block size of 1 to 16 bytes, the rest is the list.  Checked:
// round_index gives the value rounded half away from zero exactly when that value is a signed
// 32-bit integer, and refuses NaN, infinities and everything outside; the records handed over
// and where the loop stopped are the same for the small block size and one block holding the whole text;
// after a malformed record, the quoted line is that line of the text, its line end dropped and cut at
// 60 bytes, and the first bytes are the text's, for both block sizes.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/contacts/contact_list.h"
#include "common/parse/freeform_read.h"
#include "fuzz/fuzz_check.h"

namespace {

using bead::FreeFormReader;
using bead::ReadStatus;

struct Record {
  bool first_ok;
  std::int32_t first;
  bool second_ok;
  std::int32_t second;
  std::uint32_t value;
  bool operator==(const Record&) const = default;
};

void check_round_index(float x, bool ok, std::int32_t out) {
  const double r = std::round(static_cast<double>(x));
  const bool representable = std::isfinite(x) && r >= -2147483648.0 && r <= 2147483647.0;
  FUZZ_CHECK(ok == representable, "round_index(%a) says %s", static_cast<double>(x),
             ok ? "representable" : "not representable");
  if (ok) {
    FUZZ_CHECK(out == static_cast<std::int32_t>(r), "round_index(%a) gives %d, expected %.0f",
               static_cast<double>(x), out, r);
  }
}

// Line `line` (from 1) of the text as the warning quotes it.
std::string quoted_line(std::string_view text, std::int64_t line) {
  std::size_t at = 0;
  for (std::int64_t k = 1; k < line; ++k) at = text.find('\n', at) + 1;
  std::size_t stop = text.find('\n', at);
  const bool line_end = stop != std::string_view::npos;
  if (!line_end) stop = text.size();
  std::string_view l = text.substr(at, stop - at);
  if (line_end && !l.empty() && l.back() == '\r') l.remove_suffix(1);
  l.remove_prefix(std::min(l.size(), l.find_first_not_of(" \t")));  // the quote starts at the first non-blank
  return std::string(l.substr(0, FreeFormReader::kQuoteBytes));
}

void check_quote(std::string_view text, std::size_t block, FreeFormReader& reader, std::int64_t line) {
  bool cut = false;
  const std::string got = reader.current_line(cut);
  const std::string expected = quoted_line(text, line);
  FUZZ_CHECK(got == expected, "block %zu: line %lld quoted as \"%s\", expected \"%s\"", block,
             static_cast<long long>(line), got.c_str(), expected.c_str());
  // All of the first bytes, or at least the whole first line.
  const std::string_view head = reader.first_bytes();
  const std::size_t first_line = std::min(text.find('\n'), text.size() - 1) + 1;
  FUZZ_CHECK(head == text.substr(0, head.size()) && head.size() <= FreeFormReader::kHeadBytes &&
                 head.size() >= std::min(first_line, FreeFormReader::kHeadBytes),
             "block %zu: %zu first bytes kept", block, head.size());
}

std::vector<Record> run(std::string_view text, std::size_t block, ReadStatus& last,
                        std::int64_t& last_line) {
  auto reader = FreeFormReader::from_text(text, block);
  float holder[3] = {0.0f, 0.0f, 0.0f};
  std::vector<Record> records;
  for (;;) {
    last = reader.read_reals(holder);
    last_line = reader.line();
    if (last == ReadStatus::kError) check_quote(text, block, reader, last_line);
    if (last != ReadStatus::kOk) break;
    Record r{};
    r.first_ok = bead::round_index(holder[0], r.first);
    check_round_index(holder[0], r.first_ok, r.first);
    r.second_ok = bead::round_index(holder[1], r.second);
    check_round_index(holder[1], r.second_ok, r.second);
    if (!r.first_ok) r.first = 0;
    if (!r.second_ok) r.second = 0;
    r.value = std::bit_cast<std::uint32_t>(holder[2]);
    records.push_back(r);
    FUZZ_CHECK(records.size() <= text.size(), "%zu records from %zu bytes", records.size(), text.size());
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t block = 1 + data[0] % 16;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  ReadStatus last_small, last_whole;
  std::int64_t line_small, line_whole;
  const auto small = run(text, block, last_small, line_small);
  const auto whole = run(text, text.size() + 1, last_whole, line_whole);  // one block
  FUZZ_CHECK(small.size() == whole.size() && last_small == last_whole && line_small == line_whole,
             "block %zu: %zu records ending in status %d on line %lld; one block: %zu records, "
             "status %d, line %lld",
             block, small.size(), static_cast<int>(last_small), static_cast<long long>(line_small),
             whole.size(), static_cast<int>(last_whole), static_cast<long long>(line_whole));
  for (std::size_t i = 0; i < small.size(); ++i) {
    FUZZ_CHECK(small[i] == whole[i], "record %zu differs between block %zu and one block", i + 1, block);
  }
  return 0;
}
