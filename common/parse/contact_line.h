// The one line shape that makes up almost every contact list, read straight from the reader's
// buffer without a statement.
//
// A plain line is "i j v" and a line feed: i and j bead indices, v a plain number
// (digits::plain_number: an optional sign, digits with an optional point, an optional exponent);
// before i blanks and tabs, after i and after j a separator (blanks and tabs with at most one
// comma or semicolon among them, so tab- and comma-separated lists and right-aligned columns are
// plain too), after v blanks and tabs and a carriage return.  An index is one to seven digits, and
// may go on with a point, more digits and an e or E exponent, as numpy.savetxt writes it
// ("1.000000000000000000e+00", "12.0", "1.2e1"), as long as it is a whole number.  Such a line
// gives exactly the record a statement gives: the indices are whole numbers below 2^24, so they are
// their own binary32 values and round to themselves, and v is what the statement's own fast path
// gives.
//
// plain_contact_line returns the start of the next line, or nullptr for a line of any other shape,
// for an index that is not whole ("2.5e0", "1.0000001e0") or not below 2^24 ("1e10"), for a v that
// plain_number leaves to the general scanner, and for a line cut short by a NUL; the record is then
// unchanged and the general statement reads the line.  It reads no further than
// kPlainLineLookAhead bytes past the line feed or NUL that ends the line, and uses only the bytes
// before it.  It is a pure function of those bytes.
//   "12 40 0.25\n" -> (12, 40, 0.25)   "3 9 4.472136e-05\n" -> (3, 9, 4.472136e-05)
//   "3 9 5e-05\n" -> (3, 9, 5e-05)     "12 40 -.5\n" -> (12, 40, -0.5)
//   "12,40,0.25\r\n" -> (12, 40, 0.25)  "   12   40  0.25  \n" -> (12, 40, 0.25)
//   "1.200000000000000000e+01 4.000000000000000000e+01 2.500000000000000000e-01\n" -> (12, 40, 0.25)
//   "12\t40\t0.25000000000000001\n" -> (12, 40, 0.25)
//   "12 40 0.25 x\n", "-1 4 0.5\n", "12 40 0.25,\n", "12,,0.25\n", ",40 0.25\n", "2.5e0 4 1\n" -> nullptr
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/parse/digits.h"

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
// value.  The common single blank or tab before a digit is the first test.
[[gnu::always_inline]] inline const char* skip_separator(const char* q) {
  if ((*q == ' ' || *q == '\t') && digits::digit_at(q + 1) < 10) return q + 1;
  const char* start = q;
  while (is_blank(*q)) ++q;
  if (*q == ',' || *q == ';') {
    ++q;
    while (is_blank(*q)) ++q;
  }
  return q == start ? nullptr : q;
}

// The rest of a bead index in decimal or exponent form at q, just after its integer digits (v so
// far, one to seven of them): [. digits] [e|E [sign] digits of at most four].  Taken when the
// number is whole and below 2^24: v becomes it, and the byte after the number is returned;
// otherwise nullptr.  "1.000000000000000000e+00" -> 1, "1.234000000000000000e+03" -> 1234,
// "12.0" -> 12, "1.2e1" -> 12; "2.5e0", "1.0000001e0", "1e10" and the rare "120e-1" (whole,
// but found so only by division) -> nullptr.
inline const char* decimal_index_rest(const char* q, std::uint64_t& v) {
  const char* frac = q;
  const char* last = q;  // just after the last non-zero fraction digit
  if (*q == '.') {
    frac = last = ++q;
    // Eight digits at a time: the highest non-zero byte of x - "00000000" is the last non-zero
    // digit among them.
    for (std::uint64_t x; digits::eight_digits(x = digits::load8(q)); q += 8) {
      if (const std::uint64_t z = x - 0x3030303030303030u; z != 0) last = q + 8 - std::countl_zero(z) / 8;
    }
    for (unsigned d; (d = digits::digit_at(q)) < 10; ++q) {
      if (d != 0) last = q + 1;
    }
  }
  std::int64_t exponent = 0;
  if ((*q | 0x20) == 'e') {
    ++q;
    const bool negative = *q == '-';
    q += (*q == '-') | (*q == '+');
    const char* ex = q;
    std::uint64_t x = 0;  // wraps harmlessly on long runs, which are not taken
    for (unsigned d; (d = digits::digit_at(q)) < 10; ++q) x = x * 10 + d;
    if (q == ex || q - ex > 4) return nullptr;
    exponent = negative ? -static_cast<std::int64_t>(x) : static_cast<std::int64_t>(x);
  }
  // Whole when the exponent moves the point past the last non-zero digit; below 2^24 needs an
  // exponent of at most 7, so v stays below 10^14 here.
  const std::int64_t kept = last - frac;
  if (exponent < kept || exponent > 7) return nullptr;
  for (const char* d = frac; d != last; ++d) v = v * 10 + digits::digit_at(d);
  for (exponent -= kept; exponent > 0; --exponent) v *= 10;
  if (v >= (std::uint64_t{1} << 24)) return nullptr;
  return q;
}

// The index whose integer digits (v) end at q, when it goes on in decimal or exponent form, and
// the separator after it (see decimal_index_rest); out of line, away from the common lines.
[[gnu::noinline]] inline const char* decimal_index(const char* q, std::uint64_t v, std::int32_t& out) {
  if (*q != '.' && (*q | 0x20) != 'e') return nullptr;
  if ((q = decimal_index_rest(q, v)) == nullptr) return nullptr;
  out = static_cast<std::int32_t>(v);
  return skip_separator(q);
}

// A bead index and the separator after it, at p; returns the start of the next number, or
// nullptr.
[[gnu::always_inline]] inline const char* plain_index(const char* p, std::int32_t& out) {
  std::uint64_t v = 0;
  const char* q = digits::scan_whole_digits(p, v);
  if (static_cast<std::size_t>(q - p) - 1 > 6) return nullptr;  // 1 to 7 digits
  out = static_cast<std::int32_t>(v);
  if (const char* next = skip_separator(q)) [[likely]] return next;
  return decimal_index(q, v, out);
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

// Rounds a binary32 index to a whole number, halves away from zero; false when the result is NaN,
// infinite or outside the signed 32-bit range.  "2.5" -> 3, "-2.5" -> -3, "1.4999999" -> 1.
inline bool round_index(float x, std::int32_t& out) {
  if (!(x >= -2147483648.0f && x < 2147483648.0f)) return false;  // NaN fails too
  const std::int32_t whole = static_cast<std::int32_t>(x);
  if (static_cast<float>(whole) == x) {  // the common case: an index written as a whole number
    out = whole;
    return true;
  }
  // Not whole, so |x| < 2^23: x - trunc(x) is exact, and comparing it with 0.5 rounds halves away
  // from zero without a library call.
  const std::int32_t t = static_cast<std::int32_t>(x);  // toward zero
  const float rest = x - static_cast<float>(t);
  out = t + (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
  return true;
}

}  // namespace bead
