// The contact list reading loop.
#include "common/contact_list.h"

namespace bead {

// Opens the list, plans its reading from the thread count and the opened file, and builds the
// free-form reader on that file's source, so file_ must be initialised before plan_ and reader_.
// Once reading is over, close() turns the last status and the counts into at most one warning.
ContactListReader::ContactListReader(const ToolFrame& frame, const std::string& name)
    : frame_(frame),
      file_(frame.open_input(name)),
      plan_(plan_list_read(frame.threads(), file_)),
      reader_(FreeFormReader::from_source(file_.source())) {}

ContactListReader::ContactListReader(const ToolFrame& frame, const std::string& name, const ListReadPlan& plan)
    : frame_(frame), file_(frame.open_input(name)), plan_(plan), reader_(FreeFormReader::from_source(file_.source())) {}

// Skipped records count as read: 4 handed over and 1 unrepresentable give "(5 records read)". A
// last status of kOk gives no warning.
void ContactListReader::close() {
  file_.check(reader_);
  file_.close();
  const std::int64_t n = records_ + unrepresentable_;
  const std::string read = " (" + std::to_string(n) + (n == 1 ? " record read)" : " records read)");
  const std::string where = file_.name() + ":";
  if (last_ == ReadStatus::kError) {
    frame_.warn(where + std::to_string(reader_.line()) + ": unreadable record; the rest of the list is ignored" +
                read);
  } else if (last_ == ReadStatus::kEnd && reader_.served() > 0) {
    frame_.warn(where + std::to_string(reader_.statement_line()) +
                ": last record cut short by the end of the file; it is ignored" + read);
  }
}

// A zero count writes nothing, so callers need not test it first.
void warn_skipped(const ToolFrame& frame, const std::string& list, std::int64_t count, const std::string& why) {
  if (count == 0) return;
  frame.warn(list + ": " + std::to_string(count) + (count == 1 ? " record" : " records") + " skipped (" + why + ")");
}

}  // namespace bead
