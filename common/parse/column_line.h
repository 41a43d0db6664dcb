// The lines of a list read by --columns I,J,V: the fields I, J and V of each line, the others any
// words, converted as the free-form reader converts a real.
//
// Fields are separated as a statement separates items: blanks and tabs with at most one comma or
// semicolon among them; blanks and tabs before the first field and after the last are no field,
// and two commas hold an empty field between them.  A carriage return before the line end is a
// blank.
//   {2, 5, 7}: "chr1 0 10000 chr1 20000 30000 5"  -> kRecord (0, 20000, 5)
//   {1, 2, 4}: "3\t9\t12\t0.25"                    -> kRecord (3, 9, 0.25)
//   {1, 2, 3}: "1,2,"                              -> kEmptyValue (1, 2, NaN): an empty V is NaN
//   {1, 2, 3}: ",2,0.5"                            -> kEmptyIndex
//   {1, 2, 3}: "bin1 bin2 count"                   -> kNotNumbers (a header, on a first line)
//   {1, 2, 3}: "1 2"                               -> kMissing
//   {1, 2, 3}: "  \r"                              -> kBlank
//   {1, 2, 3}: "# chrom1 start1"                   -> kComment
//
// read_column_lines reads a run of lines straight from a buffer, on whichever thread: the lines
// of the common shape by plain_column_line, the others by read_column_line, counting what it
// passes (ColumnCounts), up to the first line that ends reading or is not whole in the buffer.
#pragma once

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/parse/contact_line.h"
#include "common/parse/digits.h"

namespace bead {

// The field numbers (from 1) of the two indices and the value; all 0 when not given.
struct Columns {
  int first = 0;
  int second = 0;
  int value = 0;

  bool given() const { return first > 0; }
  // True for 1,2,3, where the lines of the common shape give the record they give without columns.
  bool leading_three() const { return first == 1 && second == 2 && value == 3; }
  // The highest of the three field numbers.
  int last() const { return std::max({first, second, value}); }
  // The fewest bytes of a line that gives a record, its line feed included: every field up to the
  // last chosen one and a separator after each but the last, I and J a byte each ("1,2,\n" for
  // 1,2,3, "5\n" for 1,1,1).
  std::size_t shortest_record_line() const {
    return static_cast<std::size_t>(last() - 1) + (first != second ? 2 : 1) + 1;
  }
};

enum class ColumnLine {
  kRecord,      // the three numbers are set
  kEmptyValue,  // the indices are set and field V is empty: the value is NaN
  kBlank,       // only blanks and tabs
  kComment,     // the line starts with '#'
  kEmptyIndex,  // field I or J is empty (the others read)
  kNotNumbers,  // a chosen field holds text that is not a number
  kMissing,     // the line has fewer fields than a chosen one's number
};

// Reads the line (without its line feed) by columns into out[0..2] (first, second, value).  It
// may read up to 8 bytes past the line's end (digits::plain_number), which must be readable.
ColumnLine read_column_line(std::string_view line, const Columns& columns, float out[3]);

// Indices of at least this magnitude have neighbours of the same binary32 value.
inline constexpr std::int32_t kExactIndexLimit = 1 << 24;
// An index of kExactIndexLimit or more in magnitude.
inline bool beyond_exact(std::int32_t index) { return index >= kExactIndexLimit || index <= -kExactIndexLimit; }

// What lines read by columns held, their lines numbered from 1 at the first line counted.
struct ColumnCounts {
  std::int64_t lines = 0;            // every line passed
  std::int64_t records = 0;          // records handed over
  std::int64_t unrepresentable = 0;  // skipped: an index with no 32-bit whole-number value
  std::int64_t imprecise = 0;        // handed over with an index of kExactIndexLimit or more
  bool data = false;                 // a line that is neither blank nor a comment was passed
  std::int64_t comments = 0;         // lines starting with '#', skipped
  std::int64_t first_comment = 0;
  std::int64_t empty_index = 0;  // lines skipped for an empty field I or J
  std::int64_t first_empty_index = 0;
  std::int64_t empty_values = 0;  // records with an empty field V (a NaN value)
  std::int64_t first_empty_value = 0;
  std::int64_t nan_values = 0;  // records whose field V is written as a NaN

  // Counts the line numbered `line` of `kind` (not kNotNumbers or kMissing), its numbers x;
  // true, with record set, when it gives a record.
  bool count(ColumnLine kind, const float x[3], std::int64_t line, ContactRecord& record) {
    if (kind == ColumnLine::kBlank) return false;
    if (kind == ColumnLine::kComment) {
      if (comments++ == 0) first_comment = line;
      return false;
    }
    data = true;
    if (kind == ColumnLine::kEmptyIndex) {
      if (empty_index++ == 0) first_empty_index = line;
      return false;
    }
    if (!round_index(x[0], record.first) || !round_index(x[1], record.second)) {
      ++unrepresentable;
      return false;
    }
    record.value = x[2];
    ++records;
    if (beyond_exact(record.first) || beyond_exact(record.second)) ++imprecise;
    if (kind == ColumnLine::kEmptyValue) {
      if (empty_values++ == 0) first_empty_value = line;
    } else if (x[2] != x[2]) {
      ++nan_values;
    }
    return true;
  }

