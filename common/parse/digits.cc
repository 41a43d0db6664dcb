// The conversions of the plain tokens that one exact operation does not take, kept out of line:
// the double product of up to 19 digits, and fast_float for longer digits and exponents.
#include "common/parse/digits.h"

#include <fast_float/fast_float.h>

#include <bit>
#include <cstdint>
#include <system_error>

namespace bead::digits {

namespace {

// True when [p, last) starts with a digit; moves p past the digits.
bool skip_digits(const char*& p, const char* last) {
  const char* start = p;
  while (p != last && digit_at(p) < 10) ++p;
  return p != start;
}

// The shape canonical_decimal accepts: digits [. digits] [e|E [sign] digits], nothing else.
bool is_canonical(const char* p, const char* last) {
  if (!skip_digits(p, last)) return false;
  if (p != last && *p == '.') {
    ++p;
    if (!skip_digits(p, last)) return false;  // "1." and "1.e5" are the reader's own
  }
  if (p != last && (*p | 0x20) == 'e') {
    ++p;
    if (p != last && (*p == '+' || *p == '-')) ++p;
    if (!skip_digits(p, last)) return false;
  }
  return p == last;
}

// The leading zeros of the plain text at p, before its first non-zero digit, counted eight bytes
// at a time (the zeros of "%.17g" texts of small values): "0.000123e5" -> 4.  The text ends in a
// byte that is not a digit, so the zeros end before it.
std::ptrdiff_t leading_zeros(const char* p) {
  std::ptrdiff_t n = 0;
  bool point = false;
  for (;;) {
    const std::uint64_t x = load8(p) ^ 0x3030303030303030u;  // a '0' becomes a zero byte
    const int zeros = x == 0 ? 8 : std::countr_zero(x) / 8;
    p += zeros;
    n += zeros;
    if (zeros == 8) continue;
    if (*p != '.' || point) return n;
    point = true;
    ++p;
  }
}

}  // namespace

bool canonical_decimal(const char* first, const char* last, float& out) {
  if (!is_canonical(first, last)) return false;
  float x;
  const fast_float::from_chars_result r = fast_float::from_chars(first, last, x);
  if (r.ec != std::errc() || r.ptr != last) return false;
  out = x;
  return true;
}

bool wide_decimal(const char* first, const char* last, std::uint64_t m, std::int64_t e,
                  std::ptrdiff_t digits, float& out) {
  if (digits <= 19 || (digits != kLongExponent && digits - leading_zeros(first) <= 19)) {
    if (exact_wide(m, e, out)) return true;
  }
  return canonical_decimal(first, last, out);
}

}  // namespace bead::digits
