// Tab-separated tables with a header line, for pandas.read_csv(FILE, sep='\t') and
// numpy.genfromtxt: one row a line, fields separated by one tab.
//
//   integer  as decimal digits:                       3 -> "3", -12 -> "-12"
//   real     the shortest text that reads back to the same binary32 (std::to_chars):
//              0.1f -> "0.1", 1.0f -> "1", 1e10f -> "1e+10", -0.0f -> "-0",
//              +inf -> "inf", -inf -> "-inf", NaN (any sign or payload) -> "nan"
//   empty    an empty field (pandas reads NaN)
//
//   TableWriter t(&out);
//   t.text("bead").text("value").end_row();      // "bead\tvalue\n"
//   t.integer(1).real(0.5f).end_row();           // "1\t0.5\n"
//   t.integer(2).empty().end_row();              // "2\t\n"
//   Status s = t.flush();
// Rows are buffered and handed to the output file in large blocks; the first failed write is
// kept, the rows after it dropped, and flush() returns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/status.h"

namespace bead {

class OutputFile;

// The table field of x (above): at most 15 characters.
std::string table_real(float x);

class TableWriter {
 public:
  explicit TableWriter(OutputFile* out) : out_(out) {}

  TableWriter& text(std::string_view s);
  TableWriter& integer(std::int64_t v);
  TableWriter& real(float x);
  TableWriter& empty();
  // Ends the row with a line feed.
  TableWriter& end_row();

  // True once a write failed: the caller may stop producing rows.
  bool failed() const { return !failure_.is_ok(); }
  // Writes what is buffered; ok, or the first failure.
  [[nodiscard]] Status flush();

 private:
  void separate();

  OutputFile* out_;
  std::string buffer_;
  bool row_started_ = false;
  Status failure_;
};

}  // namespace bead
