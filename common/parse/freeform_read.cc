// Free-form reading: a streaming scanner over one bounded buffer, with a fast path for the plain
// tokens that make up almost every real file.
#include "common/parse/freeform_read.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "common/input/byte_source.h"
#include "common/parse/digits.h"

namespace bead {

namespace {

// Significant digits kept of a long mantissa.  A binary32 rounding boundary (a midpoint between
// two neighbouring values) has at most 113 significant decimal digits, so keeping 240 and noting
// whether any dropped digit was non-zero decides every rounding exactly.
constexpr int kMaxDigits = 240;
// Exponent digits beyond this magnitude no longer matter: the value is infinite or zero anyway.
constexpr std::int64_t kExponentCap = 1'000'000'000'000'000;
// Special words are at most this long ("infinity").
constexpr int kMaxWordLength = 8;

// Marks a character that cannot belong to any token: a carriage return not before a line feed.
constexpr int kStrayChar = 256;
constexpr int kEndOfInput = -1;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Ends a value: blank, tab, comma, semicolon, slash, line end or end of input.
bool is_terminator(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == ',' || c == ';' || c == '/' || c == kEndOfInput;
}

bool is_exponent_letter(int c) {
  c |= 0x20;
  return c == 'e' || c == 'd' || c == 'q';
}

using digits::exact_fast;
using digits::plain_real;

// A decimal number as scanned: sign, significant digits, and the power of ten of the last one.
struct Decimal {
  enum class Special { kNone, kInfinity, kNaN };
  bool negative = false;
  Special special = Special::kNone;
  bool has_point = false;
  bool has_exponent = false;
  bool int_digits = false;   // a digit before the point
  bool frac_digits = false;  // a digit after the point
  int count = 0;             // significant digits kept
  bool sticky = false;       // a dropped digit was non-zero
  std::int64_t scale = 0;    // value = digits x 10^(scale + exponent)
  std::int64_t exponent = 0;
  bool exponent_negative = false;
  char digits[kMaxDigits];

  void add_int_digit(int d) {
    int_digits = true;
    if (count == 0 && d == 0) return;
    if (count < kMaxDigits) {
      digits[count++] = static_cast<char>('0' + d);
    } else {
      ++scale;
      if (d != 0) sticky = true;
    }
  }
  void add_frac_digit(int d) {
    frac_digits = true;
    if (count == 0 && d == 0) {
      --scale;
    } else if (count < kMaxDigits) {
      digits[count++] = static_cast<char>('0' + d);
      --scale;
    } else if (d != 0) {
      sticky = true;
    }
  }
  void add_exponent_digit(int d) { exponent = std::min(exponent * 10 + d, kExponentCap); }

  std::int64_t power() const { return scale + (exponent_negative ? -exponent : exponent); }

  float to_real() const {
    float magnitude;
    if (special == Special::kNaN) {
      magnitude = std::numeric_limits<float>::quiet_NaN();
    } else if (special == Special::kInfinity) {
      magnitude = std::numeric_limits<float>::infinity();
    } else if (count == 0) {
      magnitude = 0.0f;
    } else {
      magnitude = digits_to_real();
    }
    return negative ? -magnitude : magnitude;
  }

  // value = 0.d1d2...dn x 10^(power + count): beyond 10^50 it is infinite, below 10^-50 zero.
  float digits_to_real() const {
    const std::int64_t p = power();
    const std::int64_t top = p + count;
    if (top > 50) return std::numeric_limits<float>::infinity();
    if (top < -50) return 0.0f;
    if (!sticky && count <= 19) {
      std::uint64_t m = 0;
      for (int i = 0; i < count; ++i) m = m * 10 + static_cast<std::uint64_t>(digits[i] - '0');
      float f;
      if (exact_fast(m, p, f)) return f;
    }
    // "ddd...d[1]e<p>": a trailing 1 stands for the non-zero dropped digits.
    char text[kMaxDigits + 32];
    std::memcpy(text, digits, static_cast<std::size_t>(count));
    std::size_t n = static_cast<std::size_t>(count);
    std::int64_t q = p;
    if (sticky) {
      text[n++] = '1';
      --q;
    }
    text[n++] = 'e';
    n = static_cast<std::size_t>(std::to_chars(text + n, text + sizeof text, q).ptr - text);
    float f = 0.0f;
    const auto result = std::from_chars(text, text + n, f);
    if (result.ec == std::errc::result_out_of_range) {
      return top > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    }
    return f;
  }

