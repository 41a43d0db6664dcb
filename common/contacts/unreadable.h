// How reading a list ended, and what an unreadable line of it is: its quote for the warning, and,
// where the line or the file's first bytes show it, what the file holds and how to make a list of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/input/input_source.h"
#include "common/parse/freeform_read.h"

namespace bead {

// The text quoted, control and non-ASCII bytes escaped, "..." after it when it was cut:
//   "bin1\tbin2" -> "\"bin1\\tbin2\""   "\x89HDF\r" -> "\"\\x89HDF\\r\""   "a\"b" -> "\"a\\\"b\""
std::string quote_line(std::string_view text, bool cut);

// A word for a shell command line: as it is when it holds only letters, digits and "._-/+,:=@%",
// else in single quotes.  "list.txt" -> list.txt, "my list.txt" -> 'my list.txt', "" -> ''.
std::string shell_word(std::string_view word);

// The advice's command line: the file through `filter` into `command`.  A file that is a stream
// already (standard input "-", or a name under /dev/ such as /dev/stdin or bash's <(...)) has no
// name to give the filter, so the filter goes before the tool in the pipe.
//   ("tail -n +2", "list.txt", "Falloff - 500") -> "tail -n +2 list.txt | Falloff - 500"
//   ("tail -n +2", "/dev/stdin", "Falloff - 500") -> "... | tail -n +2 | Falloff - 500"
std::string pipe_command(std::string_view filter, std::string_view file, std::string_view command);

// The command that writes a list of the format as text, for the advice that filters the text:
//   kGzip -> "zcat", kZstd -> "zstd -dc", kPlain -> "".
std::string_view decompressor(InputFormat format);

// The format a file's first bytes show, or "" when they show none that is not a list:
//   "BZh91AY&SY" -> "bzip2", "\xFD" "7zXZ" "\0" -> "xz", "PK\3\4" -> "zip",
//   "\x89HDF" (then "\r\n\x1a\n") -> "HDF5", "BAM\1" -> "BAM", "\x1f\x8b" -> "gzip", "\x28\xb5\x2f\xfd" -> "zstd",
//   "\x28\xb5\x2f" or "\x28\xb5" (the whole file) -> "cut zstd",
//   "\xff\xfe" or "\xfe\xff" -> "UTF-16"; other first bytes with a NUL or a control byte other than
//   tab, line feed, carriage return, form feed and vertical tab -> "binary"; "1 2 0.5\n" -> "".
std::string_view file_format(std::string_view head);

// How reading a list (of contact records, or of Outerprod's values) ended: the facts its warning is
// made of (common/tool/list_warnings.h), as the reader left them.
//   "1 2 0.5\n2 3 abc\n" -> {kUnreadable, line 2, 1 read, "2 3 abc"};   "1 2 0.5\n3 4\n" -> {kCutShort,
//   line 2, 1 read};   "1 2 0.5\n" -> {kEnd, 1 read}
struct ListEnd {
  enum class How {
    kEnd,         // the end of the file, after a whole record or none
    kUnreadable,  // a malformed record: the rest of the list is ignored
    kCutShort,    // the end of the file inside a record, which is ignored
  };
  How how = How::kEnd;
  std::int64_t line = 0;  // kUnreadable: the malformed record's line; kCutShort: the record's first
  std::int64_t read = 0;  // records read: handed over, and skipped as unrepresentable
  std::string text;       // kUnreadable: the line, cut to FreeFormReader::kQuoteBytes bytes
  bool cut = false;       // kUnreadable: more of the line followed
  std::string head;       // kUnreadable: the first bytes of the file's text
  std::string decompressor;  // the command that writes a compressed list as text (decompressor())
};

// How reading ended, from the reader whose last statement gave `last` after `read` records (or
// values) were read: kUnreadable after kError (the line, which the reader may read on to finish,
// and the first bytes), kCutShort after kEnd inside a statement, else kEnd.  For when reading is
// over, the source not failed.
ListEnd list_end(FreeFormReader& reader, ReadStatus last, std::int64_t read);

// An unreadable line as the reader left it.
struct UnreadableLine {
  std::string_view text;     // the line, cut to a few dozen bytes
  bool cut = false;          // more of the line followed
  std::int64_t line = 0;     // its 1-based number
  std::int64_t read = 0;     // records or values read before it
  std::string_view head;     // the first bytes of the file
  std::string_view file;     // the file's name as given
  std::string_view command;  // the tool reading standard input, for the advice: "Skewmap - 500"
  std::string_view decompressor;  // "zcat" for a gzip list, "zstd -dc" for a zstd one, else ""
};

// What the warning says after "(N records read)": ": " and the quote, then "; " and what the line
// is, when that shows, with a one-line way out:
//   a file whose first bytes name a format that is not a list: the format and how to read it
//     (bzip2 -dc FILE | Skewmap - 500), or what it holds (a BAM file: alignments, not contacts;
//     a file of the first bytes of a zstd stream: it looks like a zstd stream cut short);
//   a line starting with "#": a comment line, dropped with grep -v '^#' FILE | ...;
//   nothing read yet and no number on the line: a header line, dropped with tail -n +2 FILE | ...
// A compressed list's text is filtered after its decompressor: zcat FILE | tail -n +2 | ...
// Line 1 "bin1 bin2 count" of list.txt, nothing read ->
//   ": \"bin1 bin2 count\"; a header line: drop it with tail -n +2 list.txt | Skewmap - 500"
std::string describe_unreadable(const UnreadableLine& u);

}  // namespace bead
