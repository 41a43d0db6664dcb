// The contact list reader: its plan, and how reading ended.
#include "common/contacts/contact_list.h"

#include <sys/stat.h>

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
  return facts;
}

}  // namespace

ContactListReader::ContactListReader(InputFile file, int threads_asked)
    : file_(std::move(file)),
      plan_(plan_list_read(facts_of(file_), {threads_asked, available_cores(), test_block_bytes()})),
      reader_(FreeFormReader::from_source(file_.source())) {}

ContactListReader::ContactListReader(InputFile file, const ListReadPlan& plan)
    : file_(std::move(file)), plan_(complete_plan(plan, facts_of(file_))), reader_(FreeFormReader::from_source(file_.source())) {}

Status ContactListReader::close(ListEnd& end) {
  if (reader_.failed()) {
    const Status failed = file_.failure_of(reader_.failure());
    file_.close();  // joins a decoder thread
    return failed;
  }
  end = list_end(reader_, last_, records_ + unrepresentable_);
  // A list that ended early leaves part of a compressed stream unread: it is checked all the same,
  // and a corrupt stream fails the reading as it would have where the reader met it.
  const Status rest = file_.check_to_end();
  file_.close();
  return rest;
}

}  // namespace bead
