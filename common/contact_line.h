// The one line shape that makes up almost every contact list, read straight from the reader's
// buffer without a statement.
//
// A plain line is "i j v" and a line feed: i and j of one to seven digits, v a plain number
// (digits::plain_number: an optional sign, digits with an optional point, an optional exponent);
// before i blanks and tabs, after i and after j a separator (blanks and tabs with at most one
// comma or semicolon among them, so tab- and comma-separated lists and right-aligned columns are
// plain too), after v blanks and tabs and a carriage return.  Such a line gives exactly the record
// a statement gives: the indices are whole numbers below 2^24, so they are their own binary32
// values, and v is what the statement's own fast path gives.
//
// plain_contact_line returns the start of the next line, or nullptr for a line of any other shape,
// for a v that plain_number leaves to the general scanner, and for a line cut short by a NUL; the
// record is then unchanged and the general statement reads the line.  It reads no further than
// kPlainLineLookAhead bytes past the line feed or NUL that ends the line, and uses only the bytes
// before it.
//   "12 40 0.25\n" -> (12, 40, 0.25)   "3 9 4.472136e-05\n" -> (3, 9, 4.472136e-05)
//   "3 9 5e-05\n" -> (3, 9, 5e-05)     "12 40 -.5\n" -> (12, 40, -0.5)
//   "12,40,0.25\r\n" -> (12, 40, 0.25)  "   12   40  0.25  \n" -> (12, 40, 0.25)
//   "12 40 0.25 x\n", "-1 4 0.5\n", "12 40 0.25,\n", "12,,0.25\n", ",40 0.25\n" -> nullptr
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/digits.h"

namespace bead {

struct ContactRecord {
  std::int32_t first;
  std::int32_t second;
  float value;
};

// Bytes past the end of a line that plain_contact_line may read (and not use).
inline constexpr int kPlainLineLookAhead = 8;

namespace detail {

// Blanks and tabs.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A separator between two numbers at q, as a statement reads it: blanks and tabs with at most one
// comma or semicolon among them, one byte at least; returns the start of the next number, or
// nullptr.  "1 2", "1\t2", "1,2", "1 , 2" and "1   2" give the same items; ",," would be a null
// value.  The common single blank before a digit is the first test.
[[gnu::always_inline]] inline const char* skip_separator(const char* q) {
  if (*q == ' ' && digits::digit_at(q + 1) < 10) return q + 1;
  const char* start = q;
  while (is_blank(*q)) ++q;
  if (*q == ',' || *q == ';') {
    ++q;
    while (is_blank(*q)) ++q;
  }
  return q == start ? nullptr : q;
}

// A bead index of one to seven digits and the separator after it, at p; returns the start of the
// next number, or nullptr.
[[gnu::always_inline]] inline const char* plain_index(const char* p, std::int32_t& out) {
  std::uint64_t v = 0;
  const char* q = digits::scan_whole_digits(p, v);
  if (static_cast<std::size_t>(q - p) - 1 > 6) return nullptr;  // 1 to 7 digits
  out = static_cast<std::int32_t>(v);
  return skip_separator(q);
}

}  // namespace detail

// The byte loops are deliberate: the lengths of the numbers change little from one line to the
// next, so the processor predicts where each number ends and runs ahead; computing the lengths
// from the bytes instead makes every line wait for the one before.
[[gnu::always_inline]] inline const char* plain_contact_line(const char* p, ContactRecord& record) {
  std::int32_t first, second;
  if (digits::digit_at(p) >= 10) {
    while (detail::is_blank(*p)) ++p;  // columns aligned to the right
  }
  if ((p = detail::plain_index(p, first)) == nullptr) return nullptr;
  if ((p = detail::plain_index(p, second)) == nullptr) return nullptr;
  float value;
  const char* q = digits::plain_number(p, value);
  if (q == nullptr) return nullptr;
  if (*q != '\n') {
    // Blanks after the value, and a carriage return before the line feed, which counts as one.
    while (detail::is_blank(*q)) ++q;
    if (*q == '\r') ++q;
    if (*q != '\n') return nullptr;
  }
  record = {first, second, value};
  return q + 1;
}

}  // namespace bead
