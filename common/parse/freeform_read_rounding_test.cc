// The reader's decimal-to-binary32 rounding against strtof over more than a million generated
// texts: random values at every precision, exact halfway cases between neighbouring binary32
// values and texts just above and below them, long mantissas, both ends of the exponent range,
// subnormals, D and Q exponent letters and signed exponents without a letter.
#include "common/parse/freeform_read.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace bead {
namespace {

// One generated number: the text the reader sees and the same number in strtof's syntax.
struct Case {
  std::string text;
  std::string reference;
};

// Collects cases and renders each decimal number in a random one of the reader's spellings.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t next() { return rng_(); }
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }

  // A random finite binary32 value of either sign; a quarter of them from the two ends of the
  // exponent range (subnormals, the smallest normals, the largest values).
  float finite_float() {
    for (;;) {
      auto bits = static_cast<std::uint32_t>(next());
      if (chance(25)) {
        const std::uint32_t ends[] = {0, 1, 2, 252, 253, 254};
        bits = (bits & 0x807FFFFFu) | (ends[below(6)] << 23);
      }
      const float x = std::bit_cast<float>(bits);
      if (std::isfinite(x)) return x;
    }
  }

  // Adds the number digits x 10^exponent (digits a non-empty string of decimal digits), with a
  // random sign, point position, exponent spelling and blanks around it.
  void add(const std::string& digits, std::int64_t exponent, bool negative) {
    std::string mantissa;
    if (negative) {
      mantissa += '-';
    } else if (chance(10)) {
      mantissa += '+';
    }
    const auto n = static_cast<std::int64_t>(digits.size());
    // Point after `before` digits (before <= 0: leading zeros after "0."; before > n: trailing
    // zeros, then "." or not).
    std::int64_t before = n;
    const auto layout = below(6);
    if (layout == 1) {
      before = static_cast<std::int64_t>(below(static_cast<std::uint64_t>(n) + 1));
    } else if (layout == 2) {
      before = -static_cast<std::int64_t>(below(12));
    } else if (layout == 3) {
      before = n + static_cast<std::int64_t>(below(12));
    }
    std::int64_t e = exponent + (n - before);  // value = mantissa x 10^e
    const bool without_exponent = e == 0 || (chance(30) && e >= -70 && e <= 0 && before == n);
    if (without_exponent && e < 0) {  // lay the point so that no exponent is needed
      before = n + e;
      e = 0;
    }
    if (before <= 0) {
      mantissa += chance(70) ? "0." : ".";
      mantissa.append(static_cast<std::size_t>(-before), '0');
      mantissa += digits;
    } else if (before >= n) {
      mantissa += digits;
      mantissa.append(static_cast<std::size_t>(before - n), '0');
      if (chance(50)) mantissa += '.';
    } else {
      mantissa += digits.substr(0, static_cast<std::size_t>(before));
      mantissa += '.';
      mantissa += digits.substr(static_cast<std::size_t>(before));
    }
    if (without_exponent && e == 0 && chance(60)) {
      push(mantissa, mantissa);
      return;
    }
    const std::string magnitude = std::to_string(e < 0 ? -e : e);
    std::string zeros(chance(10) ? below(4) : 0, '0');
    static constexpr char kLetters[] = {'e', 'E', 'd', 'D', 'q', 'Q'};
    std::string text = mantissa;
    const bool bare = chance(20);  // "1.5+2": a sign and no letter
    if (!bare) text += kLetters[below(6)];
    if (e < 0) {
      text += '-';
    } else if (bare || chance(30)) {
      text += '+';
    }
    text += zeros + magnitude;
    push(text, mantissa + "e" + (e < 0 ? "-" : "") + zeros + magnitude);
  }

  // Adds a text as it stands; the reference differs only in its exponent letter.
  void push(std::string text, std::string reference) {
    cases.push_back({std::move(text), std::move(reference)});
  }

  std::vector<Case> cases;

 private:
  std::mt19937_64 rng_;
};

// The exact decimal digits and the exponent of the last digit of a double, from printf.
void exact_decimal(double x, std::string& digits, std::int64_t& exponent) {
  char text[200];
  std::snprintf(text, sizeof text, "%.120e", std::fabs(x));
  digits.assign(1, text[0]);
  const char* p = text + 2;
  while (*p != 'e') digits += *p++;
  exponent = std::strtoll(p + 1, nullptr, 10) - 120;
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
}

std::uint32_t bits_of(float x) { return std::bit_cast<std::uint32_t>(x); }

