// The contact list reading loop.
#include "common/contact_list.h"

#include <cmath>

namespace bead {

bool round_index(float x, std::int32_t& out) {
  // roundf is exact: halves go away from zero ("2.5" -> 3, "-2.5" -> -3).
  const float r = std::round(x);
  if (!(r >= -2147483648.0f && r < 2147483648.0f)) return false;  // NaN fails too
  out = static_cast<std::int32_t>(r);
  return true;
}

ContactListReader::ContactListReader(const ToolFrame& frame, const std::string& name)
    : frame_(frame), file_(frame.open_input(name)), reader_(FreeFormReader::from_fd(file_.fd())) {}

bool ContactListReader::next(ContactRecord& record) {
  while (last_ == ReadStatus::kOk) {
    last_ = reader_.read_reals(holder_);
    if (last_ != ReadStatus::kOk) break;
    if (round_index(holder_[0], record.first) && round_index(holder_[1], record.second)) {
      record.value = holder_[2];
      ++records_;
      return true;
    }
    ++unrepresentable_;
  }
  return false;
}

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

}  // namespace bead
