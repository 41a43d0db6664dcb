// Fuzzes the writer: random binary32 bit patterns and random records.
//
// The first 4 bytes are a bit pattern: its field must be exactly the reference layout (the C
// library's "%.8E" re-laid, fuzz/reference_format.h), and every finite value must read back from
// its trimmed field to the same bits, since 9 significant digits always tell binary32 values
// apart.  The remaining bytes describe one record of integers, reals and texts for
// FreeFormWriter, which must lay out " field field ...\n" exactly.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/parse/freeform_read.h"
#include "common/output/freeform_write.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/reference_format.h"

namespace {

std::string reference_field(float x) {
  char out[bead::reference::kField];
  bead::reference::real_field(x, out);
  return std::string(out, sizeof out);
}

void check_value(std::uint32_t bits) {
  const float x = std::bit_cast<float>(bits);
  char got[bead::kRealFieldWidth + 1];
  got[bead::kRealFieldWidth] = '\x7f';  // must survive: the field is 16 characters, no more
  bead::format_real(x, got);
  FUZZ_CHECK(got[bead::kRealFieldWidth] == '\x7f', "format_real(0x%08x) wrote past 16 characters", bits);
  const std::string field(got, bead::kRealFieldWidth);
  const std::string want = reference_field(x);
  FUZZ_CHECK(field == want, "format_real(0x%08x) = \"%s\", expected \"%s\"", bits, field.c_str(), want.c_str());
  if (!std::isfinite(x)) return;
  const auto b = field.find_first_not_of(' ');
  const auto e = field.find_last_not_of(' ');
  float back = 0.0f;
  const bool ok = bead::parse_real_token(std::string_view(field).substr(b, e - b + 1), back);
  FUZZ_CHECK(ok && std::bit_cast<std::uint32_t>(back) == bits,
             "\"%s\" (0x%08x) reads back %s 0x%08x", field.c_str(), bits, ok ? "as" : "refused,",
             std::bit_cast<std::uint32_t>(back));
}

std::uint32_t take32(const std::uint8_t*& p, const std::uint8_t* end) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4 && p < end; ++i) v |= static_cast<std::uint32_t>(*p++) << (8 * i);
  return v;
}

// Builds one record from the bytes: each item is a kind byte (0 integer, 1 real, 2 text) and
// its payload (4 bytes, 4 bytes, a length byte and that many characters).
void check_record(const std::uint8_t* p, const std::uint8_t* end) {
  bead::FreeFormWriter writer(nullptr);
  std::string expected;
  while (p < end) {
    const int kind = *p++ % 3;
    expected += ' ';
    if (kind == 0) {
      const auto v = static_cast<std::int32_t>(take32(p, end));
      writer.integer(v);
      char text[16];
      std::snprintf(text, sizeof text, "%11d", v);
      expected += text;
    } else if (kind == 1) {
      const float x = std::bit_cast<float>(take32(p, end));
      writer.real(x);
      expected += reference_field(x);
    } else {
      std::size_t n = p < end ? *p++ : 0;
      if (n > static_cast<std::size_t>(end - p)) n = static_cast<std::size_t>(end - p);
      const std::string_view s(reinterpret_cast<const char*>(p), n);
      p += n;
      writer.text(s);
      expected += s;
    }
  }
  if (expected.empty()) return;  // a record needs at least one item
  writer.end_record();
  expected += '\n';
  FUZZ_CHECK(writer.contents() == expected, "record \"%s\", expected \"%s\"", writer.contents().c_str(),
             expected.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t* p = data;
  check_value(take32(p, data + size));
  check_record(p, data + size);
  return 0;
}
