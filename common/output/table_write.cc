// Tab-separated tables: the fields and the buffered writes.
#include "common/output/table_write.h"

#include <charconv>
#include <cmath>

#include "common/output/output_file.h"

namespace bead {

namespace {

// Rows are handed to the output once the buffer holds this much.
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

}  // namespace

std::string table_real(float x) {
  // NaN is caught before to_chars, which would write a sign for some NaNs, so every NaN gives the
  // same field.
  if (std::isnan(x)) return "nan";
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, x);
  return std::string(text, r.ptr);
}

void TableWriter::separate() {
  // The tab goes before a field, not after it, so a row ends without a stray one; an empty field
  // still marks the row started, and the field after it gets its tab.
  if (row_started_) buffer_.push_back('\t');
  row_started_ = true;
}

TableWriter& TableWriter::text(std::string_view s) {
  separate();
  buffer_.append(s);
  return *this;
}

TableWriter& TableWriter::integer(std::int64_t v) {
  separate();
  // The longest value, -9223372036854775808, takes 20 characters.
  char text[24];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
  buffer_.append(text, r.ptr);
  return *this;
}

TableWriter& TableWriter::real(float x) {
  separate();
  buffer_.append(table_real(x));
  return *this;
}

TableWriter& TableWriter::empty() {
  separate();
  return *this;
}

TableWriter& TableWriter::end_row() {
  buffer_.push_back('\n');
  row_started_ = false;
  if (buffer_.size() >= kBlockBytes) failure_ = flush();
  return *this;
}

Status TableWriter::flush() {
  if (failure_.is_ok() && !buffer_.empty()) failure_ = out_->write(buffer_.data(), buffer_.size());
  // Cleared after a failed write too, so later rows are dropped and the buffer cannot grow without
  // bound.
  buffer_.clear();
  return failure_;
}

}  // namespace bead
