// Decimal text a word at a time: the building blocks of the reader's fast paths, and the plain
// real token they make up.
//
// Bytes are taken eight at a time from unaligned addresses; the first byte of the text is the
// lowest byte of the word.  Callers make sure the eight bytes are readable (the reader pads its
// buffer for this).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bead::digits {

inline std::uint64_t load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

inline std::uint32_t load4(const char* p) {
  std::uint32_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// True when all eight bytes of x are ASCII digits.
inline bool eight_digits(std::uint64_t x) {
  return (((x + 0x4646464646464646u) | (x - 0x3030303030303030u)) & 0x8080808080808080u) == 0;
}

inline bool four_digits(std::uint32_t x) { return (((x + 0x46464646u) | (x - 0x30303030u)) & 0x80808080u) == 0; }

// The value of eight ASCII digits, the first byte the most significant, combined pairwise:
// "12345678" -> 12 34 56 78 -> 1234 5678 -> 12345678.
inline std::uint64_t eight_digit_value(std::uint64_t x) {
  x -= 0x3030303030303030u;
  x = x * 10 + (x >> 8);
  return (((x & 0x000000FF000000FFu) * 0x000F424000000064u) +
          (((x >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u)) >> 32;
}

// "1234" -> 1234: 12 34 -> 1234.
inline std::uint32_t four_digit_value(std::uint32_t x) {
  x -= 0x30303030u;
  x = x * 10 + (x >> 8);
  return (x & 0xFF) * 100 + ((x >> 16) & 0xFF);
}

inline constexpr float kPow10Float[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// m x 10^e for m <= 2^53 and |e| <= 22, rounded once to binary32; false when the answer is not
// certain.  Both m and 10^|e| are exact doubles, so the double product or quotient is correctly
// rounded; rounding that double again to binary32 gives the correctly rounded binary32 value
// unless the double landed exactly on a midpoint between two binary32 values.  Non-zero results
// lie in [1e-22, 1e38), the normal range of both formats; m = 0 gives 0.
inline bool exact_fast(std::uint64_t m, std::int64_t e, float& out) {
  if (m > (std::uint64_t{1} << 53) || e < -22 || e > 22) return false;
  const double d = e < 0 ? static_cast<double>(m) / kPow10[-e] : static_cast<double>(m) * kPow10[e];
  const auto bits = std::bit_cast<std::uint64_t>(d);
  // The 29 bits a binary32 significand drops: exactly one half of its last place is a midpoint.
  if ((bits & 0x1FFFFFFFu) == 0x10000000u) return false;
  out = static_cast<float>(d);
  return true;
}

// 10^k as the nearest double, k from -60 to 38: exact for 0 <= k <= 22, otherwise rounded once
// (the compiler rounds each literal correctly).
inline constexpr double kPow10Wide[] = {
    1e-60, 1e-59, 1e-58, 1e-57, 1e-56, 1e-55, 1e-54, 1e-53, 1e-52, 1e-51, 1e-50, 1e-49, 1e-48, 1e-47,
    1e-46, 1e-45, 1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33,
    1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19,
    1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,
    1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,
    1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,
    1e24,  1e25,  1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,
    1e38};
inline constexpr int kPow10WideMin = -60;
inline constexpr int kPow10WideMax = 38;

// m x 10^e for any m (the 19 significant digits of "%.18e" and "%.17g" texts) rounded once to
// binary32 through one double product; false when the answer is not certain.  The double d is
// m x 10^e after three roundings to double (m, the power, the product), each off by at most
// 2^-53 of its value, so the exact value lies within 3.02 units of d's last place from d.  A
// binary32 rounding boundary of d's binade is a double whose 29 low significand bits are
// 0x10000000, and the boundaries of the neighbouring binades lie 2^27 units away; so unless d's
// low bits lie within 4 of 0x10000000, d and the exact value round to the same binary32 value.
// Results below 2^-125 (near or among the subnormals, whose boundaries lie elsewhere) or from
// 2^127 up (near the overflow) are not taken.  m = 0 gives 0.
//   (1066562000000000010, -18) -> 1.066562f        (44045040000000002, -17) -> 0.4404504f
inline bool exact_wide(std::uint64_t m, std::int64_t e, float& out) {
  if (m == 0) {
    out = 0.0f;
    return true;
  }
  if (e < kPow10WideMin || e > kPow10WideMax) return false;
  const double d = static_cast<double>(m) * kPow10Wide[e - kPow10WideMin];
  if (!(d >= 0x1p-125 && d < 0x1p127)) return false;
  const auto low = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(d) & 0x1FFFFFFFu);
  if (low - (0x10000000u - 4) <= 8) return false;
  out = static_cast<float>(d);
  return true;
}

// m x 10^e rounded once to binary32 by the cheapest exact operation: for m <= 2^24 and
// -10 <= e <= 0 both m and 10^-e are exact binary32 values, so one binary32 division rounds the
// quotient once; otherwise exact_fast.  False when neither applies.
inline bool exact_decimal(std::uint64_t m, std::int64_t e, float& out) {
  if (m <= (std::uint64_t{1} << 24) && e >= -10 && e <= 0) {
    out = static_cast<float>(static_cast<std::int64_t>(m)) / kPow10Float[-e];
    return true;
  }
  return exact_fast(m, e, out);
}

// The canonical decimal text [first, last), digits [. digits] [e|E [sign] digits] with at least
// one digit on each side of a point and no sign before it, rounded once to binary32 with ties to
// even, whatever its length (fast_float's exact conversion); false, out unchanged, for any other
// text.  A magnitude too large gives an infinity, too small a one zero or a subnormal.
//   "1.066562000000000010443" -> 1.066562f   "1e400" -> +inf   "1." "1.5d0" ".5" "-1" -> false
bool canonical_decimal(const char* first, const char* last, float& out);

// Marks a plain token whose exponent has too many digits for e to be its value (it may have
// wrapped); wide_decimal then reads the text alone.
inline constexpr std::ptrdiff_t kLongExponent = 1000000;

// The number of the plain decimal text [first, last) without its sign, which exact_decimal has
// not taken; m and e are its digits and exponent as plain_number gathers them, digits the count
// of its mantissa digits (leading zeros too), or kLongExponent.  exact_wide when m and e are the
// value's (at most 19 significant digits, so m has not wrapped), otherwise or when exact_wide is
// unsure canonical_decimal; false, out unchanged, when neither takes it.  Reads up to 8 bytes
// from last on.  Out of line, away from the common tokens.
bool wide_decimal(const char* first, const char* last, std::uint64_t m, std::int64_t e,
                  std::ptrdiff_t digits, float& out);

// The digit at p, or a number of 10 or more for any other byte.
inline unsigned digit_at(const char* p) { return static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0'; }

// Appends the digits at p to m (m x 10 + digit each) and returns the first byte after them.  Runs
// of four digits and more, like most bead indices, take the first four at a time.  m wraps on long
// runs; callers count the digits.
[[gnu::always_inline]] inline const char* scan_whole_digits(const char* p, std::uint64_t& m) {
  if (const std::uint32_t x = load4(p); four_digits(x)) {
    m = m * 10000 + four_digit_value(x);
    p += 4;
  }
  for (unsigned d; (d = digit_at(p)) < 10; ++p) m = m * 10 + d;
  return p;
}

// Characters that end a plain token: blank, tab, line feed, comma, semicolon, slash.
inline constexpr auto kEndsToken = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', ',', ';', '/'}) t[c] = true;
  return t;
}();

// The number of the common plain token at p: [sign] digits [. digits] [e [sign] digits], either
// side of the point may lack digits but not both, an exponent of any length.  Returns the byte
// after the number, or nullptr whenever its value is not certain.  What follows the number is the
// caller's to judge, and the value holds only when a byte that ends a token follows (plain_real
// below): the scanner reads "1.5+2" as 150 and "0.5d0" as 0.5, where plain_number stops at the
// '+' and at the 'd'.  The value is exactly what the general scanner gives for the same token.
// Most tokens take one exact operation (exact_decimal); tokens of up to 19 digits otherwise take
// exact_wide; longer tokens and longer exponents, and the rare ones exact_wide is unsure of, take
// canonical_decimal when they are canonical ("1." and ".5" forms are not).
// Every loop stops at a NUL, so a number cut by the end of a buffer with a NUL sentinel is not
// taken whole; up to 8 bytes past that NUL are read.
//   "0.25" -> 0.25   "4.472136e-05" -> 4.472136e-05   "1.009406999999999943e+00" -> 1.009407
//   "1.5+2" -> 1.5, stops at '+'   "e5", ".", "-", "1e", "1e+" -> nullptr
[[gnu::always_inline]] inline const char* plain_number(const char* p, float& out) {
  bool negative = false;
  if (static_cast<unsigned char>(*p) < '0') [[unlikely]] {  // '+', '-' and '.' lie below '0'
    negative = *p == '-';
    p += (*p == '-') | (*p == '+');
  }
  std::uint64_t m = 0;
  const char* start = p;
  for (unsigned d; (d = digit_at(p)) < 10; ++p) m = m * 10 + d;
  std::ptrdiff_t digits = p - start;
  std::int64_t e = 0;
  if (*p == '.') {
    const char* frac = ++p;
    // Long fractions ("0.0004472136") take eight digits at a time.
    if (std::uint64_t x = load8(p); eight_digits(x)) {
      m = m * 100000000u + eight_digit_value(x);
      p += 8;
    }
    for (unsigned d; (d = digit_at(p)) < 10; ++p) m = m * 10 + d;
    e = frac - p;
    digits += p - frac;
  }
  if (digits == 0) return nullptr;
  if ((*p | 0x20) == 'e') {
    ++p;
    const bool eneg = *p == '-';
    p += (*p == '-') | (*p == '+');
    const char* ex = p;
    std::uint64_t x = 0;  // wraps harmlessly on long runs
    for (unsigned d; (d = digit_at(p)) < 10; ++p) x = x * 10 + d;
    if (p == ex) return nullptr;
    if (p - ex > 4) [[unlikely]] {
      digits = kLongExponent;  // x may have wrapped: only the text tells the exponent
    } else {
      e += eneg ? -static_cast<std::int64_t>(x) : static_cast<std::int64_t>(x);
    }
  }
  float f;
  if (digits > 19 || !exact_decimal(m, e, f)) [[unlikely]] {
    if (!wide_decimal(start, p, m, e, digits, f)) return nullptr;
  }
  out = negative ? -f : f;
  return p;
}

// The common plain token at p: a plain_number followed by a blank, tab, line feed, comma,
// semicolon, slash or a carriage return before a line feed.  Returns the byte that ends it, or
// nullptr (out then unchanged) whenever it is not certain; the caller then reads the token with
// the general scanner.
[[gnu::always_inline]] inline const char* plain_real(const char* p, float& out) {
  float x;
  const char* q = plain_number(p, x);
  if (q == nullptr || (!kEndsToken[static_cast<unsigned char>(*q)] && !(*q == '\r' && q[1] == '\n'))) {
    return nullptr;
  }
  out = x;
  return q;
}

}  // namespace bead::digits
