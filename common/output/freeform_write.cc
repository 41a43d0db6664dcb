// Fixed-width free-form records: field layout and the buffered record writer.
#include "common/output/freeform_write.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/output/output_file.h"

namespace bead {

namespace {

// Fixed form holds rounded magnitudes in [0.1, 1e9): decimal exponents -1 to 8.
bool use_fixed(int exponent10) { return exponent10 >= -1 && exponent10 <= 8; }

// Copies text right-aligned into a field of `width` characters at out, blanks before it.
void right_align(const char* text, std::size_t n, std::size_t width, char* out) {
  std::memset(out, ' ', width - n);
  std::memcpy(out + (width - n), text, n);
}

}  // namespace

void format_integer(std::int32_t v, char* out) {
  char text[16];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  right_align(text, static_cast<std::size_t>(end - text), kIntegerFieldWidth, out);
}

void format_real(float x, char* out) {
  if (std::isnan(x)) {
    right_align("NaN", 3, kRealFieldWidth, out);
    return;
  }
  if (std::isinf(x)) {
    if (x > 0) {
      right_align("Infinity", 8, kRealFieldWidth, out);
    } else {
      right_align("-Infinity", 9, kRealFieldWidth, out);
    }
    return;
  }
  // Fixed-form fields are 12 characters wide and followed by 4 blanks.
  constexpr std::size_t kFixedWidth = 12;
  if (x == 0.0f) {
    if (std::signbit(x)) {
      right_align("-0.00000000", 11, kFixedWidth, out);
    } else {
      right_align("0.00000000", 10, kFixedWidth, out);
    }
    std::memset(out + kFixedWidth, ' ', kRealFieldWidth - kFixedWidth);
    return;
  }
  // Nine significant digits, correctly rounded on the exact value: "-d.dddddddde+XX".
  char sci[32];
  const auto end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific, 8).ptr;
  const bool negative = sci[0] == '-';
  const char* mantissa = sci + (negative ? 1 : 0);  // "d.dddddddd"
  const char* e = mantissa + 10;                      // "e+XX"
  const int exponent10 = (e[2] - '0') * 10 + (e[3] - '0');
  const int signed_exponent = e[1] == '-' ? -exponent10 : exponent10;
  (void)end;

  char text[24];
  std::size_t n = 0;
  if (negative) text[n++] = '-';
  char digits[9];
  digits[0] = mantissa[0];
  std::memcpy(digits + 1, mantissa + 2, 8);
  if (use_fixed(signed_exponent)) {
    // k digits before the point, 9 - k after: 5.00000000e-01 -> 0.500000000, 1.23456792e+08 ->
    // 123456792.
    const int k = signed_exponent + 1;
    if (k == 0) {
      text[n++] = '0';
      text[n++] = '.';
      std::memcpy(text + n, digits, 9);
      n += 9;
    } else {
      std::memcpy(text + n, digits, static_cast<std::size_t>(k));
      n += static_cast<std::size_t>(k);
      text[n++] = '.';
      std::memcpy(text + n, digits + k, static_cast<std::size_t>(9 - k));
      n += static_cast<std::size_t>(9 - k);
    }
    right_align(text, n, kFixedWidth, out);
    std::memset(out + kFixedWidth, ' ', kRealFieldWidth - kFixedWidth);
    return;
  }
  // d.ddddddddE+XX
  std::memcpy(text + n, mantissa, 10);
  n += 10;
  text[n++] = 'E';
  text[n++] = e[1];
  text[n++] = e[2];
  text[n++] = e[3];
  right_align(text, n, kRealFieldWidth, out);
}

FreeFormWriter::FreeFormWriter(OutputFile* out) : out_(out) {}

void FreeFormWriter::field_start() {
  // Every field, the first included, follows one blank.
  buf_.push_back(' ');
  record_open_ = true;
}

FreeFormWriter& FreeFormWriter::integer(std::int32_t v) {
  field_start();
  const std::size_t at = buf_.size();
  buf_.resize(at + kIntegerFieldWidth);
  format_integer(v, buf_.data() + at);
  return *this;
}

FreeFormWriter& FreeFormWriter::real(float x) {
  field_start();
  const std::size_t at = buf_.size();
  buf_.resize(at + kRealFieldWidth);
  format_real(x, buf_.data() + at);
  return *this;
}

FreeFormWriter& FreeFormWriter::text(std::string_view s) {
  field_start();
  buf_.append(s);
  return *this;
}

void FreeFormWriter::end_record() {
  if (!record_open_) buf_.push_back(' ');  // a record of no items is one blank
  buf_.push_back('\n');
  record_open_ = false;
  if (out_ != nullptr && buf_.size() >= kFlushSize) write_buffer();
}

void FreeFormWriter::write_buffer() {
  if (status_.is_ok()) status_ = out_->write(buf_.data(), buf_.size());
  buf_.clear();
}

Status FreeFormWriter::flush() {
  if (out_ == nullptr) return Status::ok();
  if (!buf_.empty()) write_buffer();
  return status_;
}

}  // namespace bead