  // The integer value, or false when the text is not a plain signed 32-bit integer.
  bool to_integer(std::int32_t& out) const {
    if (special != Special::kNone || has_point || has_exponent || !int_digits) return false;
    if (count > 10 || scale != 0) return false;
    std::int64_t v = 0;
    for (int i = 0; i < count; ++i) v = v * 10 + (digits[i] - '0');
    if (negative) v = -v;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
      return false;
    }
    out = static_cast<std::int32_t>(v);
    return true;
  }
};

}  // namespace

struct FreeFormReader::State {
  // Where the bytes come from; owned when the reader made it (from_fd, from_text).
  ByteSource* source = nullptr;
  std::unique_ptr<ByteSource> owned;

  // The buffer holds buf[0, end - buf) and a NUL sentinel at *end, so that scanning loops stop at
  // the end of the buffered bytes without a bounds test; a NUL read where cur == end means "fill".
  // After the sentinel come kPadding more bytes, for loads of eight bytes at a time.
  std::size_t block = 0;
  std::unique_ptr<char[]> buf;
  char* cur = nullptr;
  char* end = nullptr;
  bool eof = false;
  bool failed = false;       // the source failed; it ended the input
  std::int64_t line_no = 1;  // line holding cur

  int served = 0;
  int assigned = 0;
  std::int64_t stmt_line = 0;
  std::int64_t end_line = 0;

  // The first bytes of the input, and the first bytes of the line in progress when the last block
  // ended, for the quote of an unreadable line that began in an earlier block.  Both are kept at
  // fill() time only, so scanning pays nothing for them.
  char head[FreeFormReader::kHeadBytes] = {};
  std::size_t head_size = 0;
  char line_start[FreeFormReader::kQuoteBytes + 1] = {};
  std::size_t line_start_size = 0;

  // Bytes after the sentinel that word-wide loads may look at.  They may hold stale bytes of an
  // earlier block, which no scan takes: every scan stops at the sentinel first.
  static constexpr std::size_t kPadding = FreeFormReader::kLookAhead;

  explicit State(std::size_t block_size)
      : block(std::max<std::size_t>(block_size, 1)), buf(new char[block + 1 + kPadding]()) {
    cur = end = buf.get();
    *end = '\0';
  }

  // Before the buffer is refilled: the first bytes of the line in progress at its end, after the
  // last line feed there, or more of the line kept from earlier blocks when there is none.
  void keep_line_start() {
    const char* const b = buf.get();
    const std::size_t n = static_cast<std::size_t>(end - b);
    const char* from = b;
    if (const void* nl = memrchr(b, '\n', n)) {
      from = static_cast<const char*>(nl) + 1;
      line_start_size = 0;
    }
    const std::size_t take =
        std::min(static_cast<std::size_t>(end - from), sizeof line_start - line_start_size);
    std::memcpy(line_start + line_start_size, from, take);
    line_start_size += take;
  }

  // Reads the next block; false (and cur == end) at the end of the input or after a failed read.
  bool fill() {
    keep_line_start();
    cur = end = buf.get();
    *end = '\0';
    if (eof) return false;
    const SourceRead got = source->read(buf.get(), block);
    if (got.status != SourceStatus::kOk) {
      eof = true;
      failed = got.status == SourceStatus::kError;
      return false;
    }
    end = buf.get() + got.bytes;
    *end = '\0';
    if (head_size < sizeof head) {
      const std::size_t take = std::min(got.bytes, sizeof head - head_size);
      std::memcpy(head + head_size, buf.get(), take);
      head_size += take;
    }
    return true;
  }

  // The current character, kEndOfInput at the end of the input.
  int peek() {
    if (*cur == '\0' && cur == end && !fill()) return kEndOfInput;
    return static_cast<unsigned char>(*cur);
  }

  // Like peek(), but a carriage return is resolved: before a line feed or at the end of the input
  // it is a blank (consumed; the line feed or the end is returned), otherwise kStrayChar.
  int peek_resolved() {
    int c = peek();
    if (c != '\r') return c;
    ++cur;
    c = peek();
    return (c == '\n' || c == kEndOfInput) ? c : kStrayChar;
  }

