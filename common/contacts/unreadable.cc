// How reading a list ended, and the quote and the diagnosis of an unreadable line.
#include "common/contacts/unreadable.h"

namespace bead {

namespace {

// A byte a text list may hold before its first value: printable, blank or a line end.
bool is_text_byte(unsigned char c) {
  // Bytes from 0x80 up pass, so UTF-8 names do not make a file "binary"; NUL, DEL and the other
  // control bytes fail.
  return c >= 0x20 ? c != 0x7f : (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v');
}

// True when some word of the line reads as a number; words are separated by blanks, tabs,
// commas, semicolons, slashes and quotes, so "\"1\",\"2\"" holds numbers and "bin1 bin2" none.
bool holds_number(std::string_view line) {
  constexpr std::string_view kSeparators = " \t,;/\"'";
  std::size_t at = 0;
  while (at < line.size()) {
    at = line.find_first_not_of(kSeparators, at);
    // Only separators are left, as in an empty line or ";;".
    if (at == std::string_view::npos) break;
    std::size_t stop = line.find_first_of(kSeparators, at);
    if (stop == std::string_view::npos) stop = line.size();
    float x;
    if (parse_real_token(line.substr(at, stop - at), x)) return true;
    // `stop` is a separator or the line's end, so each pass moves forward and the loop ends.
    at = stop;
  }
  return false;
}

// With a decompressor, that command takes the filter's place before the file and the filter moves
// to the front of the tool's side: "zcat" and "tail -n +2" give "zcat a.gz | tail -n +2 | Skewmap
// - 500".
std::string into_tool(std::string_view filter, const UnreadableLine& u) {
  if (u.decompressor.empty()) return pipe_command(filter, u.file, u.command);
  return pipe_command(u.decompressor, u.file, std::string(filter) + " | " + std::string(u.command));
}

}  // namespace

std::string quote_line(std::string_view text, bool cut) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string q = "\"";
  for (const char ch : text) {
    // Plain char may be signed; without the cast a byte such as 0xc3 would be negative, pass for a
    // control byte by luck and index kHex below zero. Unsigned, it gives \xc3 from 12 and 3.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      q += '\\';
      q += ch;
    } else if (c == '\t') {
      q += "\\t";
    } else if (c == '\r') {
      q += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      q += "\\x";
      q += kHex[c >> 4];
      q += kHex[c & 15];
    } else {
      q += ch;
    }
  }
  q += '"';
  if (cut) q += "...";
  return q;
}

std::string shell_word(std::string_view word) {
  // An empty word is not plain: left bare it would vanish from the command line instead of being
  // an empty argument.
  bool plain = !word.empty();
  for (const char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("._-/+,:=@%").find(c) != std::string_view::npos;
    if (!ok) plain = false;
  }
  if (plain) return std::string(word);
  std::string q = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
      // added and the quoting reopened: it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string pipe_command(std::string_view filter, std::string_view file, std::string_view command) {
  if (file == "-" || file.starts_with("/dev/")) return "... | " + std::string(filter) + " | " + std::string(command);
  // Only the file name is quoted. The filter and the command go in as they are, since they hold
  // arguments and pipes of their own, so callers must pass them as finished shell text.
  return std::string(filter) + " " + shell_word(file) + " | " + std::string(command);
}

std::string_view decompressor(InputFormat format) {
  switch (format) {
    case InputFormat::kGzip:
      return "zcat";
    case InputFormat::kZstd:
      return "zstd -dc";
    case InputFormat::kPlain:
      break;
  }
  return "";
}

