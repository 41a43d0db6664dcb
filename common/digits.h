// Decimal text a word at a time: the building blocks of the reader's fast paths.
//
// Bytes are taken eight at a time from unaligned addresses; the first byte of the text is the
// lowest byte of the word.  Callers make sure the eight bytes are readable (the reader pads its
// buffer for this).
#pragma once

#include <bit>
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

// The number held by bytes of digit values 0-9, the first byte the most significant, combined
// pairwise: 1 2 3 4 5 6 7 8 -> 12 34 56 78 -> 1234 5678 -> 12345678.
inline std::uint64_t digit_bytes_value(std::uint64_t x) {
  x = x * 10 + (x >> 8);
  return (((x & 0x000000FF000000FFu) * 0x000F424000000064u) +
          (((x >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u)) >> 32;
}

// The value of eight ASCII digits: "12345678" -> 12345678.
inline std::uint64_t eight_digit_value(std::uint64_t x) { return digit_bytes_value(x - 0x3030303030303030u); }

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

}  // namespace bead::digits