// Every case through parse_real_token and, all cases one per line, through statements of one
// real over a small block size; both must give strtof's bits.
void expect_strtof_bits(const std::vector<Case>& cases) {
  ASSERT_GE(cases.size(), 1u);
  std::string file;
  std::vector<std::uint32_t> expected;
  expected.reserve(cases.size());
  int failures = 0;
  for (const Case& c : cases) {
    expected.push_back(bits_of(std::strtof(c.reference.c_str(), nullptr)));
    float got = 0.0f;
    const bool ok = parse_real_token(c.text, got);
    if ((!ok || bits_of(got) != expected.back()) && ++failures <= 10) {
      ADD_FAILURE() << "parse_real_token(\"" << c.text.substr(0, 300) << "\") "
                    << (ok ? "gives " : "refuses it; ") << std::hexfloat << got
                    << ", strtof(\"" << c.reference.substr(0, 300) << "\") gives "
                    << std::strtof(c.reference.c_str(), nullptr);
    }
    file += c.text;
    file += '\n';
  }
  auto reader = FreeFormReader::from_text(file, 4093);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    float item = 0.0f;
    const ReadStatus status = reader.read_reals(std::span<float>(&item, 1));
    if ((status != ReadStatus::kOk || bits_of(item) != expected[i]) && ++failures <= 20) {
      ADD_FAILURE() << "statement on line " << i + 1 << " \"" << cases[i].text.substr(0, 300)
                    << "\": status " << static_cast<int>(status) << ", value " << std::hexfloat
                    << item << ", strtof gives " << std::bit_cast<float>(expected[i]);
    }
    if (status != ReadStatus::kOk) break;
  }
  EXPECT_EQ(failures, 0) << "of " << cases.size() << " texts";
}

TEST(FreeFormReadRounding, RandomValuesAtEveryPrecision) {
  Generator g(0x5eed0001);
  std::string digits;
  while (g.cases.size() < 300000) {
    const float x = g.finite_float();
    // 1 to 9 significant digits mostly, up to 17, now and then the exact expansion.
    const int precision = g.chance(70) ? 1 + static_cast<int>(g.below(9))
                          : g.chance(80) ? 10 + static_cast<int>(g.below(8))
                                         : 30 + static_cast<int>(g.below(90));
    char text[200];
    std::snprintf(text, sizeof text, "%.*e", precision - 1, std::fabs(static_cast<double>(x)));
    digits.assign(1, text[0]);
    const char* p = text + 1;
    if (*p == '.') ++p;
    while (*p != 'e') digits += *p++;
    const std::int64_t exponent = std::strtoll(p + 1, nullptr, 10) - (precision - 1);
    g.add(digits, exponent, std::signbit(x));
  }
  expect_strtof_bits(g.cases);
}

TEST(FreeFormReadRounding, HalfwayBetweenNeighboursAndJustAside) {
  Generator g(0x5eed0002);
  std::string digits;
  std::int64_t exponent = 0;
  const auto add_midpoint = [&](double a, double b, bool negative) {
    exact_decimal((a + b) / 2, digits, exponent);  // exact: a double holds any midpoint
    g.add(digits, exponent, negative);              // ties to even
    std::string above = digits;
    above.append(g.below(30), '0');
    above += '1';
    g.add(above, exponent - static_cast<std::int64_t>(above.size() - digits.size()), negative);
    std::string under = digits;  // last digit one less, then nines: just below the midpoint
    under.back() = static_cast<char>(under.back() - 1);
    const std::size_t nines = 1 + g.below(30);
    under.append(nines, '9');
    if (under.size() > 1 && under[0] == '0') under.erase(0, 1);
    g.add(under, exponent - static_cast<std::int64_t>(nines), negative);
  };
  constexpr float kMax = std::numeric_limits<float>::max();
  // The overflow threshold (ties to even: to infinity) and the underflow threshold (to zero).
  add_midpoint(kMax, std::ldexp(1.0, 128), false);
  add_midpoint(kMax, std::ldexp(1.0, 128), true);
  add_midpoint(0.0, std::numeric_limits<float>::denorm_min(), false);
  add_midpoint(0.0, std::numeric_limits<float>::denorm_min(), true);
  while (g.cases.size() < 300000) {
    const float a = std::fabs(g.finite_float());
    const float b = std::nextafter(a, std::numeric_limits<float>::infinity());
    add_midpoint(a, std::isinf(b) ? std::ldexp(1.0, 128) : b, g.chance(30));
  }
  expect_strtof_bits(g.cases);
}

