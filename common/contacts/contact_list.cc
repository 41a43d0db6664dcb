// The contact list reading loop and the warnings about what it read.
#include "common/contacts/contact_list.h"

#include <sys/stat.h>

#include "common/contacts/unreadable.h"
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
  facts.compressed = file.input().format() != InputFormat::kPlain;
  facts.standard_input = file.name() == "-";
  facts.text_start = file.input().text_start();
  return facts;
}

}  // namespace

ContactListReader::ContactListReader(const ToolFrame& frame, const std::string& name)
    : frame_(frame),
      file_(frame.open_input(name)),
      plan_(plan_list_read(facts_of(file_), {frame.threads(), available_cores(), test_block_bytes()})),
      reader_(FreeFormReader::from_source(file_.source())) {}

ContactListReader::ContactListReader(const ToolFrame& frame, const std::string& name, const ListReadPlan& plan)
    : frame_(frame),
      file_(frame.open_input(name)),
      plan_(complete_plan(plan, facts_of(file_))),
      reader_(FreeFormReader::from_source(file_.source())) {}

void ContactListReader::close() {
  file_.check(reader_);
  const std::int64_t n = records_ + unrepresentable_;
  const std::string read = " (" + std::to_string(n) + (n == 1 ? " record read)" : " records read)");
  const std::string where = file_.name() + ":";
  if (last_ == ReadStatus::kError) {
    bool cut = false;
    const std::string text = reader_.current_line(cut);  // reads on to the line's end, if need be
    const std::string command = command_on_standard_input(frame_);
    const std::string what = describe_unreadable(
        {text, cut, reader_.line(), n, reader_.first_bytes(), file_.name(), command});
    frame_.warn(where + std::to_string(reader_.line()) + ": unreadable record; the rest of the list is ignored" +
                read + what);
  } else if (last_ == ReadStatus::kEnd && reader_.served() > 0) {
    frame_.warn(where + std::to_string(reader_.statement_line()) +
                ": last record cut short by the end of the file; it is ignored" + read);
  }
  file_.close();
}

std::string count_records(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

void warn_skipped(const ToolFrame& frame, const std::string& list, std::int64_t count, const std::string& why,
                  const std::string& advice) {
  if (count == 0) return;
  frame.warn(list + ": " + count_records(count) + " skipped (" + why + ")" + (advice.empty() ? "" : "; " + advice));
}

void warn_imprecise(const ToolFrame& frame, const std::string& list, std::int64_t count) {
  if (count == 0) return;
  frame.warn(list + ": " + count_records(count) + " with an index of " +
             std::to_string(ContactListReader::kExactIndexLimit) +
             " (2^24) or more, where single precision cannot tell an index from its neighbours");
}

void warn_nan_values(const ToolFrame& frame, const std::string& list, std::int64_t count, const std::string& one,
                     const std::string& several) {
  if (count == 0) return;
  frame.warn(list + ": " + count_records(count) + " with a NaN value, which " +
             (count == 1 ? "makes " + one : "make " + several) +
             " NaN; dropping such records keeps the rest of the profile, e.g. " +
             pipe_into_tool(frame, "grep -vi nan", list));
}

std::string command_on_standard_input(const ToolFrame& frame) {
  return frame.tool() + " - " + shell_word(frame.file_name(2));
}

std::string pipe_into_tool(const ToolFrame& frame, const std::string& filter, const std::string& list) {
  return pipe_command(filter, list, command_on_standard_input(frame));
}

}  // namespace bead
