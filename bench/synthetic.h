// Synthetic benchmark text: a seeded generator and the line layouts of the generated inputs.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

namespace bead::bench {

// splitmix64: a tiny generator whose whole stream follows from the seed, on every platform.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1), 53 random bits.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Uniform in [0, n), n >= 1 (the slight bias of the modulo does not matter here).
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  std::uint64_t state_;
};

// Longest text one appended field takes ("%.7g" of a double is at most 14 characters).
inline constexpr std::size_t kMaxFieldChars = 32;

// Appends the decimal integer v at p, returns the end.
inline char* put_integer(char* p, std::int64_t v) {
  return std::to_chars(p, p + kMaxFieldChars, v).ptr;
}

// Appends x as printf's "%.7g" lays it out (to_chars with a precision is defined as printf's
// style in the C locale): 0.0353553 -> "0.0353553", 1.234567e-05 -> "1.234567e-05".
inline char* put_g7(char* p, double x) {
  return std::to_chars(p, p + kMaxFieldChars, x, std::chars_format::general, 7).ptr;
}

// Contact value of a pair at separation d >= 1: d^-1.5 times a random factor in [0.5, 1.5).
inline double contact_value(std::int64_t d, SplitMix64& rng) {
  return std::pow(static_cast<double>(d), -1.5) * (0.5 + rng.unit());
}

// Appends the contact line "i j value\n" at p, returns the end.  Needs 3 * kMaxFieldChars bytes.
inline char* put_contact_line(char* p, std::int64_t i, std::int64_t j, double value) {
  p = put_integer(p, i);
  *p++ = ' ';
  p = put_integer(p, j);
  *p++ = ' ';
  p = put_g7(p, value);
  *p++ = '\n';
  return p;
}

// A banded contact list held in memory: the lines of gen_inputs' contact list for N beads and
// band B, cut after about `bytes` bytes.  For the micro-benchmarks.
inline std::string contact_text(std::int64_t beads, std::int64_t band, std::size_t bytes,
                                std::uint64_t seed) {
  std::string text;
  text.reserve(bytes + 3 * kMaxFieldChars);
  SplitMix64 rng(seed);
  char line[3 * kMaxFieldChars];
  for (std::int64_t i = 1; i <= beads; ++i) {
    for (std::int64_t j = i + 1; j <= beads && j - i <= band; ++j) {
      char* end = put_contact_line(line, i, j, contact_value(j - i, rng));
      text.append(line, static_cast<std::size_t>(end - line));
      if (text.size() >= bytes) return text;
    }
  }
  return text;
}

}  // namespace bead::bench
