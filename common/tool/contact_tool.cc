// The contact tools' skeleton: the usage check, Nres, the list's close and the warnings.
#include "common/tool/contact_tool.h"

#include <climits>

namespace bead {

// Prepares a contact tool's run from its arguments, reports on its list and decides whether output
// may follow. The constructor takes the cooler path or the text-list path, and both leave nres_
// and run_ set for the reading and the warnings. Once the list is read, warned_ and records_ carry
// the outcome to check_trusted, so that call must come after the read and before an output is
// opened.
bool close_list(const ToolFrame& frame, ContactListReader& list) {
  ListEnd end;
  const ListRun run = ListRun::contact_tool(frame.tool(), list.name(), frame.file_name(2), list.columns());
  const Status closed = list.close(end);
  if (!closed) frame.check(Status::failure(closed.message() + decoding_advice(run, list.file().decoding_filter())));
  const std::string text = list_end_warning(run, end);
  if (text.empty()) return false;
  frame.warn(text);
  return true;
}

ContactTool::ContactTool(const ToolInfo& info, int argc, char** argv) : frame_(info, argc, argv) {
  // The count comes first because file_name(1) is empty without an argument. A cooler leaves here,
  // before check_argument_count(2), as it may come without Nres.
  if (frame_.argument_count() >= 1 && names_hdf5_file(frame_.file_name(1))) {
    open_cooler(frame_.file_name(1));
    return;
  }
  if (frame_.cooler_options().any()) {
    frame_.check(Status::failure("--region and --balance read a cooler (.cool, .mcool::GROUP); " +
                                 frame_.file_name(1) + " is not one"));
  }
  frame_.check_argument_count(2);
  const std::string list = frame_.file_name(1);
  nres_ = frame_.read_nres(2);
  run_ = ListRun::contact_tool(frame_.tool(), list, frame_.file_name(2), options().columns);
}

void ContactTool::open_cooler(const std::string& name) {
  // One argument passes as it is; any other count has to be 2, so three still end in the usage
  // lines.
  if (frame_.argument_count() != 1) frame_.check_argument_count(2);
  if (!frame_.cooler_options().column.empty()) frame_.check(Status::failure("--column is Outerprod's; use --balance=NAME"));
  if (options().bin_size != 0 || options().zero_based) {
    frame_.check(Status::failure("--bin-size and --zero-based are for a text list; a cooler's beads are its bins"));
  }
  if (options().columns.given()) frame_.check(Status::failure("--columns is for a text list; a cooler's pixels are records"));
  cooler_ = std::make_unique<CoolerFile>();
  frame_.check(cooler_->open(name));
  GenomicRegion region;
  const std::string& text = frame_.cooler_options().region;
  const bool given = !text.empty() && parse_region(text, region);
  frame_.check(cooler_->select(given ? &region : nullptr, bins_));
  // nres_ is 32 bits wide, so this guards the cast below: 2147483647 bins pass, 2147483648 end the
  // run.
  if (bins_.count() > INT32_MAX) frame_.check(Status::failure(name + ": the region holds more than 2^31 - 1 bins"));
  // Base pairs are worked out for the table only; without it bin_size() and first_bp() stay 0 for
  // a cooler.
  if (!options().table.empty()) frame_.check(cooler_->bin_layout(bins_, cooler_bin_size_, cooler_first_bp_));
  if (frame_.argument_count() == 2) {
    nres_ = frame_.read_nres(2);
  } else {
    nres_ = static_cast<std::int32_t>(bins_.count());
  }
  run_ = ListRun::contact_tool(frame_.tool(), name, std::to_string(nres_));
}

// frame_.warn alone leaves warned_ unset, so a message given directly through it, as in
// note_skipped_lines, does not stop a --strict run.
void ContactTool::warn(const std::string& text) {
  if (text.empty()) return;
  frame_.warn(text);
  warned_ = true;
}

void ContactTool::note_skipped_lines(const ContactListReader& list) const {
  const std::string where = "in " + (run_.list == "-" ? std::string("standard input") : run_.list);
  if (list.header_line() > 0) {
    frame_.warn("skipped the header line " + std::to_string(list.header_line()) + " " + where);
  }
  const std::int64_t n = list.comment_lines();
  if (n > 0) {
    frame_.warn("skipped " + std::to_string(n) + (n == 1 ? " comment line" : " comment lines") + " starting with '#' " +
                where + ", the first on line " + std::to_string(list.first_comment_line()));
  }
}

std::string ContactTool::empty_index_warning(const ContactListReader& list) const {
  const std::int64_t n = list.empty_index_lines();
  if (n == 0) return "";
  return run_.list + ":" + std::to_string(list.first_empty_index_line()) + ": " + std::to_string(n) +
         (n == 1 ? " line" : " lines") + " skipped for an empty index field (--columns I or J)";
}

void ContactTool::check_trusted(std::string_view fixed) const {
  // records_ is 0 until a list is read, so under --strict a call before read_list ends the run.
  // With 5 records and no warning this returns; with 5 records and one warning it does not.
  if (!options().strict || (!warned_ && records_ > 0)) return;
  const std::string list = run_.list == "-" ? "standard input" : run_.list;
  std::string why = warned_ ? "the warnings above about " + list : "no record read from " + list;
  std::string kept = frame_.output_name(fixed);
  if (!options().table.empty() && options().table != "-") kept += " and " + options().table;
  frame_.fatal(ExitStatus::kUntrusted, "--strict: " + why + "; " + kept +
                                           " not written (status 3: the input was read but is not trusted)");
}

}  // namespace bead
