// The contact list reader: its plan, and how reading ended.
#include "common/contacts/contact_list.h"

#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "common/input/input_source.h"

namespace bead {

namespace {

// The facts about an opened list that its read plan is made from.
ListFacts facts_of(const InputFile& file) {
  ListFacts facts;
  struct stat st {};
  if (::fstat(file.fd(), &st) == 0) {
    facts.descriptor = S_ISREG(st.st_mode)    ? Descriptor::kRegularFile
                       : S_ISFIFO(st.st_mode) ? Descriptor::kPipe
                                              : Descriptor::kOtherStream;
    if (facts.descriptor == Descriptor::kRegularFile) facts.size = static_cast<std::uint64_t>(st.st_size);
  }
  facts.compressed = file.format() != InputFormat::kPlain;
  facts.standard_input = file.is_standard_input();
  facts.text_start = file.text_start();
  facts.parse_threads_at_pace = file.parse_threads_at_pace();
  return facts;
}

// The numbers among the words of text, the words separated by blanks, tabs, commas and semicolons:
// " 7 8\r" -> 2, " x 7" -> 1.
std::int64_t numbers_in(std::string_view text) {
  constexpr std::string_view kSeparators = " \t\r,;";
  std::int64_t count = 0;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(kSeparators, at)) != std::string_view::npos) {
    std::size_t stop = text.find_first_of(kSeparators, at);
    if (stop == std::string_view::npos) stop = text.size();
    float x;
    // A word that is no number is passed over without ending the count, so numbers after it still
    // count.
    if (parse_real_token(text.substr(at, stop - at), x)) ++count;
    at = stop;
  }
  return count;
}

}  // namespace

// The members are initialized in the order the class declares them, file_, plan_, reader_. The
// plan and the reader need file_ in place, and the parameter has been moved from by then.
ContactListReader::ContactListReader(InputFile file, int threads_asked)
    : file_(std::move(file)),
      plan_(plan_list_read(facts_of(file_), {threads_asked, available_cores(), test_block_bytes()})),
      reader_(FreeFormReader::from_source(file_.source())) {
  reader_.keep_rest_of_records(true);
}

ContactListReader::ContactListReader(InputFile file, const ListReadPlan& plan)
    : file_(std::move(file)), plan_(complete_plan(plan, facts_of(file_))), reader_(FreeFormReader::from_source(file_.source())) {
  reader_.keep_rest_of_records(true);
}

// Runs after next() has filled holder_, so holder_[0] is the first number of this very line. For
// "1 5 9 0.3" the rest holds one number and count is 4. If the next such line starts with 2,
// index_column stays true; if it starts with 4, the flag turns false and no later line sets it
// again.
void ContactListReader::note_rest_of_line() {
  const std::int64_t more = numbers_in(reader_.rest_of_record());
  if (more == 0) return;
  const std::int64_t count = 3 + more;
  if (extra_.lines++ == 0) {
    extra_.first_line = reader_.line();
    extra_.first_count = count;
    extra_.index_column = count == 4;
  } else if (count != 4 || holder_[0] != last_first_ + 1.0f) {
    extra_.index_column = false;
  }
  last_first_ = holder_[0];
}

ContactListReader::Next ContactListReader::column_record(ContactRecord& record) {
  if (columns_ended_) return Next::kEnded;
  std::string_view line;
  const char* p = reader_.buffered();
  const void* nl = std::memchr(p, '\n', reader_.unread());
  if (nl != nullptr) {
    const char* end = static_cast<const char*>(nl);
    line = std::string_view(p, static_cast<std::size_t>(end - p));
    reader_.skip_records(end + 1, 1);
  } else {
    if (!reader_.read_line(line_)) return Next::kEnded;
    const std::size_t size = line_.size();
    line_.append(8, '\0');  // the bytes read_column_line may read past the line
    line = std::string_view(line_.data(), size);
  }
  const std::int64_t at = reader_.line();
  float x[3];
  const ColumnLine got = read_column_line(line, columns_, x);
  if (got == ColumnLine::kNotNumbers || got == ColumnLine::kMissing) {
    const bool first = header_possible_;
    header_possible_ = false;
    if (got == ColumnLine::kNotNumbers && first) {
      header_line_ = at;
      return Next::kSkipped;
    }
    columns_ended_ = true;
    columns_end_.how = ListEnd::How::kUnreadable;
    columns_end_.line = at;
    columns_end_.cut = line.size() > FreeFormReader::kQuoteBytes;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    columns_end_.text = std::string(line.substr(0, FreeFormReader::kQuoteBytes));
    columns_end_.head = std::string(reader_.first_bytes());
    return Next::kEnded;
  }
  ColumnCounts one;
  one.lines = 1;
  const bool took = one.count(got, x, 1, record);
  add_column_counts(one, at - 1);
  return took ? Next::kRecord : Next::kSkipped;
}

Status ContactListReader::close(ListEnd& end) {
  // A failed read comes before any account of where reading stopped, and end is left untouched.
  // The failure is built while the file is still open.
  if (reader_.failed()) {
    const Status failed = file_.failure_of(reader_.failure());
    file_.close();  // joins a decoder thread
    return failed;
  }
  if (columns_ended_) {
    end = columns_end_;
    // Records skipped for their index were read all the same: with 2 handed over and 1 skipped,
    // read is 3.
    end.read = records_ + unrepresentable_;
  } else {
    // This must come before the file is closed, since finding the text to quote may still read
    // blocks.
    end = list_end(reader_, last_, records_ + unrepresentable_);
  }
  end.decompressor = decompressor(file_.format());
  // A list that ended early leaves part of a compressed stream unread: it is checked all the same,
  // and a corrupt stream fails the reading as it would have where the reader met it.
  const Status rest = file_.check_to_end();
  file_.close();
  return rest;
}

}  // namespace bead
