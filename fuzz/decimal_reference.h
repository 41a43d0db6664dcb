// strtof as the reference for plain decimal tokens, for the fuzz targets.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace bead::reference {

// When token is a plain decimal number — [sign] digits [. [digits]] or [sign] . digits, then
// optionally E|D|Q (either case) [sign] digits or a bare sign and digits — converts it with
// strtof after rewriting the exponent as "E[sign]digits" ("1.5d-3" -> "1.5E-3", "1.5+2" ->
// "1.5E+2") and returns true; returns false for anything else.
inline bool strtof_decimal(std::string_view token, float& out) {
  std::string text;
  std::size_t i = 0;
  const auto digit = [&](std::size_t k) { return k < token.size() && token[k] >= '0' && token[k] <= '9'; };
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) text += token[i++];
  std::size_t digits = 0;
  while (digit(i)) text += token[i++], ++digits;
  if (i < token.size() && token[i] == '.') {
    text += token[i++];
    while (digit(i)) text += token[i++], ++digits;
  }
  if (digits == 0) return false;
  if (i < token.size()) {
    const char c = token[i];
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q') {
      ++i;
    } else if (c != '+' && c != '-') {
      return false;
    }
    text += 'E';
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) text += token[i++];
    if (!digit(i)) return false;
    while (digit(i)) text += token[i++];
    if (i != token.size()) return false;
  }
  out = std::strtof(text.c_str(), nullptr);
  return true;
}

}  // namespace bead::reference
