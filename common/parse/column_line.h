// One line of a list read by --columns I,J,V: the fields I, J and V of the line, the others any
// words, converted as the free-form reader converts a real.
//
// Fields are separated as a statement separates items: blanks and tabs with at most one comma or
// semicolon among them; blanks and tabs before the first field and after the last are no field,
// and two commas hold an empty field between them.  A carriage return before the line end is a
// blank.
//   {2, 5, 7}: "chr1 0 10000 chr1 20000 30000 5"  -> kRecord (0, 20000, 5)
//   {1, 2, 4}: "3\t9\t12\t0.25"                    -> kRecord (3, 9, 0.25)
//   {1, 2, 3}: "1,2,"                              -> kRecord (1, 2, NaN): an empty V is NaN
//   {1, 2, 3}: ",2,0.5"                            -> kEmptyIndex
//   {1, 2, 3}: "bin1 bin2 count"                   -> kNotNumbers (a header, on a first line)
//   {1, 2, 3}: "1 2"                               -> kMissing
//   {1, 2, 3}: "  \r"                              -> kBlank
#pragma once

#include <string_view>

namespace bead {

// The field numbers (from 1) of the two indices and the value; all 0 when not given.
struct Columns {
  int first = 0;
  int second = 0;
  int value = 0;

  bool given() const { return first > 0; }
  // True for 1,2,3, where the lines of the common shape give the record they give without columns.
  bool leading_three() const { return first == 1 && second == 2 && value == 3; }
};

enum class ColumnLine {
  kRecord,      // the three numbers are set (an empty V gives NaN)
  kBlank,       // only blanks and tabs
  kEmptyIndex,  // field I or J is empty (the others read)
  kNotNumbers,  // a chosen field holds text that is not a number
  kMissing,     // the line has fewer fields than a chosen one's number
};

// Reads the line (without its line feed) by columns into out[0..2] (first, second, value).  It
// may read up to 8 bytes past the line's end (digits::plain_number), which must be readable.
ColumnLine read_column_line(std::string_view line, const Columns& columns, float out[3]);

}  // namespace bead
