// The contact list: records of two bead indices and a contact value, read by Skewmap and Falloff.
//
// Each record is one free-form statement of three reals ("12 40 0.25", "12,40,0.25", or spread
// over lines); text after the third number on a line is ignored.  The indices are rounded to whole
// numbers with halves away from zero ("2.5" -> 3, "-2.5" -> -3, "0.3e1" -> 3).  The three holders
// start at 0 and keep their numbers between records, so a null value repeats the previous record's
// number ("1 2 0.5" then "4,,0.25" -> (4, 2, 0.25)).
//
// Reading ends at the end of the file or at the first malformed or cut-short record; the tool goes
// on with what came before, and close() says where reading stopped (ListEnd, for the warning line
// that quotes the line and, where it can tell, says what it is).  A record whose index is NaN,
// infinite or outside the signed 32-bit range after rounding is skipped and counted.  The reader
// prints nothing and never ends the run: a failed read is the Status close() returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/base/status.h"
#include "common/contacts/apply_lanes.h"
#include "common/contacts/parallel_contact_list.h"
#include "common/contacts/record_map.h"
#include "common/contacts/unreadable.h"
#include "common/input/input_file.h"
#include "common/parse/column_line.h"
#include "common/parse/contact_line.h"
#include "common/parse/freeform_read.h"

namespace bead {

static_assert(FreeFormReader::kLookAhead >= kPlainLineLookAhead);

class ContactListReader {
 public:
  // Reads the open list `file` by the plan plan_list_read makes from its facts for the threads
  // asked for (0: the default).
  ContactListReader(InputFile file, int threads_asked);
  // Reads by the plan given instead (for tests), completed with the list's facts (complete_plan:
  // where the text starts, the wait for a pipe's writer).
  ContactListReader(InputFile file, const ListReadPlan& plan);

  // Hands every record in file order to consume(const ContactRecord&).  Lines of the common shape
  // are taken straight from the reader's buffer, the others by statements.  A large list is read
  // in blocks on several cores, with the same records, counts and line numbers.
  template <class Consume>
  void for_each(Consume&& consume) {
    for_each(KeepRecords{}, [&](const ContactRecord& r) { consume(r); });
  }

  // Runs the record map (record_map.h) on every record and hands the items it keeps to
  // apply(const Map::Item&) in file order (the items of each of the map's lanes, when it has
  // several); returns the map's tally of all the records.  On a list read in blocks the workers
  // run the map on their own records, a block's tally counts only when its records do, and the
  // lanes above 0 are applied on threads of their own where the plan has cores to spare.
  template <class Map, class Apply>
  typename Map::Tally for_each(const Map& map, Apply&& apply) {
    typename Map::Tally tally{};
    if (plan_.workers >= 2 && for_each_in_blocks(map, apply, tally)) return tally;
    ContactRecord record{};
    typename Map::Item item{};
    const auto consume = [&](const ContactRecord& r) {
      if (map(r, item, tally)) apply(static_cast<const typename Map::Item&>(item));
    };
    for (;;) {
      if (columns_.given()) {
        column_lines(record, consume);
      } else {
        plain_lines(record, consume);
      }
      const Next got = next_record(record);
      if (got == Next::kEnded) return tally;
      if (got == Next::kRecord) consume(record);
    }
  }

  // Reads each line as one record of the fields `columns` (column_line.h) instead of statements;
  // before for_each.  A line starting with '#', and a first line whose chosen fields are not
  // numbers (a header), are skipped (comment_lines(), header_line()); a line with an empty I or J
  // is skipped and counted (empty_index_lines()); an empty V gives the value NaN; any other line
  // that is not such a record ends reading, as an unreadable record does.  A list read in blocks
  // is read by columns in the workers too (read_column_lines), with the same records, counts and
  // line numbers as on one thread.
  void read_columns(const Columns& columns) { columns_ = columns; }
  const Columns& columns() const { return columns_; }
  // --columns: the line of the header skipped (0 for none); the lines starting with '#' skipped,
  // and the first of them.
  std::int64_t header_line() const { return header_line_; }
  std::int64_t comment_lines() const { return counted_.comments; }
  std::int64_t first_comment_line() const { return counted_.first_comment; }
  // --columns: the lines skipped for an empty field I or J, and the first of them.
  std::int64_t empty_index_lines() const { return counted_.empty_index; }
  std::int64_t first_empty_index_line() const { return counted_.first_empty_index; }
  // --columns: the records read with an empty field V (their value NaN), and the first of their
  // lines; the records whose field V is written as a NaN ("nan", "NaN").
  std::int64_t empty_values() const { return counted_.empty_values; }
  std::int64_t first_empty_value_line() const { return counted_.first_empty_value; }
  std::int64_t written_nan_values() const { return counted_.nan_values; }