  // Skips blanks, tabs and line ends; returns the first other character (a resolved peek).
  int skip_blanks() {
    for (;;) {
      const char c = *cur;
      if (c == ' ' || c == '\t') {
        ++cur;
      } else if (c == '\n') {
        ++cur;
        ++line_no;
      } else if (c == '\0' && cur == end) {
        if (!fill()) return kEndOfInput;
      } else if (c == '\r') {
        const int r = peek_resolved();
        if (r != '\n' && r != kEndOfInput) return r;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
  }

  // Moves past the next line feed (or to the end of the input), looking at nothing else.
  void skip_rest_of_record() {
    for (;;) {
      char* nl = static_cast<char*>(std::memchr(cur, '\n', static_cast<std::size_t>(end - cur)));
      if (nl != nullptr) {
        cur = nl + 1;
        ++line_no;
        return;
      }
      cur = end;
      if (!fill()) return;
    }
  }

  void scan_digits(Decimal& d, bool fraction) {
    for (int c = peek(); is_digit(c); c = peek()) {
      if (fraction) {
        d.add_frac_digit(c - '0');
      } else {
        d.add_int_digit(c - '0');
      }
      ++cur;
    }
  }

  // Inf, Infinity, NaN or NaN(text), any case, the sign already taken.
  bool scan_special(Decimal& d) {
    char word[kMaxWordLength + 1];
    int n = 0;
    for (int c = peek(); (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); c = peek()) {
      if (n == kMaxWordLength) return false;
      word[n++] = static_cast<char>(c | 0x20);
      ++cur;
    }
    const std::string_view w(word, static_cast<std::size_t>(n));
    if (w == "inf" || w == "infinity") {
      d.special = Decimal::Special::kInfinity;
    } else if (w == "nan") {
      d.special = Decimal::Special::kNaN;
      if (peek() == '(') {
        ++cur;
        for (;;) {
          const int c = peek_resolved();
          if (c == ')') break;
          if (is_terminator(c) || c == kStrayChar) return false;
          ++cur;
        }
        ++cur;
      }
    } else {
      return false;
    }
    return is_terminator(peek_resolved());
  }

  // A number or special word; the integer digits may already be in d (after a repeat test).
  bool scan_value(Decimal& d, bool have_int_digits) {
    int c;
    if (!have_int_digits) {
      c = peek();
      if (c == '+' || c == '-') {
        d.negative = c == '-';
        ++cur;
        c = peek();
      }
      const int lower = c | 0x20;
      if (lower == 'i' || lower == 'n') return scan_special(d);
      scan_digits(d, false);
    }
    c = peek();
    if (c == '.') {
      d.has_point = true;
      ++cur;
      scan_digits(d, true);
    }
    if (!d.int_digits && !d.frac_digits) return false;  // "+", ".", "+.", "e5"
    c = peek();
    if (is_exponent_letter(c) || c == '+' || c == '-') {
      d.has_exponent = true;
      if (c != '+' && c != '-') {
        ++cur;
        c = peek();
      }
      if (c == '+' || c == '-') {
        d.exponent_negative = c == '-';
        ++cur;
      }
      c = peek();
      if (!is_digit(c)) return false;  // "3e", "1.5e+", "1.5d"
      for (; is_digit(c); c = peek()) {
        d.add_exponent_digit(c - '0');
        ++cur;
      }
    }
    return is_terminator(peek_resolved());
  }

  // The plain token at cur (see plain_real); on success cur moves past it.
  bool fast_real(float& out) {
    const char* p = plain_real(cur, out);
    if (p == nullptr) return false;
    cur = const_cast<char*>(p);
    return true;
  }
};

namespace {

enum class TokenKind { kValue, kNull, kMalformed };

struct Token {
  TokenKind kind = TokenKind::kMalformed;
  std::int64_t repeat = 1;
  Decimal value;
};

// A value, a repeat r*c or a null repeat r*, at a character that is not a separator.
void scan_token(FreeFormReader::State& s, Token& t) {
  t.repeat = 1;
  t.value = Decimal{};
  int c = s.peek();
  bool have_int_digits = false;
  if (is_digit(c)) {
    // Either a repeat count or the integer part of a number: "3*1.0" or "31.0".
    std::int64_t r = 0;
    for (; is_digit(c); c = s.peek()) {
      r = std::min<std::int64_t>(r * 10 + (c - '0'), std::int64_t{1} << 40);
      t.value.add_int_digit(c - '0');
      ++s.cur;
    }
    if (c == '*') {
      ++s.cur;
      // A repeat count is a positive integer inside the signed 32-bit range.
      if (r < 1 || r > std::numeric_limits<std::int32_t>::max()) {
        t.kind = TokenKind::kMalformed;
        return;
      }
      t.repeat = r;
      t.value = Decimal{};
      if (is_terminator(s.peek_resolved())) {
        t.kind = TokenKind::kNull;
        return;
      }
    } else {
      have_int_digits = true;
    }
  }
  t.kind = s.scan_value(t.value, have_int_digits) ? TokenKind::kValue : TokenKind::kMalformed;
}

// Gives the token's value to one item; false when it does not fit the item's kind.
bool assign(const ReadItem& item, const Decimal& value) {
  if (item.kind == ReadItem::Kind::kReal) {
    *static_cast<float*>(item.target) = value.to_real();
    return true;
  }
  return value.to_integer(*static_cast<std::int32_t*>(item.target));
}

// One statement.  Items are taken through get(i) so that the reals-only statement needs no array
// of ReadItem.
template <class GetItem>
ReadStatus run_statement(FreeFormReader::State& s, int n, GetItem get) {
  enum class After { kStart, kValue, kComma };
  After after = After::kStart;
  s.served = 0;
  s.assigned = 0;
  s.stmt_line = 0;
  Token token;
  ReadStatus status = ReadStatus::kOk;
  while (s.served < n) {
    const int c = s.skip_blanks();
    if (c == kEndOfInput) {
      s.end_line = s.line_no;
      if (s.stmt_line == 0) s.stmt_line = s.line_no;
      return ReadStatus::kEnd;
    }
    if (s.stmt_line == 0) s.stmt_line = s.line_no;
    if (c == ',' || c == ';') {
      ++s.cur;
      if (after != After::kValue) ++s.served;  // nothing since the last comma: a null value
      after = After::kComma;
      continue;
    }
    if (c == '/') {
      ++s.cur;
      break;
    }
    after = After::kValue;
    const ReadItem item = get(s.served);
    if (item.kind == ReadItem::Kind::kReal && c != kStrayChar) {
      float x;
      if (s.fast_real(x)) {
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
    scan_token(s, token);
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
  s.end_line = s.line_no;
  if (status == ReadStatus::kOk) s.skip_rest_of_record();
  return status;
}

// The whole statement on the current line as plain reals separated by blanks or tabs: the shape
// of almost every line of a contact list.  On false the general statement starts over at the same
// place; the items this took by then are exactly the ones the general statement gives again, since
// both read the same plain tokens the same way.
template <std::size_t N>
bool fast_statement(FreeFormReader::State& s, float* items) {
  const char* p = s.cur;
  for (std::size_t i = 0; i < N; ++i) {
    // Usually no blank before the first number and one between numbers.
    if (*p == ' ' || *p == '\t') {
      ++p;
      while (*p == ' ' || *p == '\t') [[unlikely]] ++p;
    }
    p = plain_real(p, items[i]);
    if (p == nullptr) return false;
  }
  s.served = s.assigned = static_cast<int>(N);
  s.stmt_line = s.end_line = s.line_no;
  if (*p == '\n') {
    s.cur = const_cast<char*>(p) + 1;
    ++s.line_no;
  } else {
    s.cur = const_cast<char*>(p);
    s.skip_rest_of_record();
  }
  return true;
}

}  // namespace

FreeFormReader::FreeFormReader(std::unique_ptr<State> state) : s_(std::move(state)) {}
FreeFormReader::FreeFormReader(FreeFormReader&&) noexcept = default;
FreeFormReader& FreeFormReader::operator=(FreeFormReader&&) noexcept = default;
FreeFormReader::~FreeFormReader() = default;

FreeFormReader FreeFormReader::from_source(ByteSource& source, std::size_t block_size) {
  auto s = std::make_unique<State>(block_size);
  s->source = &source;
  return FreeFormReader(std::move(s));
}

FreeFormReader FreeFormReader::from_fd(int fd, std::size_t block_size) {
  auto s = std::make_unique<State>(block_size);
  s->owned = std::make_unique<FdSource>(fd);
  s->source = s->owned.get();
  return FreeFormReader(std::move(s));
}

FreeFormReader FreeFormReader::from_text(std::string_view text, std::size_t block_size) {
  auto s = std::make_unique<State>(block_size);
  s->owned = std::make_unique<TextSource>(text);
  s->source = s->owned.get();
  return FreeFormReader(std::move(s));
}

ReadStatus FreeFormReader::read(std::span<const ReadItem> items) {
  return run_statement(*s_, static_cast<int>(items.size()), [&](int i) { return items[i]; });
}

ReadStatus FreeFormReader::read_reals(std::span<float> items) {
  // Three reals (a contact record) and one (a value list) are the statements the tools issue.
  if (items.size() == 3 && fast_statement<3>(*s_, items.data())) return ReadStatus::kOk;
  if (items.size() == 1 && fast_statement<1>(*s_, items.data())) return ReadStatus::kOk;
  return run_statement(*s_, static_cast<int>(items.size()),
                       [&](int i) { return ReadItem::real(items[i]); });
}

ReadStatus FreeFormReader::read_integer(std::int32_t& item) {
  return run_statement(*s_, 1, [&](int) { return ReadItem::integer(item); });
}

bool FreeFormReader::rewind() {
  State& s = *s_;
  if (!s.source->rewind()) return false;
  s.eof = false;
  s.failed = false;
  s.cur = s.end = s.buf.get();
  *s.end = '\0';
  s.line_no = 1;
  s.line_start_size = 0;
  return true;
}

const char* FreeFormReader::buffered() const { return s_->cur; }

void FreeFormReader::skip_records(const char* next, std::int64_t records) {
  State& s = *s_;
  s.cur = const_cast<char*>(next);
  s.line_no += records;
  s.served = s.assigned = 0;
  s.stmt_line = s.end_line = s.line_no - 1;
}

std::size_t FreeFormReader::unread() const { return static_cast<std::size_t>(s_->end - s_->cur); }

std::string FreeFormReader::current_line(bool& cut) {
  State& s = *s_;
  constexpr std::size_t kKeep = kQuoteBytes + 1;  // one more byte tells whether the line goes on
  std::string text;
  const char* from = s.buf.get();
  if (const void* nl = memrchr(from, '\n', static_cast<std::size_t>(s.cur - from))) {
    from = static_cast<const char*>(nl) + 1;
  } else {
    text.assign(s.line_start, s.line_start_size);  // the line began in an earlier block
  }
  for (;;) {
    while (from < s.end && *from != '\n' && text.size() < kKeep) text.push_back(*from++);
    if (from < s.end || text.size() >= kKeep) break;
    // The line goes on beyond the buffer: read on (reading is over, so nothing else needs the
    // bytes).
    s.cur = s.end;
    if (!s.fill()) break;
    from = s.buf.get();
  }
  const bool line_end = from < s.end && *from == '\n';
  if (line_end && !text.empty() && text.back() == '\r') text.pop_back();  // CR LF line end
  cut = text.size() > kQuoteBytes;
  if (cut) text.resize(kQuoteBytes);
  // The first bytes too, when reading stopped before them (a slow pipe), but only through the first
  // line: a line typed at a terminal must not wait for more.
  while (s.head_size < kHeadBytes && std::memchr(s.head, '\n', s.head_size) == nullptr) {
    s.cur = s.end;
    if (!s.fill()) break;
  }
  return text;
}

std::string_view FreeFormReader::first_bytes() const { return {s_->head, s_->head_size}; }

int FreeFormReader::served() const { return s_->served; }
int FreeFormReader::assigned() const { return s_->assigned; }
std::int64_t FreeFormReader::line() const { return s_->end_line; }
std::int64_t FreeFormReader::statement_line() const { return s_->stmt_line; }
bool FreeFormReader::failed() const { return s_->failed; }
std::string FreeFormReader::failure() const { return s_->failed ? s_->source->failure() : std::string(); }

bool parse_real_token(std::string_view token, float& out) {
  // Through the general scanner only: the reference the fast path is tested against.
  TextSource source(token);
  FreeFormReader::State s(token.size() + 1);
  s.source = &source;
  if (s.peek() == kEndOfInput) return false;
  Decimal d;
  if (!s.scan_value(d, false) || s.peek() != kEndOfInput) return false;
  out = d.to_real();
  return true;
}

}  // namespace bead