std::string_view file_format(std::string_view head) {
  using namespace std::string_view_literals;
  if (head.starts_with("BZh"sv)) return "bzip2";
  // The literal is split so that the hex escape does not run on into the 7, and the sv suffix
  // keeps the NUL in the compared length.
  if (head.starts_with("\xfd" "7zXZ\0"sv)) return "xz";
  if (head.starts_with("PK\3\4"sv)) return "zip";
  if (head.starts_with("\x89HDF"sv)) return "HDF5";  // then \r\n\x1a\n
  if (head.starts_with("BAM\1"sv)) return "BAM";
  if (head.starts_with("\x1f\x8b"sv)) return "gzip";
  if (head.starts_with("\x28\xb5\x2f\xfd"sv)) return "zstd";
  // A whole file of 2 or 3 bytes that begin the zstd magic number (the input ended there).
  if (head.size() >= 2 && head.size() < 4 && "\x28\xb5\x2f\xfd"sv.starts_with(head)) return "cut zstd";
  // Tested before the byte scan, which would call UTF-16 text "binary" for the NULs in its ASCII
  // characters.
  if (head.starts_with("\xff\xfe"sv) || head.starts_with("\xfe\xff"sv)) return "UTF-16";
  for (const char c : head) {
    if (!is_text_byte(static_cast<unsigned char>(c))) return "binary";
  }
  return "";
}

ListEnd list_end(FreeFormReader& reader, ReadStatus last, std::int64_t read) {
  ListEnd end;
  end.read = read;
  if (last == ReadStatus::kError) {
    end.how = ListEnd::How::kUnreadable;
    end.text = reader.current_line(end.cut);  // reads on to the line's end, if need be
    end.line = reader.line();
    // Taken after current_line(), whose reading on can add to the first bytes, and copied so that
    // the result does not depend on the reader's storage.
    end.head = std::string(reader.first_bytes());
  } else if (last == ReadStatus::kEnd && reader.served() > 0) {
    end.how = ListEnd::How::kCutShort;
    end.line = reader.statement_line();
  }
  return end;
}

// At most one diagnosis follows the quote. What the first bytes show outranks what the line looks
// like, and a line that fits no case gets the quote alone.
std::string describe_unreadable(const UnreadableLine& u) {
  std::string d = ": " + quote_line(u.text, u.cut);
  const std::string_view format = file_format(u.head);
  if (format == "bzip2" || format == "xz" || format == "gzip" || format == "zstd") {
    d += "; " + std::string(format == "xz" ? "an " : "a ") + std::string(format) +
         " file: decompress it into the tool, e.g. " + into_tool(std::string(format) + " -dc", u);
  } else if (format == "cut zstd") {
    d += "; it looks like a zstd stream cut short after " + std::to_string(u.head.size()) + " bytes";
  } else if (format == "zip") {
    d += "; a zip archive: unpack it into the tool, e.g. " + into_tool("unzip -p", u);
  } else if (format == "HDF5") {
    d += "; an HDF5 file, such as a .cool or .mcool matrix: a cooler is read by its name (FILE or "
         "FILE::GROUP), not from a stream";
  } else if (format == "BAM") {
    d += "; a BAM file: it holds alignments, not contacts";
  } else if (format == "UTF-16") {
    d += "; UTF-16 text: convert it, e.g. " + into_tool("iconv -f UTF-16 -t UTF-8", u);
  } else if (format == "binary") {
    d += "; not a text file";
  } else if (u.line == 1 && u.text.starts_with("## pairs format")) {
    // This case must stay ahead of the "#" case, which matches the same line and would advise
    // dropping it as a comment.
    d += "; a .pairs file: it holds read pairs, not binned contacts: bin them into a cooler first, e.g. "
         "cooler cload pairs -c1 2 -p1 3 -c2 4 -p2 5 CHROMSIZES:BINSIZE " + shell_word(u.file) +
         " out.cool, and give the tool out.cool";
  } else if (u.text.starts_with("#")) {
    d += "; a comment line: drop such lines with " + into_tool("grep -v '^#'", u);
  } else if (u.read == 0 && !holds_number(u.text)) {
    d += "; a header line: drop it with " + into_tool("tail -n +" + std::to_string(u.line + 1), u);
  }
  return d;
}

}  // namespace bead