  // Closes the list.  A failed read (a read(2) error, a corrupt compressed stream, a file that
  // shrank) is the failure "cannot read <name>: <why>"; otherwise ok, and `end` says how reading
  // ended: "1 2 0.5\n2 3 abc\n" -> {kUnreadable, line 2, 1 read, text "2 3 abc", the first bytes}.
  Status close(ListEnd& end);

  // The list's name as it was opened: "list.txt", "-".
  const InputFile& file() const { return file_; }
  const std::string& name() const { return file_.name(); }
  // The first bytes of the list's text, once reading is over (FreeFormReader::first_bytes).
  std::string_view first_bytes() const { return reader_.first_bytes(); }
  // Records handed over so far.
  std::int64_t records() const { return records_; }
  // Null values (an empty field, ",,", a "/" that ends a record early) in the records read: each
  // kept the number its holder had (the previous record's, 0 before the first); and the line of the
  // first record with one.  Plain lines hold none.
  std::int64_t null_values() const { return null_values_; }
  std::int64_t first_null_line() const { return first_null_line_; }
  // Records read from more than one line ("2,4,\n3,5,0.25\n" is the one record (2, 4, 3): a line
  // ending in a separator, or holding fewer than three numbers, goes on on the next line), and the
  // first line of the first of them.
  std::int64_t spread_records() const { return spread_records_; }
  std::int64_t first_spread_line() const { return first_spread_line_; }
  // Lines holding more numbers than the record they give takes (text after the third number is
  // ignored): how many, the first of them, the numbers on it, and whether every one of them holds
  // four numbers, the first counting up by one from line to line (an index column, as pandas'
  // to_csv writes it), over two lines at least.  Plain lines hold three.
  struct ExtraNumbers {
    std::int64_t lines = 0;
    std::int64_t first_line = 0;
    std::int64_t first_count = 0;
    bool index_column = false;
  };
  ExtraNumbers extra_numbers() const {
    ExtraNumbers e = extra_;
    e.index_column = e.index_column && e.lines >= 2;
    return e;
  }
  // Records skipped because an index had no 32-bit whole-number value.
  std::int64_t unrepresentable() const { return unrepresentable_; }
  // Records handed over with an index of kExactIndexLimit or more in magnitude, where neighbouring
  // indices have one binary32 value ("16777217" reads as 16777216).  Plain lines have indices of at
  // most seven digits, so only records read by statements can have one.
  static constexpr std::int32_t kExactIndexLimit = bead::kExactIndexLimit;
  std::int64_t imprecise() const { return imprecise_; }

 private:
  // for_each over a list read in blocks: the blocks' items where the statement reader stands at a
  // block's parse, the map of the statement reader's own records (plain lines from its buffer,
  // statements) elsewhere; the map's lanes applied side by side (apply_lanes.h).  False, having
  // read nothing, when the memory for the blocks cannot be had: the list is read on one thread.
  template <class Map, class Apply>
  bool for_each_in_blocks(const Map& map, Apply& apply, typename Map::Tally& tally) {
    using Item = typename Map::Item;
    const MappedBlocks<Map>* typed = nullptr;
    try {
      auto mapped = std::make_unique<MappedBlocks<Map>>(map, columns_);
      typed = mapped.get();
      mapper_ = std::move(mapped);
      parallel_ = std::make_unique<ParallelContactList>(file_.source(), file_.fd(), plan_, *mapper_);
    } catch (const std::bad_alloc&) {
      parallel_.reset();  // the slots' bookkeeping could not be had either
    }
    if (parallel_ == nullptr || !parallel_->usable()) {
      parallel_.reset();
      mapper_.reset();
      plan_ = ListReadPlan{};
      return false;
    }
    reader_ = FreeFormReader::from_source(parallel_->stream());
    reader_.keep_rest_of_records(true);
    {
      ApplyLanes<Map, Apply> lanes(map, apply, *parallel_, plan_.spare_cores >= lanes_of<Map>() - 1);
      ContactRecord record{};
      Item item{};
      const auto consume = [&](const ContactRecord& r) {
        if (map(r, item, tally)) lanes.item(static_cast<const Item&>(item));
      };
      for (;;) {
        while (const std::optional<std::size_t> slot = parallel_->take_block(reader_)) {
          const MappedParse<Map>& parse = typed->parse(*slot);
          lanes.block(parse);
          tally.add(parse.tally());
          if (columns_.given()) {
            if (parse.column_counts().lines > 0) took_column_lines(parse.column_counts(), reader_.buffered());
          } else if (parse.records() > 0) {
            took_lines(parse.last(), parse.records(), reader_.buffered());
          }
        }
        // Perhaps at a block's parse now.
        if (columns_.given() ? column_lines(record, consume) : plain_lines(record, consume)) continue;
        const Next got = next_record(record);
        if (got == Next::kEnded) break;
        if (got == Next::kRecord) consume(record);
      }
      lanes.finish();
    }
    parallel_->stop();
    return true;
  }

