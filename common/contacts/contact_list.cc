// The contact list reader: its plan, and how reading ended.
#include "common/contacts/contact_list.h"

#include <utility>

namespace bead {

ContactListReader::ContactListReader(InputFile file, int threads_asked)
    : file_(std::move(file)),
      plan_(plan_list_read(threads_asked, file_)),
      reader_(FreeFormReader::from_source(file_.source())) {}

ContactListReader::ContactListReader(InputFile file, const ListReadPlan& plan)
    : file_(std::move(file)), plan_(plan), reader_(FreeFormReader::from_source(file_.source())) {
  if (!plan_.by_offset) plan_.wait_fd = pipe_to_wait_for(file_);
}

Status ContactListReader::close(ListEnd& end) {
  if (reader_.failed()) {
    const Status failed = file_.failure_of(reader_.failure());
    file_.close();  // joins a decoder thread
    return failed;
  }
  end = list_end(reader_, last_, records_ + unrepresentable_);
  file_.close();
  return Status::ok();
}

}  // namespace bead
