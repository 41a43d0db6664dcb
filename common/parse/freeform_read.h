// Free-form (list-directed) reading of numbers from text, shared by all three tools.
//
// A read statement asks for a fixed list of items and fills them from the text, starting at the
// beginning of a new record (line) and consuming as many records as it needs; once its last item
// is served, the rest of the current record is skipped unexamined.
//
//   separators   blanks and tabs with at most one comma or semicolon among them; a line end
//                counts as a blank, and so does a carriage return just before it
//   real         [sign] digits [. [digits]] | [sign] . digits, then optionally an exponent
//                E|D|Q (either case) [sign] digits, or just sign digits ("1.5+2" -> 150);
//                also Inf, Infinity, NaN, NaN(text) in any case with an optional sign
//   integer      [sign] digits, inside the signed 32-bit range
//   repeat       r*c gives c to the next r items (r >= 1); r* gives them null values
//   null value   nothing between two commas, a comma before any value: the item is unchanged
//   slash        "/" ends the statement at once with kOk; unserved items are unchanged
//
// Three reals: "1 2 0.5" -> kOk (1, 2, 0.5); "1,,3" -> kOk, item 2 unchanged; "3*1.0" -> kOk
// (1, 1, 1); "7 8 abc" -> kError, items 1 and 2 are 7 and 8; "3 4" at the end -> kEnd.
// One integer: "12,5" -> 12; "3*4" -> 4; "1.5" -> kError; all blank -> kEnd; "," -> kOk unchanged.
//
// Reals are rounded once from the decimal text to binary32, ties to even; too large a magnitude
// gives an infinity and too small a one zero, both with the sign of the text.
//
// The reader holds one bounded buffer whatever the input (read_buffer.h) and keeps no token
// whole, so a 100,000-digit number or a 10 MB line costs no more memory than a short one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/parse/read_buffer.h"

namespace bead {

class ByteSource;

// Outcome of one read statement.
enum class ReadStatus {
  kOk,     // every item was served, or a slash ended the statement early
  kEnd,    // the source ended before every item was served
  kError,  // a malformed value: the item being read and all later items are unchanged
};

// One target of a read statement.
struct ReadItem {
  enum class Kind { kReal, kInteger };
  Kind kind;
  void* target;

  static ReadItem real(float& x) { return {Kind::kReal, &x}; }
  static ReadItem integer(std::int32_t& x) { return {Kind::kInteger, &x}; }
};

class FreeFormReader {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{256} << 10;

  // Reads the source (kept alive by the caller) in blocks of at most block_size bytes.
  static FreeFormReader from_source(ByteSource& source, std::size_t block_size = kBlockSize);
  // Reads text (kept alive by the caller) exactly as a file holding it would be read.  A smaller
  // block_size makes the reader see the text in pieces of that size, as it would a slow pipe.
  static FreeFormReader from_text(std::string_view text, std::size_t block_size = kBlockSize);

  FreeFormReader(FreeFormReader&&) noexcept;
  FreeFormReader& operator=(FreeFormReader&&) noexcept;
  ~FreeFormReader();

  // One read statement over the items, in order.
  ReadStatus read(std::span<const ReadItem> items);
  // A statement of reals only, the common case of the contact list and the value list.
  ReadStatus read_reals(std::span<float> items);
  // A statement of one integer.
  ReadStatus read_integer(std::int32_t& item);

  // A caller with a parser of its own for its commonest lines may take them straight from the
  // buffer.  The text from buffered() on runs to a NUL that marks the end of what is buffered (the
  // last line there may be cut short; a NUL may also stand in the text itself), and kLookAhead
  // bytes after that NUL may be read, though their values mean nothing.  Between statements the
  // text there starts a line.  After taking whole records, the caller hands back the start of the
  // next one with skip_records(); a line it does not take, it reads with a statement as usual.
  static constexpr std::size_t kLookAhead = ReadBuffer::kLookAhead;
  const char* buffered() const;
  // Moves past records read from buffered(): next is the start of the line after the last one.
  // Then line() and statement_line() are the last record's line, served() and assigned() 0.
  void skip_records(const char* next, std::int64_t records);
  // The rest of the line at the read position, wherever the buffer's blocks cut it, without its
  // line feed, into line (cleared first), and the position after it: as skip_records(.., 1).
  // False at the end of the input, with nothing left.
  bool read_line(std::string& line);
  // Bytes read from the source and not yet consumed: 0 when the next statement, or the next
  // buffered() text, starts with a fresh read from the source.
  std::size_t unread() const;

  // With keep_rest_of_records(true), rest_of_record() is the text the last read statement passed
  // over after its values, to its line's end ("1 2 0.5 7 8\n" -> " 7 8"; "" when the line ended
  // at the last value), as much of it as was buffered; valid until the next statement.
  void keep_rest_of_records(bool keep);
  std::string_view rest_of_record() const;

  // Items served (by a value or a null value) in the last statement.
  int served() const;
  // Items that received a value (not a null value) in the last statement.
  int assigned() const;
  // 1-based number of the line where the last statement ended (for an error, the line of the
  // malformed value).
  std::int64_t line() const;
  // 1-based number of the line where the last statement found its first value or null value.
  std::int64_t statement_line() const;
  // For the warning about an unreadable line.  The line the reader stands in (after a statement
  // that ended in kError, the line of the malformed value), without its line end, cut to
  // kQuoteBytes bytes; `cut` says whether more followed.  It may read on to the end of that line,
  // so it is for when reading is over.  "1 2 0.5\n3 x 1\n" after the error -> "3 x 1".
  static constexpr std::size_t kQuoteBytes = ReadBuffer::kQuoteBytes;
  std::string current_line(bool& cut);
  // The first kHeadBytes bytes of the input (fewer when it is shorter), as read so far; after
  // current_line(), which reads on for them, all of them or at least the whole first line: enough
  // to tell a compressed or binary file by its first bytes.
  static constexpr std::size_t kHeadBytes = ReadBuffer::kHeadBytes;
  std::string_view first_bytes() const;

  // True when the source failed (a read(2) error, a corrupt compressed stream), which ended the
  // input; failure() then says why, for a diagnostic after "cannot read <name>: ".
  bool failed() const;
  std::string failure() const;

  struct State;

 private:
  explicit FreeFormReader(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// Converts a complete real token as the reader does ("1.5d0" -> 1.5f, "nan(7)" -> NaN); false if
// the token is malformed.  For tests and tools that hold a single token.
bool parse_real_token(std::string_view token, float& out);

}  // namespace bead