  // Hands over the plain lines at the reader's position straight from its buffer (record ends as
  // the last of them); false when the line there is not plain.
  template <class Consume>
  [[gnu::always_inline]] bool plain_lines(ContactRecord& record, Consume& consume) {
    const char* p = reader_.buffered();
    std::int64_t taken = 0;
    while (const char* line_end = plain_contact_line(p, record)) {
      consume(static_cast<const ContactRecord&>(record));
      p = line_end;
      ++taken;
    }
    if (taken == 0) return false;
    took_lines(record, taken, p);
    return true;
  }

  // After count plain lines handed over, the last one `last`: the reader moves on to next and the
  // holders keep the last record's numbers, exactly (the indices are below 2^24).
  void took_lines(const ContactRecord& last, std::int64_t count, const char* next) {
    reader_.skip_records(next, count);
    records_ += count;
    holder_[0] = static_cast<float>(last.first);
    holder_[1] = static_cast<float>(last.second);
    holder_[2] = last.value;
  }

  // Hands over the lines at the reader's position read by columns straight from its buffer
  // (read_column_lines); false when it takes no line there.
  template <class Consume>
  [[gnu::always_inline]] bool column_lines(ContactRecord& record, Consume& consume) {
    if (columns_ended_) return false;
    ColumnCounts counts;
    const char* next = read_column_lines(reader_.buffered(), columns_, record, counts, consume);
    if (counts.lines == 0) return false;
    took_column_lines(counts, next);
    return true;
  }

  // After lines read by columns that `counts` counted, numbered from the reader's line on: the
  // reader moves on to next, and the counts are added to the list's.
  void took_column_lines(const ColumnCounts& counts, const char* next) {
    const std::int64_t base = reader_.line();
    reader_.skip_records(next, counts.lines);
    add_column_counts(counts, base);
  }
  void add_column_counts(const ColumnCounts& counts, std::int64_t base) {
    records_ += counts.records;
    unrepresentable_ += counts.unrepresentable;
    imprecise_ += counts.imprecise;
    if (counts.data) header_possible_ = false;
    counted_.add(counts, base);
  }

  enum class Next { kRecord, kSkipped, kEnded };
  // The next record: by a statement, or by the next line's columns (a line skipped gives kSkipped).
  Next next_record(ContactRecord& record) {
    if (!columns_.given()) return next(record) ? Next::kRecord : Next::kEnded;
    return column_record(record);
  }

  // One line read by columns_ (read_columns); out of line.
  Next column_record(ContactRecord& record);

  // The next record by a statement; false once reading has ended.
  bool next(ContactRecord& record) {
    while (last_ == ReadStatus::kOk) {
      last_ = reader_.read_reals(holder_);
      if (last_ != ReadStatus::kOk) break;
      if (reader_.assigned() < 3) [[unlikely]] note_null_values();
      if (reader_.line() != reader_.statement_line()) [[unlikely]] note_spread_record();
      if (!reader_.rest_of_record().empty()) [[unlikely]] note_rest_of_line();
      if (round_index(holder_[0], record.first) && round_index(holder_[1], record.second)) {
        record.value = holder_[2];
        ++records_;
        if (beyond_exact(record.first) || beyond_exact(record.second)) ++imprecise_;
        return true;
      }
      ++unrepresentable_;
    }
    return false;
  }

  void note_null_values() {
    if (null_values_ == 0) first_null_line_ = reader_.statement_line();
    null_values_ += 3 - reader_.assigned();
  }

  // Counts the numbers after the record's on its line (out of line: such lines are rare).
  void note_rest_of_line();

  void note_spread_record() {
    if (spread_records_++ == 0) first_spread_line_ = reader_.statement_line();
  }

  InputFile file_;
  ListReadPlan plan_;
  // The blocks, when the plan has workers, parsed through mapper_ (which outlives them: the
  // caller's thread may still read and parse blocks when close() quotes where reading stopped).
  std::unique_ptr<BlockMapper> mapper_;
  std::unique_ptr<ParallelContactList> parallel_;
  FreeFormReader reader_;
  float holder_[3] = {0.0f, 0.0f, 0.0f};
  ReadStatus last_ = ReadStatus::kOk;
  std::int64_t records_ = 0;
  std::int64_t unrepresentable_ = 0;
  std::int64_t imprecise_ = 0;
  std::int64_t null_values_ = 0;
  std::int64_t first_null_line_ = 0;
  std::int64_t spread_records_ = 0;
  std::int64_t first_spread_line_ = 0;
  ExtraNumbers extra_;
  float last_first_ = 0.0f;  // the first number of the last line with extra numbers
  Columns columns_;
  std::string line_;           // a line read by columns that the buffer held in pieces
  bool columns_ended_ = false; // a line read by columns was unreadable: columns_end_ says which
  ListEnd columns_end_;
  bool header_possible_ = true;  // no line but comments and blank ones read by columns yet
  std::int64_t header_line_ = 0;
  // The lines read by columns, numbered in the list (its records, unrepresentable and imprecise
  // ones are those of records_, unrepresentable_ and imprecise_).
  ColumnCounts counted_;
};

}  // namespace bead
