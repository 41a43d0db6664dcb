// Fuzzes reading one integer from a 200-character field, as Nres is read from its argument.
//
// The input is cut or blank-padded to 200 characters.  The field is read with three block sizes,
// which must agree; a plain leading integer ("  -12,..." or "0042/") must give its value, or
// kError outside the signed 32-bit range; any status but kOk leaves the item unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/parse/freeform_read.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr std::size_t kField = 200;
constexpr std::int32_t kUntouched = -123456789;

struct Outcome {
  bead::ReadStatus status;
  std::int32_t value;
  int served;
};

Outcome read_field(const std::string& field, std::size_t block) {
  auto reader = bead::FreeFormReader::from_text(field, block);
  std::int32_t value = kUntouched;
  const bead::ReadStatus status = reader.read_integer(value);
  return {status, value, reader.served()};
}

// Expected outcome when the field starts (after blanks and tabs) with [sign] digits ended by a
// blank, tab, comma, semicolon, slash, line feed or the end of the field; false otherwise.
bool plain_integer(const std::string& field, Outcome& expected) {
  std::size_t i = field.find_first_not_of(" \t");
  if (i == std::string::npos) return false;
  bool negative = false;
  if (field[i] == '+' || field[i] == '-') negative = field[i++] == '-';
  const std::size_t digits_begin = i;
  while (i < field.size() && field[i] >= '0' && field[i] <= '9') ++i;
  if (i == digits_begin) return false;
  if (i < field.size() && std::string_view(" \t,;/\n").find(field[i]) == std::string_view::npos) {
    return false;
  }
  std::int64_t magnitude = 0;
  bool too_large = false;
  for (std::size_t k = digits_begin; k < i; ++k) {
    magnitude = magnitude * 10 + (field[k] - '0');
    if (magnitude > std::int64_t{1} << 31) {
      too_large = true;
      break;
    }
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (too_large || value > INT32_MAX || value < INT32_MIN) {
    expected = {bead::ReadStatus::kError, kUntouched, 0};
  } else {
    expected = {bead::ReadStatus::kOk, static_cast<std::int32_t>(value), 1};
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string field(reinterpret_cast<const char*>(data), size < kField ? size : kField);
  field.resize(kField, ' ');

  const Outcome a = read_field(field, kField);
  const Outcome b = read_field(field, 1);
  const Outcome c = read_field(field, 7);
  FUZZ_CHECK(a.status == bead::ReadStatus::kOk || a.status == bead::ReadStatus::kEnd ||
                 a.status == bead::ReadStatus::kError,
             "status %d", static_cast<int>(a.status));
  for (const Outcome* o : {&b, &c}) {
    FUZZ_CHECK(o->status == a.status && o->value == a.value && o->served == a.served,
               "block sizes disagree: status %d/%d value %d/%d served %d/%d",
               static_cast<int>(a.status), static_cast<int>(o->status), a.value, o->value,
               a.served, o->served);
  }
  FUZZ_CHECK(a.served >= 0 && a.served <= 1, "served %d", a.served);
  if (a.status != bead::ReadStatus::kOk) {
    FUZZ_CHECK(a.value == kUntouched && a.served == 0, "status %d changed the item to %d",
               static_cast<int>(a.status), a.value);
  }
  Outcome expected{};
  if (plain_integer(field, expected)) {
    FUZZ_CHECK(a.status == expected.status && a.value == expected.value,
               "plain integer: status %d value %d, expected status %d value %d",
               static_cast<int>(a.status), a.value, static_cast<int>(expected.status),
               expected.value);
  }
  return 0;
}
