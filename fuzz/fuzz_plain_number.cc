// Fuzzes the conversion of plain number tokens, the reader's fast path for every value.
//
// Input: the first byte picks the kind of token.  Even: the other bytes spell the token, each
// taken modulo 16 as one of "0123456789.eE+-D", so that every input is a run of number
// characters.  Odd: bytes 1 to 4 are a binary32 value a, the token is the midpoint between a and
// the next value up printed with 15 to 30 significant digits (byte 5), and byte 6 moves its last
// digit by -1, 0 or +1: texts so near a rounding boundary that only an exact conversion gets them
// right.
// Checked, with the token placed in a buffer like the reader's (a blank, a NUL, then exactly the
// bytes the fast path may look at): a token the fast path takes converts to the general
// scanner's bits and, for a decimal token, to strtof's; every canonical token ([sign] digits
// [. digits] [e|E [sign] digits]) is taken.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/parse/digits.h"
#include "common/parse/freeform_read.h"
#include "fuzz/decimal_reference.h"
#include "fuzz/fuzz_check.h"

namespace {

std::string spelled_token(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] = "0123456789.eE+-D";
  std::string t;
  for (std::size_t i = 0; i < size; ++i) t += kAlphabet[data[i] % 16];
  return t;
}

std::string midpoint_token(const std::uint8_t* data, std::size_t size) {
  std::uint8_t b[6] = {};
  std::memcpy(b, data, size < sizeof b ? size : sizeof b);
  std::uint32_t bits;
  std::memcpy(&bits, b, sizeof bits);
  const float a = std::fabs(std::bit_cast<float>(bits));
  if (!std::isfinite(a)) return "1";
  const float next = std::nextafter(a, std::numeric_limits<float>::infinity());
  const double mid = (static_cast<double>(a) + (std::isinf(next) ? std::ldexp(1.0, 128) : static_cast<double>(next))) / 2;
  char text[64];
  std::snprintf(text, sizeof text, "%.*e", 14 + b[4] % 16, mid);
  std::string t(text);
  const std::size_t last = t.find('e') - 1;  // the last mantissa digit
  const int move = b[5] % 3 - 1;
  if (move > 0 && t[last] < '9') ++t[last];
  if (move < 0 && t[last] > '0') --t[last];
  if (bits >> 31) t.insert(0, 1, '-');
  return t;
}

// [sign] digits [. digits] [e|E [sign] digits]
bool canonical(const std::string& t) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (!digits()) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string token = data[0] % 2 == 0 ? spelled_token(data + 1, size - 1) : midpoint_token(data + 1, size - 1);
  if (token.empty()) return 0;

  // The token, a blank that ends it, the NUL sentinel and the look-ahead, as in the reader's buffer.
  std::vector<char> buffer(token.begin(), token.end());
  buffer.push_back(' ');
  buffer.resize(buffer.size() + 1 + bead::FreeFormReader::kLookAhead, '\0');
  float fast = -7.0f;
  const char* end = bead::digits::plain_real(buffer.data(), fast);

  float general = 0.0f;
  const bool ok = bead::parse_real_token(token, general);
  if (canonical(token)) FUZZ_CHECK(end != nullptr, "canonical token \"%.200s\" left to the general scanner", token.c_str());
  if (end == nullptr) {
    FUZZ_CHECK(std::bit_cast<std::uint32_t>(fast) == std::bit_cast<std::uint32_t>(-7.0f), "a token not taken changed the value");
    return 0;
  }
  FUZZ_CHECK(end == buffer.data() + token.size(), "token of %zu bytes taken up to byte %td", token.size(),
             end - buffer.data());
  FUZZ_CHECK(ok && std::bit_cast<std::uint32_t>(fast) == std::bit_cast<std::uint32_t>(general),
             "\"%.200s\": fast path %a, general scanner %s %a", token.c_str(), static_cast<double>(fast),
             ok ? "gives" : "refuses it;", static_cast<double>(general));
  float reference = 0.0f;
  if (bead::reference::strtof_decimal(token, reference)) {
    FUZZ_CHECK(std::bit_cast<std::uint32_t>(fast) == std::bit_cast<std::uint32_t>(reference),
               "\"%.200s\": fast path %a, strtof %a", token.c_str(), static_cast<double>(fast),
               static_cast<double>(reference));
  }
  return 0;
}