// The texts numpy.savetxt ("%.18e") and pandas ("%.17g") write, and their neighbours of 16 to 25
// digits: doubles of every magnitude, and the midpoints between neighbouring binary32 values
// printed to 17 to 25 digits, which land so near a midpoint that a conversion through one double
// cannot be sure and the exact one decides.
TEST(FreeFormReadRounding, NumpyAndPandasTexts) {
  Generator g(0x5eed0005);
  char text[100];
  while (g.cases.size() < 300000) {
    const int digits = g.chance(60) ? 17 + static_cast<int>(g.below(3)) : 16 + static_cast<int>(g.below(10));
    double x;
    if (g.chance(50)) {
      x = std::fabs(static_cast<double>(g.finite_float()));
      if (g.chance(50)) x = std::nextafter(x, g.chance(50) ? 0.0 : 1e300);  // a double near a float
    } else {
      const float a = std::fabs(g.finite_float());
      const float b = std::nextafter(a, std::numeric_limits<float>::infinity());
      x = (static_cast<double>(a) + (std::isinf(b) ? std::ldexp(1.0, 128) : static_cast<double>(b))) / 2;
    }
    if (g.chance(50)) x = -x;
    std::snprintf(text, sizeof text, g.chance(50) ? "%.*e" : "%.*g", g.chance(50) ? digits - 1 : digits, x);
    g.push(text, text);
    if (g.chance(20)) {  // the same digits in another of the reader's spellings
      std::string digits_of;
      std::int64_t after_point = 0;
      bool point = false;
      const char* p = text;
      for (; *p != '\0' && *p != 'e'; ++p) {
        if (*p == '.') point = true;
        if (*p < '0' || *p > '9') continue;
        digits_of += *p;
        after_point += point;
      }
      const std::int64_t exponent = *p == 'e' ? std::strtoll(p + 1, nullptr, 10) : 0;
      g.add(digits_of, exponent - after_point, x < 0);
    }
  }
  expect_strtof_bits(g.cases);
}

TEST(FreeFormReadRounding, LongMantissas) {
  Generator g(0x5eed0003);
  std::string digits;
  while (g.cases.size() < 200000) {
    const std::size_t length = g.chance(1) ? 300 + g.below(1700) : 20 + g.below(100);
    digits.assign(1, static_cast<char>('1' + g.below(9)));
    const auto kind = g.below(4);
    for (std::size_t i = 1; i < length; ++i) {
      if (kind == 0) {
        digits += static_cast<char>('0' + g.below(10));
      } else {  // runs of nines or zeros, with a last digit that decides the rounding
        digits += i + 1 == length ? static_cast<char>('0' + g.below(10)) : kind == 1 ? '9' : '0';
      }
    }
    // Magnitudes from below the smallest subnormal to above the largest value.
    const std::int64_t top = -50 + static_cast<std::int64_t>(g.below(93));
    g.add(digits, top - static_cast<std::int64_t>(length), g.chance(50));
  }
  expect_strtof_bits(g.cases);
}

TEST(FreeFormReadRounding, EndsOfTheExponentRange) {
  Generator g(0x5eed0004);
  std::string digits;
  while (g.cases.size() < 200000) {
    const auto kind = g.below(5);
    digits = std::to_string(1 + g.below(999999999));
    const bool negative = g.chance(50);
    if (kind == 0) {  // around the largest value and the overflow to infinity
      g.add(digits, 36 + static_cast<std::int64_t>(g.below(6)) - static_cast<std::int64_t>(digits.size()), negative);
    } else if (kind == 1) {  // subnormals and the underflow to zero
      g.add(digits, -47 + static_cast<std::int64_t>(g.below(10)) - static_cast<std::int64_t>(digits.size()), negative);
    } else if (kind == 2) {  // far out: 10^+-40 to 10^+-400, some exponents of 20 and more digits
      const std::int64_t e = 40 + static_cast<std::int64_t>(g.below(360));
      g.add(digits, g.chance(50) ? e : -e, negative);
      if (g.chance(5)) {
        const std::string big = std::to_string(g.next()) + std::to_string(g.next());
        const std::string sign = g.chance(50) ? "-" : "";
        g.push(digits + "e" + sign + big, digits + "e" + sign + big);
        g.push(digits + "D" + sign + big, digits + "e" + sign + big);
        g.push("0.0e" + big, "0.0e" + big);
      }
    } else if (kind == 3) {  // many leading zeros made up by the exponent
      const std::size_t zeros = g.below(400);
      const std::int64_t shift = -45 + static_cast<std::int64_t>(g.below(85));
      std::string text = "0." + std::string(zeros, '0') + digits;
      const std::string e = std::to_string(static_cast<std::int64_t>(zeros) + shift);
      g.push(text + "e" + e, text + "e" + e);
      g.push(text + (e[0] == '-' ? "" : "+") + e, text + "e" + e);
      g.push(text + "q" + e, text + "e" + e);
    } else {  // many trailing zeros taken back by the exponent
      const std::size_t zeros = g.below(400);
      const std::int64_t shift = -45 + static_cast<std::int64_t>(g.below(85));
      const std::string text = digits + std::string(zeros, '0');
      const std::string e = std::to_string(shift - static_cast<std::int64_t>(zeros));
      g.push(text + "d" + e, text + "e" + e);
      g.push(text + (e[0] == '-' ? "" : "+") + e, text + "e" + e);  // "1000-5", "1000+3"
    }
  }
  for (const char* zero : {"0", "-0", "+0", "0.", ".0", "-.0", "0e0", "-0d-5", "0.000q+99", "00000000000000000000"}) {
    std::string ref = zero;
    for (char& c : ref) {
      if (c == 'd' || c == 'q') c = 'e';
    }
    g.push(zero, ref);
  }
  expect_strtof_bits(g.cases);
}

}  // namespace
}  // namespace bead
