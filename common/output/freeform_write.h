// Fixed-width free-form text records: the line layout of "Skewmap.dat", "Falloff.dat" and the
// usage lines.
//
// A record is one blank, then each item's field with one blank between fields, then a line feed.
//   integer  right-aligned in 11:  1 -> "          1"
//   text     as it stands:         "Wrong Input!"
//   real     always 16 characters, 9 significant digits rounded to nearest, ties to even, on the
//            exact binary32 value:
//              0.5       -> " 0.500000000    "     fixed form for 0.1 <= |rounded| < 1e9
//              123456792 -> "  123456792.    "
//              0.05      -> "  5.00000007E-02"     scientific form otherwise
//              -0.0      -> " -0.00000000    "     NaN -> "             NaN" (any sign)
//              +inf      -> "        Infinity"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/status.h"

namespace bead {

class OutputFile;

inline constexpr std::size_t kIntegerFieldWidth = 11;
inline constexpr std::size_t kRealFieldWidth = 16;

// Lays the 16-character field of x at out.
void format_real(float x, char* out);
// Lays the 11-character field of v at out.
void format_integer(std::int32_t v, char* out);

// Builds records in a buffer and hands it to the output file in large blocks.  A failed write
// does not end the run: the writer keeps the first failure, drops the records after it, and
// flush() returns it.
//   FreeFormWriter w(&out);
//   w.integer(1).real(0.5f).end_record();   // buffered: "           1  0.500000000    \n"
//   Status s = w.flush();                   // out.write of the buffer: ok, or its failure
class FreeFormWriter {
 public:
  static constexpr std::size_t kFlushSize = std::size_t{1} << 20;

  // Records go to `out` (may be null: they then stay in the buffer, see contents()).
  explicit FreeFormWriter(OutputFile* out);
  FreeFormWriter(const FreeFormWriter&) = delete;
  FreeFormWriter& operator=(const FreeFormWriter&) = delete;

  FreeFormWriter& integer(std::int32_t v);
  FreeFormWriter& real(float x);
  FreeFormWriter& text(std::string_view s);
  // Ends the record with a line feed; writes the buffer out once it holds kFlushSize bytes.
  void end_record();
  // Writes out everything buffered: ok, or the first failed write of the output (the output
  // file's message, "cannot write out.dat: No space left on device").
  [[nodiscard]] Status flush();
  // Whether a write has failed: a caller may stop building records, flush() gives the failure.
  bool failed() const { return !status_.is_ok(); }
  // What is buffered and not yet written (everything, when there is no output file).
  const std::string& contents() const { return buf_; }

 private:
  void field_start();
  // Hands the buffer to the output unless a write has failed, and empties it.
  void write_buffer();
  OutputFile* out_;
  std::string buf_;
  bool record_open_ = false;
  Status status_;  // the first failed write; ok until then
};

}  // namespace bead
