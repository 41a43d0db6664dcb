// The warning and advice texts of the list tools.
#include "common/tool/list_warnings.h"

#include "common/contacts/contact_list.h"

namespace bead {

namespace {

// "<count> <noun>(s) read": "1 record read", "5 values read".
std::string count_read(std::int64_t count, std::string_view noun) {
  std::string s = std::to_string(count) + " ";
  // append takes a string_view as it is, where + between a std::string and a string_view does not
  // compile before C++26.
  s.append(noun);
  // The plural is a bare "s" for every count but 1, so 0 gives "0 records read"; a noun with an
  // irregular plural would not fit here.
  if (count != 1) s += 's';
  return s + " read";
}

// "<list>:<line>: unreadable <noun>; the rest of the list is ignored (N <noun>s read)" and the
// diagnosis of the line.
std::string unreadable_warning(const ListRun& run, const ListEnd& end, std::string_view noun) {
  std::string s = run.list + ":" + std::to_string(end.line) + ": unreadable ";
  s.append(noun);
  s += "; the rest of the list is ignored (" + count_read(end.read, noun) + ")";
  // The diagnosis is joined on with no separator, so describe_unreadable has to bring its own
  // punctuation. The decompressor it gets is the one in end, not run.decompressor.
  return s + describe_unreadable({end.text, end.cut, end.line, end.read, end.head, run.list, run.command, end.decompressor});
}

}  // namespace

ListRun ListRun::contact_tool(std::string_view tool, std::string_view list, std::string_view nres,
                              const Columns& columns) {
  ListRun run;
  run.list = std::string(list);
  // Nres is the user's own text and the command is meant to be pasted into a shell, so it goes
  // through shell_word. The "-" before it makes the tool read standard input.
  const std::string rest = " - " + shell_word(nres);
  run.plain_command = std::string(tool) + rest;
  run.command = run.plain_command;
  run.columns = columns;
  if (columns.given()) {
    // The option goes between the tool's name and rest, so only command carries it and
    // plain_command stays without it. awk and decompressor keep their defaults in the returned
    // run.
    run.command = std::string(tool) + " --columns " + std::to_string(columns.first) + "," +
                  std::to_string(columns.second) + "," + std::to_string(columns.value) + rest;
  }
  return run;
}

ListRun ListRun::value_tool(std::string_view tool, std::string_view list) {
  // Only list and command are set. plain_command stays empty, which pipe_rewritten handles by
  // falling back to command.
  return {std::string(list), std::string(tool) + " -"};
}

std::string awk_for(std::string_view first_bytes) {
  // Without a newline find gives npos and substr keeps the whole text, so an empty or one-line
  // list works too. A comma that first appears on the second line does not count.
  const std::string_view line = first_bytes.substr(0, first_bytes.find('\n'));
  return line.find_first_of(",;") == std::string_view::npos ? "awk" : "awk -F '[ ,;\\t]+'";
}

std::string count_records(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

std::string decoding_advice(const ListRun& run, std::string_view filter) {
  if (filter.empty()) return {};
  // The filter is itself the decoder, so it reads the list directly; going through filtered_into
  // would put run.decompressor in front of it.
  return "; decode it with " + pipe_command(filter, run.list, run.command);
}

namespace {

// awk's field n: 3 -> "$3".
std::string awk_field(int n) {
  std::string s = "$";
  s += std::to_string(n);
  return s;
}

// awk with the fields split as --columns splits them: blanks, tabs and carriage returns with at
// most one comma or semicolon among them, none before the first field; `program` after that.
std::string awk_by_columns(std::string_view program) {
  // A separator takes at most one comma or semicolon, so "1,,2" has an empty second field while "1
  // , 2" has just two fields. The sub removes leading blanks, which would otherwise make an empty
  // first field and shift all numbers by one; changing $0 makes awk split it again. The program
  // stands inside single quotes and must hold none itself.
  return "awk -F '[ \\t\\r]*[,;][ \\t\\r]*|[ \\t\\r]+' '{ sub(/^[ \\t\\r]+/, \"\") } " + std::string(program) + "'";
}

// filter of the list's text, after its decompressor, piped into `command`.
std::string filtered_into(const ListRun& run, std::string_view filter, const std::string& command) {
  if (run.decompressor.empty()) return pipe_command(filter, run.list, command);
  // The decompressor is now the stage that names the list, so the filter moves into the command
  // part and reads the pipe.
  return pipe_command(run.decompressor, run.list, std::string(filter) + " | " + command);
}

}  // namespace

std::string pipe_into_tool(const ListRun& run, std::string_view filter) {
  return filtered_into(run, filter, run.command);
}

std::string pipe_rewritten(const ListRun& run, std::string_view program) {
  // The rewritten records have three fields in the order i, j, value, so the tool must read them
  // without --columns: columns 2,5,7 do not exist in that output.
  const std::string& plain = run.plain_command.empty() ? run.command : run.plain_command;
  // The fields as the tool numbers them: by --columns' split when columns are chosen.
  const std::string awk = run.columns.given() ? awk_by_columns(program) : run.awk + " '" + std::string(program) + "'";
  return filtered_into(run, awk, plain);
}

std::string print_fields(const ListRun& run, std::string_view after_i, std::string_view after_j, bool swap) {
  const Columns c = run.columns.given() ? run.columns : Columns{1, 2, 3};
  std::string i = awk_field(c.first);
  i.append(after_i);
  std::string j = awk_field(c.second);
  j.append(after_j);
  // The swap comes after the suffixes are added, so each suffix stays with its field: "+1" after i
  // alone gives "$2, $1+1, $3". The value field keeps its place.
  if (swap) std::swap(i, j);
  return i + ", " + j + ", " + awk_field(c.value);
}

std::string list_end_warning(const ListRun& run, const ListEnd& end) {
  switch (end.how) {
    case ListEnd::How::kUnreadable:
      return unreadable_warning(run, end, "record");
    case ListEnd::How::kCutShort:
      return run.list + ":" + std::to_string(end.line) + ": last record cut short by the end of the file; it is ignored (" +
             count_read(end.read, "record") + ")";
    case ListEnd::How::kEnd:
      break;
  }
  return {};
}

std::string unreadable_value_warning(const ListRun& run, const ListEnd& end) {
  // Any other ending, kCutShort included, gives no text here.
  if (end.how != ListEnd::How::kUnreadable) return {};
  return unreadable_warning(run, end, "value");
}

std::string skipped_warning(const ListRun& run, std::int64_t count, std::string_view why, std::string_view advice) {
  // Callers build their reason and advice without testing the count first and rely on this line to
  // return "" when nothing was skipped.
  if (count == 0) return {};
  std::string s = run.list + ": " + count_records(count) + " skipped (";
  s.append(why);
  s += ")";
  if (!advice.empty()) {
    s += "; ";
    s.append(advice);
  }
  return s;
}

std::string imprecise_warning(const ListRun& run, std::int64_t count) {
  if (count == 0) return {};
  // The limit comes from the constant but "(2^24)" is fixed text, so the two must change together.
  // In single precision 16777217 rounds to 16777216.
  return run.list + ": " + count_records(count) + " with an index of " +
         std::to_string(ContactListReader::kExactIndexLimit) +
         " (2^24) or more, where single precision cannot tell an index from its neighbours";
}

std::string nan_values_warning(const ListRun& run, std::int64_t count, std::string_view one,
                               std::string_view several, const NanSources& sources) {
  if (count == 0) return {};
  // The test on V needs a field number, which exists only when columns are given; otherwise the
  // plain grep advice is used.
  const bool empty = sources.empty_fields > 0 && run.columns.given();
  std::string s = run.list;
  if (empty) {
    s += ':';
    s += std::to_string(sources.first_empty);
  }
  // count is of records that reached the output, while the numbers in sources are of records read,
  // so the two can differ in one warning.
  s += ": " + count_records(count) + " with a NaN value, which ";
  s += count == 1 ? "makes " : "make ";
  s.append(count == 1 ? one : several);
  if (!empty) {
    return s + " NaN; dropping such records keeps the rest of the profile, e.g. " + pipe_into_tool(run, "grep -vi nan");
  }
  const std::string v = awk_field(run.columns.value);
  std::string test = v + " != \"\"";
  // With V in field 3 and both kinds present, the test becomes $3 != "" && tolower($3) !~ /nan/,
  // which matches any letter case. It is a pattern without an action, so awk prints the lines that
  // pass.
  if (sources.written > 0) test += " && tolower(" + v + ") !~ /nan/";
  const std::string field = std::to_string(run.columns.value);
  s += " NaN; " + count_records(sources.empty_fields) + " read had an empty field " + field +
       " (--columns V), the first here, read as NaN";
  if (sources.written > 0) s += ", and " + std::to_string(sources.written) + " a NaN written in field " + field;
  return s + "; leaving such lines out keeps the rest of the profile, e.g. " +
         pipe_into_tool(run, awk_by_columns(test));
}

std::string null_values_warning(const ListRun& run, std::int64_t count, std::int64_t first_line) {
  if (count == 0) return {};
  const std::string where = run.list + ":" + std::to_string(first_line) + ": ";
  const std::string advice = "; a missing value is not read as missing: write it as nan";
  if (count == 1) {
    return where + "1 null value (an empty field, \",,\" or \"/\") kept the number of the record before it" + advice;
  }
  return where + std::to_string(count) +
         " null values (empty fields, \",,\" or \"/\"), the first here, kept the numbers of the records before them" +
         advice;
}

std::string spread_records_warning(const ListRun& run, std::int64_t count, std::int64_t first_line) {
  if (count == 0) return {};
  // The parentheses are needed because ?: binds more loosely than +.
  return run.list + ":" + std::to_string(first_line) + ": " +
         (count == 1 ? "1 record takes its numbers" : std::to_string(count) + " records, the first here, take their numbers") +
         " from more than one line (a line that ends in a separator or holds fewer than three numbers goes on on the "
         "next): give each line i, j and a value";
}

std::string extra_numbers_warning(const ListRun& run, std::int64_t lines, std::int64_t first_line,
                                  std::int64_t first_count, bool index_column) {
  if (lines == 0) return {};
  std::string s = run.list + ":" + std::to_string(first_line) + ": " +
                  (lines == 1 ? "1 line holds" : std::to_string(lines) + " lines hold") +
                  " more numbers than a record takes, " + std::to_string(first_count) +
                  " on this one: only the first three of a line are read (i, j, value)";
  // The index column is asked about first, so a line of six numbers with index_column set gets
  // that advice and not the dense matrix one. Five numbers without it get neither.
  if (index_column) {
    s += "; an index column? drop it, e.g. " + pipe_rewritten(run, "{print $2, $3, $4}");
  } else if (first_count > kDenseRow) {
    s += "; a dense matrix? the tools read a list of pairs, a line \"i j value\" for each";
  }
  return s;
}

bool looks_like_base_pairs(std::int64_t largest, std::int32_t nres) {
  // The product is taken in 64 bits, since 100 times a large nres overflows 32. Without nres >= 1,
  // an nres of 0 would make every positive index look like base pairs.
  return nres >= 1 && largest > kBasePairFactor * std::int64_t{nres};
}

std::string base_pair_advice(std::string_view subject) {
  std::string s(subject);
  return s + " look like positions in base pairs rather than bead numbers: divide them by the bin size";
}

std::string index_range_warning(const ListRun& run, std::int32_t nres, std::int64_t out_of_range,
                                std::int64_t lowest, std::int64_t highest, std::int64_t unrepresentable) {
  std::string why = "an index outside 1 to " + std::to_string(nres);
  std::string advice;
  // lowest and highest describe only the out-of-range records, so they are quoted only when there
  // are some.
  if (out_of_range > 0) {
    why += "; their indices run from " + std::to_string(lowest) + " to " + std::to_string(highest);
    // Base pairs are tested before a lowest of 0: indices from 0 to 5000000 with nres 500 exceed
    // 50000 and get the division advice, as a shift by one would not help. With 0 to 4 and nres 5
    // the shift gives 1 to 5.
    if (looks_like_base_pairs(highest, nres)) {
      advice = base_pair_advice("they");
    } else if (lowest == 0) {
      advice = "the list looks counted from 0: shift it, e.g. " +
               pipe_rewritten(run, "{print " + print_fields(run, "+1", "+1", false) + "}");
    }
  }
  return skipped_warning(run, out_of_range + unrepresentable, why, advice);
}

std::string separation_range_warning(const ListRun& run, std::int32_t nres, std::int64_t out_of_range,
                                     std::int64_t widest, std::int64_t unrepresentable) {
  std::string why = "a separation above " + std::to_string(nres);
  std::string advice;
  if (out_of_range > 0) {
    why += "; the largest is " + std::to_string(widest);
    // No shift is offered here, because adding 1 to both indices leaves their separation
    // unchanged.
    if (looks_like_base_pairs(widest, nres)) advice = base_pair_advice("the indices");
  }
  return skipped_warning(run, out_of_range + unrepresentable, why, advice);
}

std::string negative_separation_warning(const ListRun& run, std::int64_t negative, bool lower_triangle) {
  return skipped_warning(run, negative, "a negative separation: only pairs with j > i are gathered",
                         lower_triangle ? "the list looks like a lower triangle: swap its columns, e.g. " +
                                              pipe_rewritten(run, "{print " + print_fields(run, "", "", true) + "}")
                                        : std::string());
}

std::string saturated_counts_warning(const ListRun& run, std::int64_t count, std::int64_t first) {
  if (count == 0) return {};
  const std::string limit = std::to_string(std::int64_t{1} << 24) + " (2^24) records or more";
  // The first separation is named and the rest only counted: a count of 3 starting at 2 reads
  // "separation 2 and 2 more gather". With a count of 1 this string is not used.
  const std::string more = std::to_string(count - 1);
  return run.list + ": separation " + std::to_string(first) +
         (count == 1 ? " gathers " + limit + ", where its single-precision count stops growing: its mean is off"
                     : " and " + more + " more gather " + limit +
                           " each, where a single-precision count stops growing: their means are off");
}

std::string masked_pixels_warning(const ListRun& run, std::int64_t count, std::string_view column) {
  if (count == 0) return {};
  return run.list + ": " + std::to_string(count) + (count == 1 ? " pixel" : " pixels") +
         " left out (a bin masked in the balance, its " + std::string(column) + " NaN)";
}

}  // namespace bead
