// Free-form reading: the tokenizer and the grammar of statements over the read buffer, with a fast
// path for the statements of plain tokens that make up almost every real file.
#include "common/parse/freeform_read.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "common/input/byte_source.h"
#include "common/parse/decimal.h"
#include "common/parse/digits.h"

namespace bead {

struct FreeFormReader::State {
  State(ByteSource& source, std::size_t block_size, std::unique_ptr<ByteSource> own = nullptr)
      : owned(std::move(own)), in(source, block_size) {}

  std::unique_ptr<ByteSource> owned;  // the source, when the reader made it (from_text)
  ReadBuffer in;

  // The last statement.
  int served = 0;
  int assigned = 0;
  std::int64_t stmt_line = 0;
  std::int64_t end_line = 0;
  // The text after the last statement's values on its line, when asked for.
  bool keep_rest = false;
  std::string_view rest;
};

namespace {

// Moves past the rest of the statement's line; keeps its text in s.rest when asked for (the part
// in the buffer, up to the line feed).
void end_record(FreeFormReader::State& s) {
  if (s.keep_rest) [[unlikely]] {
    const char* at = s.in.pos();
    const void* nl = std::memchr(at, '\n', s.in.unread());
    s.rest = std::string_view(at, nl != nullptr ? static_cast<const char*>(nl) - at : s.in.unread());
  }
  s.in.skip_rest_of_record();
}

}  // namespace

namespace {

constexpr int kEndOfInput = ReadBuffer::kEndOfInput;
constexpr int kStrayChar = ReadBuffer::kStrayChar;
// Special words are at most this long ("infinity").
constexpr int kMaxWordLength = 8;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Ends a value: blank, tab, comma, semicolon, slash, line end (digits::kEndsToken) or end of input.
bool is_terminator(int c) {
  return c == kEndOfInput || (c < kStrayChar && digits::kEndsToken[static_cast<unsigned char>(c)]);
}

bool is_exponent_letter(int c) {
  c |= 0x20;
  return c == 'e' || c == 'd' || c == 'q';
}

void scan_digits(ReadBuffer& in, Decimal& d, bool fraction) {
  for (int c = in.peek(); is_digit(c); c = in.peek()) {
    if (fraction) {
      d.add_frac_digit(c - '0');
    } else {
      d.add_int_digit(c - '0');
    }
    in.advance();
  }
}

// Inf, Infinity, NaN or NaN(text), any case, the sign already taken.
bool scan_special(ReadBuffer& in, Decimal& d) {
  char word[kMaxWordLength + 1];
  int n = 0;
  for (int c = in.peek(); (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); c = in.peek()) {
    if (n == kMaxWordLength) return false;
    word[n++] = static_cast<char>(c | 0x20);
    in.advance();
  }
  const std::string_view w(word, static_cast<std::size_t>(n));
  if (w == "inf" || w == "infinity") {
    d.special = Decimal::Special::kInfinity;
  } else if (w == "nan") {
    d.special = Decimal::Special::kNaN;
    if (in.peek() == '(') {
      in.advance();
      for (;;) {
        const int c = in.peek_resolved();
        if (c == ')') break;
        if (is_terminator(c) || c == kStrayChar) return false;
        in.advance();
      }
      in.advance();
    }
  } else {
    return false;
  }
  return is_terminator(in.peek_resolved());
}

// A number or special word; the integer digits may already be in d (after a repeat test).
bool scan_value(ReadBuffer& in, Decimal& d, bool have_int_digits) {
  int c;
  if (!have_int_digits) {
    c = in.peek();
    if (c == '+' || c == '-') {
      d.negative = c == '-';
      in.advance();
      c = in.peek();
    }
    const int lower = c | 0x20;
    if (lower == 'i' || lower == 'n') return scan_special(in, d);
    scan_digits(in, d, false);
  }
  c = in.peek();
  if (c == '.') {
    d.has_point = true;
    in.advance();
    scan_digits(in, d, true);
  }
  if (!d.int_digits && !d.frac_digits) return false;  // "+", ".", "+.", "e5"
  c = in.peek();
  if (is_exponent_letter(c) || c == '+' || c == '-') {
    d.has_exponent = true;
    if (c != '+' && c != '-') {
      in.advance();
      c = in.peek();
    }
    if (c == '+' || c == '-') {
      d.exponent_negative = c == '-';
      in.advance();
    }
    c = in.peek();
    if (!is_digit(c)) return false;  // "3e", "1.5e+", "1.5d"
    for (; is_digit(c); c = in.peek()) {
      d.add_exponent_digit(c - '0');
      in.advance();
    }
  }
  return is_terminator(in.peek_resolved());
}

enum class TokenKind { kValue, kNull, kMalformed };

struct Token {
  TokenKind kind = TokenKind::kMalformed;
  std::int64_t repeat = 1;
  Decimal value;
};

// A value, a repeat r*c or a null repeat r*, at a character that is not a separator.
void scan_token(ReadBuffer& in, Token& t) {
  t.repeat = 1;
  t.value = Decimal{};
  int c = in.peek();
  bool have_int_digits = false;
  if (is_digit(c)) {
    // Either a repeat count or the integer part of a number: "3*1.0" or "31.0".
    std::int64_t r = 0;
    for (; is_digit(c); c = in.peek()) {
      r = std::min<std::int64_t>(r * 10 + (c - '0'), std::int64_t{1} << 40);
      t.value.add_int_digit(c - '0');
      in.advance();
    }
    if (c == '*') {
      in.advance();
      // A repeat count is a positive integer inside the signed 32-bit range.
      if (r < 1 || r > std::numeric_limits<std::int32_t>::max()) {
        t.kind = TokenKind::kMalformed;
        return;
      }
      t.repeat = r;
      t.value = Decimal{};
      if (is_terminator(in.peek_resolved())) {
        t.kind = TokenKind::kNull;
        return;
      }
    } else {
      have_int_digits = true;
    }
  }
  t.kind = scan_value(in, t.value, have_int_digits) ? TokenKind::kValue : TokenKind::kMalformed;
}

// Gives the token's value to one item; false when it does not fit the item's kind.
bool assign(const ReadItem& item, const Decimal& value) {
  if (item.kind == ReadItem::Kind::kReal) {
    *static_cast<float*>(item.target) = value.to_real();
    return true;
  }
  return value.to_integer(*static_cast<std::int32_t*>(item.target));
}

// The plain token at the read position (see digits::plain_real); on success the read position
// moves past it.
bool fast_real(ReadBuffer& in, float& out) {
  const char* p = digits::plain_real(in.pos(), out);
  if (p == nullptr) return false;
  in.move_to(p);
  return true;
}

// One statement.  Items are taken through get(i) so that the reals-only statement needs no array
// of ReadItem.
template <class GetItem>
ReadStatus run_statement(FreeFormReader::State& s, int n, GetItem get) {
  enum class After { kStart, kValue, kComma };
  ReadBuffer& in = s.in;
  After after = After::kStart;
  s.served = 0;
  s.assigned = 0;
  s.stmt_line = 0;
  Token token;
  ReadStatus status = ReadStatus::kOk;
  while (s.served < n) {
    const int c = in.skip_blanks();
    if (c == kEndOfInput) {
      s.end_line = in.line();
      if (s.stmt_line == 0) s.stmt_line = in.line();
      return ReadStatus::kEnd;
    }
    if (s.stmt_line == 0) s.stmt_line = in.line();
    if (c == ',' || c == ';') {
      in.advance();
      if (after != After::kValue) ++s.served;  // nothing since the last comma: a null value
      after = After::kComma;
      continue;
    }
    if (c == '/') {
      in.advance();
      break;
    }
    after = After::kValue;
    const ReadItem item = get(s.served);
    if (item.kind == ReadItem::Kind::kReal && c != kStrayChar) {
      float x;
      if (fast_real(in, x)) {
        *static_cast<float*>(item.target) = x;
        ++s.served;
        ++s.assigned;
        continue;
      }
    }
    if (c == kStrayChar) {
      status = ReadStatus::kError;
      break;
    }
    scan_token(in, token);
    if (token.kind == TokenKind::kMalformed) {
      status = ReadStatus::kError;
      break;
    }
    const std::int64_t count = std::min<std::int64_t>(token.repeat, n - s.served);
    if (token.kind == TokenKind::kNull) {
      s.served += static_cast<int>(count);
      continue;
    }
    for (std::int64_t k = 0; k < count; ++k) {
      if (!assign(get(s.served), token.value)) {
        status = ReadStatus::kError;
        break;
      }
      ++s.served;
      ++s.assigned;
    }
    if (status == ReadStatus::kError) break;
  }
  s.end_line = in.line();
  if (status == ReadStatus::kOk) end_record(s);
  return status;
}

// The whole statement on the current line as plain reals separated by blanks or tabs: the shape
// of almost every line of a contact list.  On false the general statement starts over at the same
// place; the items this took by then are exactly the ones the general statement gives again, since
// both read the same plain tokens the same way.
template <std::size_t N>
bool fast_statement(FreeFormReader::State& s, float* items) {
  ReadBuffer& in = s.in;
  const char* p = in.pos();
  for (std::size_t i = 0; i < N; ++i) {
    // Usually no blank before the first number and one between numbers.
    if (*p == ' ' || *p == '\t') {
      ++p;
      while (*p == ' ' || *p == '\t') [[unlikely]] ++p;
    }
    p = digits::plain_real(p, items[i]);
    if (p == nullptr) return false;
  }
  s.served = s.assigned = static_cast<int>(N);
  s.stmt_line = s.end_line = in.line();
  if (*p == '\n') {
    in.move_to(p + 1, 1);
  } else {
    in.move_to(p);
    end_record(s);
  }
  return true;
}

}  // namespace

FreeFormReader::FreeFormReader(std::unique_ptr<State> state) : s_(std::move(state)) {}
FreeFormReader::FreeFormReader(FreeFormReader&&) noexcept = default;
FreeFormReader& FreeFormReader::operator=(FreeFormReader&&) noexcept = default;
FreeFormReader::~FreeFormReader() = default;

FreeFormReader FreeFormReader::from_source(ByteSource& source, std::size_t block_size) {
  return FreeFormReader(std::make_unique<State>(source, block_size));
}

FreeFormReader FreeFormReader::from_text(std::string_view text, std::size_t block_size) {
  auto source = std::make_unique<TextSource>(text);
  ByteSource& bytes = *source;
  return FreeFormReader(std::make_unique<State>(bytes, block_size, std::move(source)));
}

ReadStatus FreeFormReader::read(std::span<const ReadItem> items) {
  s_->rest = {};
  return run_statement(*s_, static_cast<int>(items.size()), [&](int i) { return items[i]; });
}

ReadStatus FreeFormReader::read_reals(std::span<float> items) {
  s_->rest = {};
  // Three reals (a contact record) and one (a value list) are the statements the tools issue.
  if (items.size() == 3 && fast_statement<3>(*s_, items.data())) return ReadStatus::kOk;
  if (items.size() == 1 && fast_statement<1>(*s_, items.data())) return ReadStatus::kOk;
  return run_statement(*s_, static_cast<int>(items.size()),
                       [&](int i) { return ReadItem::real(items[i]); });
}

ReadStatus FreeFormReader::read_integer(std::int32_t& item) {
  return run_statement(*s_, 1, [&](int) { return ReadItem::integer(item); });
}

const char* FreeFormReader::buffered() const { return s_->in.pos(); }

void FreeFormReader::keep_rest_of_records(bool keep) { s_->keep_rest = keep; }
std::string_view FreeFormReader::rest_of_record() const { return s_->rest; }

void FreeFormReader::skip_records(const char* next, std::int64_t records) {
  State& s = *s_;
  s.in.move_to(next, records);
  s.served = s.assigned = 0;
  s.stmt_line = s.end_line = s.in.line() - 1;
}

bool FreeFormReader::read_line(std::string& line) {
  State& s = *s_;
  line.clear();
  int c = s.in.peek();
  if (c == ReadBuffer::kEndOfInput) return false;
  while (c != ReadBuffer::kEndOfInput && c != '\n') {
    line.push_back(static_cast<char>(c));
    s.in.advance();
    c = s.in.peek();
  }
  if (c == '\n') s.in.advance();
  s.in.move_to(s.in.pos(), 1);
  s.served = s.assigned = 0;
  s.stmt_line = s.end_line = s.in.line() - 1;
  return true;
}

std::size_t FreeFormReader::unread() const { return s_->in.unread(); }

std::string FreeFormReader::current_line(bool& cut) { return s_->in.current_line(cut); }
std::string_view FreeFormReader::first_bytes() const { return s_->in.first_bytes(); }

int FreeFormReader::served() const { return s_->served; }
int FreeFormReader::assigned() const { return s_->assigned; }
std::int64_t FreeFormReader::line() const { return s_->end_line; }
std::int64_t FreeFormReader::statement_line() const { return s_->stmt_line; }
bool FreeFormReader::failed() const { return s_->in.failed(); }
std::string FreeFormReader::failure() const { return s_->in.failure(); }

bool parse_real_token(std::string_view token, float& out) {
  // Through the general scanner only: the reference the fast path is tested against.
  TextSource source(token);
  ReadBuffer in(source, token.size() + 1);
  if (in.peek() == kEndOfInput) return false;
  Decimal d;
  if (!scan_value(in, d, false) || in.peek() != kEndOfInput) return false;
  out = d.to_real();
  return true;
}

}  // namespace bead
