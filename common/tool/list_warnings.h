// The warning and advice texts of the list tools, every one built here from the facts a run
// gathered.
//
// Each *_warning function returns the text after "<tool>: warning: " (ToolFrame::warn writes it),
// or "" when there is nothing to say (a count of 0, a list read to its end).  The advice in a warning
// is a command line the user can run as it is, addressed to the run (ListRun):
//   skipped_warning({"list.txt", "Skewmap - 500"}, 5, "an index outside 1 to 500")
//     -> "list.txt: 5 records skipped (an index outside 1 to 500)"
//   list_end_warning({"list.txt", "Skewmap - 500"}, {kUnreadable, line 1, 0 read, "bin1 bin2 count"})
//     -> "list.txt:1: unreadable record; the rest of the list is ignored (0 records read):
//         \"bin1 bin2 count\"; a header line: drop it with tail -n +2 list.txt | Skewmap - 500"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/contacts/unreadable.h"
#include "common/parse/column_line.h"

namespace bead {

// The list a warning is about and the tool's command line reading standard input, for the advice.
struct ListRun {
  std::string list;     // as named on the command line: "list.txt", "-"
  std::string command;  // "Skewmap - 500", "Outerprod -"; "Skewmap --columns 2,5,7 - 500" by columns
  // The awk of the advice that rewrites the list's fields: "awk", or for a list of fields
  // separated by commas or semicolons (awk_for) "awk -F '[ ,;\t]+'".
  std::string awk = "awk";
  // The command that writes a compressed list as text ("zcat", "zstd -dc"; decompressor()), which
  // the advice's filters read the list through; "" for a plain list.
  std::string decompressor{};
  // --columns, when the run reads the list by them: the advice that keeps the list's lines pipes
  // them into `command`, which reads them by the same columns; the advice that rewrites records
  // prints the fields I, J and V into plain_command.
  Columns columns{};
  std::string plain_command{};  // "Skewmap - 500"