  // Adds the counts of lines that came after these, theirs numbered from base + 1.
  void add(const ColumnCounts& later, std::int64_t base) {
    lines += later.lines;
    records += later.records;
    unrepresentable += later.unrepresentable;
    imprecise += later.imprecise;
    data = data || later.data;
    if (comments == 0 && later.comments > 0) first_comment = base + later.first_comment;
    comments += later.comments;
    if (empty_index == 0 && later.empty_index > 0) first_empty_index = base + later.first_empty_index;
    empty_index += later.empty_index;
    if (empty_values == 0 && later.empty_values > 0) first_empty_value = base + later.first_empty_value;
    empty_values += later.empty_values;
    nan_values += later.nan_values;
  }

};

namespace detail {

// Blanks, tabs and carriage returns: what surrounds the fields.
inline bool is_column_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The bytes that end a field in a buffer: the separators, the line feed and the NUL.
inline constexpr auto kFieldEnds = [] {
  struct Table {
    bool at[256] = {};
  } t;
  for (unsigned char c : {' ', '\t', '\r', ',', ';', '\n', '\0'}) t.at[c] = true;
  return t;
}();
inline bool ends_field(char c) { return kFieldEnds.at[static_cast<unsigned char>(c)]; }

}  // namespace detail

// The line at p when it has the common shape for columns: it does not start with '#', every
// field up to the last chosen one is there and not empty, each chosen one a plain number
// (digits::plain_number) followed by a separator or the line feed, and the line ends in a line
// feed before any NUL.  Then out gets the three numbers and the start of the next line is
// returned, exactly as read_column_line reads the line; otherwise nullptr (out unchanged in part
// perhaps).  last is columns.last().  It reads up to 8 bytes past a NUL.
[[gnu::always_inline]] inline const char* plain_column_line(const char* p, const Columns& columns, int last,
                                                            float out[3]) {
  if (*p == '#') return nullptr;
  while (detail::is_column_blank(*p)) ++p;
  for (int field = 1;; ++field) {
    if (detail::ends_field(*p)) return nullptr;  // an empty field, or the line's end
    const bool i = field == columns.first, j = field == columns.second, v = field == columns.value;
    if (i | j | v) {
      float x;
      const char* q = digits::plain_number(p, x);
      if (q == nullptr || !detail::ends_field(*q) || *q == '\0') return nullptr;
      if (i) out[0] = x;
      if (j) out[1] = x;
      if (v) out[2] = x;
      p = q;
    } else {
      while (!detail::ends_field(*p)) ++p;
    }
    if (field == last) break;
    // The separator: blanks, at most one comma or semicolon, blanks.
    while (detail::is_column_blank(*p)) ++p;
    if (*p == ',' || *p == ';') {
      ++p;
      while (detail::is_column_blank(*p)) ++p;
    }
  }
  if (*p == '\n') return p + 1;
  const char* end = ::strchrnul(p, '\n');  // the words after the last chosen field
  return *end == '\n' ? end + 1 : nullptr;
}

// Reads the lines from p on (text that ends in a NUL, 8 bytes readable past it) by columns,
// adding what they hold to counts (their lines numbered on from counts.lines) and handing each
// record to consume(const ContactRecord&) through `record`, up to the first line that is not
// whole before a NUL or holds one, or that is kNotNumbers or kMissing (a header, or where reading
// ends); returns that line's start.  With 1,2,3 the plain lines (plain_contact_line) are read as
// such first.
template <class Consume>
[[gnu::always_inline]] inline const char* read_column_lines(const char* p, const Columns& columns, ContactRecord& record,
                                                            ColumnCounts& counts, Consume&& consume) {
  const int last = columns.last();
  const bool plain = columns.leading_three();
  std::int64_t records = 0;
  std::int64_t lines = counts.lines;
  for (;;) {
    if (plain) {
      const std::int64_t before = records;
      while (const char* next = plain_contact_line(p, record)) {
        consume(static_cast<const ContactRecord&>(record));
        p = next;
        ++records;
      }
      lines += records - before;
      if (records != before) counts.data = true;
    }
    float x[3];
    const char* next = plain_column_line(p, columns, last, x);
    if (next != nullptr) [[likely]] {
      ++lines;
      if (round_index(x[0], record.first) && round_index(x[1], record.second)) [[likely]] {
        record.value = x[2];
        ++records;
        counts.data = true;
        if (beyond_exact(record.first) || beyond_exact(record.second)) ++counts.imprecise;
        consume(static_cast<const ContactRecord&>(record));
      } else {
        counts.count(ColumnLine::kRecord, x, lines, record);
      }
      p = next;
      continue;
    }
    const char* end = ::strchrnul(p, '\n');
    if (*end != '\n') break;
    const ColumnLine kind = read_column_line(std::string_view(p, static_cast<std::size_t>(end - p)), columns, x);
    if (kind == ColumnLine::kNotNumbers || kind == ColumnLine::kMissing) break;
    ++lines;
    if (counts.count(kind, x, lines, record)) consume(static_cast<const ContactRecord&>(record));
    p = end + 1;
  }
  counts.lines = lines;
  counts.records += records;
  return p;
}

}  // namespace bead
