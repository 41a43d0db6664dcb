// Splitting one line into fields and reading the chosen ones.
#include "common/parse/column_line.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "common/parse/digits.h"
#include "common/parse/freeform_read.h"

namespace bead {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// Blanks, tabs, carriage returns, commas and semicolons.
constexpr auto kSeparators = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\r', ',', ';'}) t[c] = true;
  return t;
}();
// Without the cast, a byte above 127 could be a negative index where char is signed.
bool is_separator(char c) { return kSeparators[static_cast<unsigned char>(c)]; }

// A field's number: the common plain token straight, any other by the general scanner.
bool field_number(std::string_view text, float& out) {
  float x;
  // The number must end exactly where the field does: in "0.5x" the plain scan cannot reach the
  // end, so the whole text goes to the general scanner.
  if (digits::plain_number(text.data(), x) == text.data() + text.size()) {
    out = x;
    return true;
  }
  return parse_real_token(text, out);
}

}  // namespace

ColumnLine read_column_line(std::string_view line, const Columns& columns, float out[3]) {
  const int last = std::max({columns.first, columns.second, columns.value});
  std::string_view chosen[3];
  std::size_t at = 0;
  const std::size_t n = line.size();
  // Tested before blanks are skipped, so in " # 1 2 3" the '#' is simply field 1.
  if (n > 0 && line[0] == '#') return ColumnLine::kComment;
  while (at < n && is_blank(line[at])) ++at;
  if (at == n) return ColumnLine::kBlank;
  int field = 1;
  for (;;) {
    const std::size_t start = at;
    while (at < n && !is_separator(line[at])) ++at;
    const std::string_view text = line.substr(start, at - start);
    // Independent tests, because one field may serve twice: with {3, 1, 3} field 3 fills both
    // chosen[0] and chosen[2].
    if (field == columns.first) chosen[0] = text;
    if (field == columns.second) chosen[1] = text;
    if (field == columns.value) chosen[2] = text;
    if (field == last) break;
    // The separator: blanks, at most one comma or semicolon, blanks.
    while (at < n && is_blank(line[at])) ++at;
    bool punctuated = false;
    if (at < n && (line[at] == ',' || line[at] == ';')) {
      punctuated = true;
      ++at;
      while (at < n && is_blank(line[at])) ++at;
    }
    // A comma or semicolon promises another field, even at the line's end: "1,2," goes round again
    // for an empty field 3, while "1 2  " stops here with two.
    if (at == n && !punctuated) return ColumnLine::kMissing;
    ++field;
  }
  bool empty_index = false;
  bool empty_value = false;
  for (int k = 0; k < 3; ++k) {
    if (chosen[k].empty()) {
      (k < 2 ? empty_index : empty_value) = true;
      out[k] = std::numeric_limits<float>::quiet_NaN();
    } else if (!field_number(chosen[k], out[k])) {
      // Text that is no number outranks empty fields: ",x,1" by {1, 2, 3} ends here, not as
      // kEmptyIndex.
      return ColumnLine::kNotNumbers;
    }
  }
  // An empty index outranks an empty value, so ",2," is kEmptyIndex.
  if (empty_index) return ColumnLine::kEmptyIndex;
  return empty_value ? ColumnLine::kEmptyValue : ColumnLine::kRecord;
}

}  // namespace bead