  // A contact tool's run, its Nres argument as given, as a shell word, read by columns when they
  // are given:
  //   ("Skewmap", "list.txt", "500") -> {"list.txt", "Skewmap - 500"}
  //   ("Falloff", "j.txt", "5", {2, 5, 7}) -> {"j.txt", "Falloff --columns 2,5,7 - 5"}
  static ListRun contact_tool(std::string_view tool, std::string_view list, std::string_view nres,
                              const Columns& columns = {});
  // Outerprod's: ("Outerprod", "values.txt") -> {"values.txt", "Outerprod -"}.
  static ListRun value_tool(std::string_view tool, std::string_view list);
};

// The awk that splits the fields of the list whose text starts with first_bytes: "awk -F
// '[ ,;\t]+'" when its first line holds a comma or a semicolon ("1,2,0.5\n"), else "awk".
std::string awk_for(std::string_view first_bytes);

// "<count> record(s)": 1 -> "1 record", 5 -> "5 records".
std::string count_records(std::int64_t count);

// `filter` applied to the list's text and piped into the tool (pipe_command), after the list's
// decompressor for a compressed list:
//   "grep -vi nan" -> "grep -vi nan list.txt | Falloff - 500"
//   "grep -vi nan" of list.gz -> "zcat list.gz | grep -vi nan | Falloff - 500"
std::string pipe_into_tool(const ListRun& run, std::string_view filter);
// The awk program `program` applied to the list's text, whose output is a list of records "i j
// value" (it prints them with print_fields), piped into the tool reading a plain list:
//   "{print " + print_fields(run, "+1", "+1", false) + "}" -> "awk '{print $1+1, $2+1, $3}' list.txt
//   | Skewmap - 500"; read by --columns 2,5,7: "awk '{print $2+1, $5+1, $7}' j.txt | Skewmap - 500"
std::string pipe_rewritten(const ListRun& run, std::string_view program);
// The awk expressions of a record's fields: "$1<after_i>, $2<after_j>, $3", the fields I, J and V
// when the run reads by columns, I and J swapped when `swap`.
std::string print_fields(const ListRun& run, std::string_view after_i, std::string_view after_j, bool swap);

// What follows a read failure when the decoder refused a valid stream and names the command that
// decodes it: "; decode it with zstd -dc --long=31 l.zst | Falloff - 5"; "" for an empty filter.
std::string decoding_advice(const ListRun& run, std::string_view filter);

// How reading a contact list ended, when it did not end at the end of the file after a whole
// record:
//   kUnreadable: "list.txt:2: unreadable record; the rest of the list is ignored (1 record read)"
//                and what describe_unreadable says of the line: ": \"2 3 abc\""
//   kCutShort:   "list.txt:4: last record cut short by the end of the file; it is ignored (3
//                records read)"
std::string list_end_warning(const ListRun& run, const ListEnd& end);
// The same for Outerprod's value list, which stops only at an unreadable value:
//   "values.txt:3: unreadable value; the rest of the list is ignored (2 values read): \"x\""
std::string unreadable_value_warning(const ListRun& run, const ListEnd& end);

// Records a tool had no place for, with advice when there is some:
//   "<list>: 5 records skipped (<why>)[; <advice>]"
std::string skipped_warning(const ListRun& run, std::int64_t count, std::string_view why,
                            std::string_view advice = {});

// Records with an index of 2^24 or more in magnitude (ContactListReader::kExactIndexLimit):
//   "list.txt: 1 record with an index of 16777216 (2^24) or more, where single precision cannot
//    tell an index from its neighbours"
std::string imprecise_warning(const ListRun& run, std::int64_t count);

// What the list's records with a NaN value were, as the reader counted them.
struct NanSources {
  std::int64_t empty_fields = 0;  // --columns: records whose field V is empty, read as NaN
  std::int64_t first_empty = 0;   // the line of the first of them
  std::int64_t written = 0;       // --columns: records whose field V is written as a NaN
};

// Records whose NaN value reached the output, `one` and `several` saying what one record and what
// several make NaN ("the mean of its separation", "the means of their separations"), with the
// command that drops them:
//   "list.txt: 2 records with a NaN value, which make the means of their separations NaN;
//    dropping such records keeps the rest of the profile, e.g. grep -vi nan list.txt | Falloff - 5"
// When some came from empty fields V (read by --columns), the warning says so, and the command
// leaves out the lines whose field V is empty (and those where it is written as a NaN, when there
// are such too), splitting the fields as the tool does:
//   "l.csv:3: 2 records with a NaN value, which make ... NaN; 2 records read had an empty field 3
//    (--columns V), the first here, read as NaN; leaving such lines out keeps the rest of the
//    profile, e.g. awk -F '[ \t\r]*[,;][ \t\r]*|[ \t\r]+' '{ sub(/^[ \t\r]+/, \"\") } $3 != \"\"' l.csv
//    | Falloff --columns 1,2,3 - 5"
std::string nan_values_warning(const ListRun& run, std::int64_t count, std::string_view one,
                               std::string_view several, const NanSources& sources = {});

// Null values that kept a previous record's number (ContactListReader::null_values), the first in
// the record of line `first_line`:
//   "list.txt:2: 1 null value (an empty field, \",,\" or \"/\") kept the number of the record
//    before it; a missing value is not read as missing: write it as nan"
std::string null_values_warning(const ListRun& run, std::int64_t count, std::int64_t first_line);

// Records read from more than one line (ContactListReader::spread_records), the first starting on
// line `first_line`:
//   "list.txt:2: 1 record takes its numbers from more than one line (a line that ends in a
//    separator or holds fewer than three numbers goes on on the next): give each line i, j and a
//    value"
std::string spread_records_warning(const ListRun& run, std::int64_t count, std::int64_t first_line);

// Lines holding more numbers than a record takes: `lines` of them, the first on line first_line
// with `first_count` numbers; a dense matrix is asked about when that line holds more than
// kDenseRow numbers, an index column (with the command that drops it) when `index_column`:
//   "list.txt:1: 2 lines hold more numbers than a record takes, 4 on this one: only the first three
//    of a line are read (i, j, value); an index column? drop it, e.g. awk '{print $2, $3, $4}'
//    list.txt | Falloff - 5"
inline constexpr std::int64_t kDenseRow = 5;
std::string extra_numbers_warning(const ListRun& run, std::int64_t lines, std::int64_t first_line,
                                  std::int64_t first_count, bool index_column);

// Skipped indices or separations this many times Nres and beyond look like positions in base
// pairs.
inline constexpr std::int64_t kBasePairFactor = 100;
// True when `largest` skipped looks like a position in base pairs: above kBasePairFactor x nres,
// for nres >= 1.  (500, 5) -> false, (501, 5) -> true.
bool looks_like_base_pairs(std::int64_t largest, std::int32_t nres);
// The advice for such indices, `subject` being what looks so:
//   "they" -> "they look like positions in base pairs rather than bead numbers: divide them by
//   the bin size"
std::string base_pair_advice(std::string_view subject);

// Skewmap's records with an index outside 1 to nres (out_of_range, their indices from lowest to
// highest) or one with no 32-bit whole-number value (unrepresentable), with advice for indices in
// base pairs or counted from 0:
//   "list.txt: 2 records skipped (an index outside 1 to 5; their indices run from 0 to 4); the list
//    looks counted from 0: shift it, e.g. awk '{print $1+1, $2+1, $3}' list.txt | Skewmap - 5"
std::string index_range_warning(const ListRun& run, std::int32_t nres, std::int64_t out_of_range,
                                std::int64_t lowest, std::int64_t highest, std::int64_t unrepresentable);

// Falloff's records with a separation above nres (out_of_range, the largest `widest`) or an index
// with no 32-bit whole-number value (unrepresentable), with advice for indices in base pairs:
//   "list.txt: 1 record skipped (a separation above 5; the largest is 7)"
std::string separation_range_warning(const ListRun& run, std::int32_t nres, std::int64_t out_of_range,
                                     std::int64_t widest, std::int64_t unrepresentable);
// Falloff's records with a negative separation, with advice when the list looks like a lower
// triangle (every record with a nonzero separation has a negative one):
//   "list.txt: 1 record skipped (a negative separation: only pairs with j > i are gathered)"
std::string negative_separation_warning(const ListRun& run, std::int64_t negative, bool lower_triangle);
// Falloff's separations whose count reached 2^24, where a binary32 count stops growing: `count`
// of them, the first `first`:
//   "list.txt: separation 2 gathers 16777216 (2^24) records or more, where its single-precision
//    count stops growing: its mean is off"
std::string saturated_counts_warning(const ListRun& run, std::int64_t count, std::int64_t first);

// A cooler's pixels left out for touching a masked bin (a NaN weight of `column`):
//   "a.cool::resolutions/10: 3 pixels left out (a bin masked in the balance, its weight NaN)"
std::string masked_pixels_warning(const ListRun& run, std::int64_t count, std::string_view column);

}  // namespace bead
