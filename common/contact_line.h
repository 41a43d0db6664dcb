// The one line shape that makes up almost every contact list, read straight from the reader's
// buffer without a statement.
//
// A plain line is "i j v" and a line feed: i and j of one to seven digits, v one or more digits,
// then optionally a point and one or more digits, then optionally an exponent (E or e, an optional
// sign, one to four digits), 19 digits in all at most; before i blanks and tabs, after i and after
// j a separator (blanks and tabs with at most one comma or semicolon among them, so tab- and
// comma-separated lists and right-aligned columns are plain too), after v blanks and tabs and a
// carriage return.  Such a line gives exactly the record a statement gives: the indices are whole
// numbers below 2^24, so they are their own binary32 values, and v is rounded once, by one exact
// binary32 or double operation.
//
// plain_contact_line returns the start of the next line, or nullptr for a line of any other shape,
// for a v that one exact operation cannot round, and for a line cut short by a NUL; the record is
// then unchanged and the general statement reads the line.  It reads no further than
// kPlainLineLookAhead bytes past the line feed or NUL that ends the line, and uses only the bytes
// before it.
//   "12 40 0.25\n" -> (12, 40, 0.25)   "3 9 4.472136e-05\n" -> (3, 9, 4.472136e-05)
//   "3 9 5e-05\n" -> (3, 9, 5e-05)     "12 40 1\n" -> (12, 40, 1)
//   "12,40,0.25\r\n" -> (12, 40, 0.25)  "   12   40  0.25  \n" -> (12, 40, 0.25)
//   "12 40 0.25 x\n", "-1 4 0.5\n", "12 40 .5\n", "12,,0.25\n", ",40 0.25\n" -> nullptr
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

// The digit at p, or a number of 10 or more for any other byte.
inline unsigned digit_at(const char* p) { return static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0'; }

// Blanks and tabs.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A separator between two numbers at q, as a statement reads it: blanks and tabs with at most one
// comma or semicolon among them, one byte at least; returns the start of the next number, or
// nullptr.  "1 2", "1\t2", "1,2", "1 , 2" and "1   2" give the same items; ",," would be a null
// value.  The common single blank before a digit is the first test.
[[gnu::always_inline]] inline const char* skip_separator(const char* q) {
  if (*q == ' ' && digit_at(q + 1) < 10) return q + 1;
  const char* start = q;
  while (is_blank(*q)) ++q;
  if (*q == ',' || *q == ';') {
    ++q;
    while (is_blank(*q)) ++q;
  }
  return q == start ? nullptr : q;
}

// A bead index of one to seven digits and the separator after it, at p; returns the start of the
// next number, or nullptr.  Indices of four digits and more take four at a time.
[[gnu::always_inline]] inline const char* plain_index(const char* p, std::int32_t& out) {
  using namespace digits;
  const char* q = p;
  std::uint32_t v = 0;
  if (const std::uint32_t x = load4(q); four_digits(x)) {
    v = four_digit_value(x);
    q += 4;
  }
  for (unsigned d; (d = digit_at(q)) < 10; ++q) v = v * 10 + d;
  if (static_cast<std::size_t>(q - p) - 1 > 6) return nullptr;  // 1 to 7 digits
  out = static_cast<std::int32_t>(v);
  return skip_separator(q);
}

}  // namespace detail

// The byte loops are deliberate: the lengths of the numbers change little from one line to the
// next, so the processor predicts where each number ends and runs ahead; computing the lengths
// from the bytes instead makes every line wait for the one before.
[[gnu::always_inline]] inline const char* plain_contact_line(const char* p, ContactRecord& record) {
  using namespace digits;
  using detail::digit_at;
  std::int32_t first, second;
  if (digit_at(p) >= 10) {
    while (detail::is_blank(*p)) ++p;  // columns aligned to the right
  }
  if ((p = detail::plain_index(p, first)) == nullptr) return nullptr;
  if ((p = detail::plain_index(p, second)) == nullptr) return nullptr;

  const char* q = p;
  std::uint64_t m = 0;
  for (unsigned d; (d = digit_at(q)) < 10; ++q) m = m * 10 + d;
  std::ptrdiff_t digits = q - p;
  if (digits == 0) return nullptr;
  std::int64_t e = 0;
  if (*q == '.') {
    const char* fraction = ++q;
    // Long fractions ("0.0004472136") take eight digits at a time.
    if (const std::uint64_t x = load8(q); eight_digits(x)) {
      m = m * 100000000u + eight_digit_value(x);
      q += 8;
    }
    for (unsigned d; (d = digit_at(q)) < 10; ++q) m = m * 10 + d;
    if (q == fraction) return nullptr;
    digits += q - fraction;
    e = fraction - q;
  }
  if (digits > 19) return nullptr;  // m might have wrapped
  if ((*q | 0x20) == 'e') {
    ++q;
    const bool negative = *q == '-';
    q += (*q == '-') | (*q == '+');
    const char* power = q;
    std::int64_t x = 0;
    for (unsigned d; (d = digit_at(q)) < 10 && q - power < 4; ++q) x = x * 10 + d;
    if (q == power || digit_at(q) < 10) return nullptr;
    e += negative ? -x : x;
  }
  if (*q != '\n') {
    // Blanks after the value, and a carriage return before the line feed, which counts as one.
    while (detail::is_blank(*q)) ++q;
    if (*q == '\r') ++q;
    if (*q != '\n') return nullptr;
  }
  float value;
  if (!exact_decimal(m, e, value)) return nullptr;
  record = {first, second, value};
  return q + 1;
}

}  // namespace bead
