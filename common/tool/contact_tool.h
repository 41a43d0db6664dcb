// The skeleton of a contact tool (Skewmap, Falloff): the frame and its usage check, Nres, the list
// read through a record map, the warnings and the output; the tool's main adds its arithmetic.
//
//   bead::ContactTool tool(kInfo, argc, argv);       // "Falloff list.txt 500 -o out.dat"
//   bead::FloatArray sums = tool.frame().obtain_array(tool.nres(), "the separation sums");
//   const Map::Tally tally = tool.read_list(Map{tool.nres()}, [&](const Map::Item& item) { ... });
//   tool.warn(bead::skipped_warning(tool.run(), tally.skipped, "..."));
//   tool.write_output("Falloff.dat", [&](bead::FreeFormWriter& writer) { ... });
//   tool.write_table([&](bead::TableWriter& table) { ... });   // with --table FILE only
//
// Every step that fails ends the run through the frame, with the frame's message and status: a
// wrong argument count (the usage lines), an unusable Nres, a list that cannot be opened or read, an
// output that cannot be written.  With --strict, a run that gave a warning about its list or read
// no record ends before its first output with status 3 (ExitStatus::kUntrusted): the earlier
// output and table stay as they are.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/contacts/bead_numbering.h"
#include "common/contacts/contact_list.h"
#include "common/contacts/cooler_pixels.h"
#include "common/input/cooler_file.h"
#include "common/output/freeform_write.h"
#include "common/output/output_file.h"
#include "common/output/table_write.h"
#include "common/tool/frame.h"
#include "common/tool/list_warnings.h"
#include "common/tool/options.h"

namespace bead {

// Closes the list of a contact tool's run: a failed read ends the run (status 2, "cannot read
// <list>: <why>"); a list that stopped at an unreadable or cut-short record gets its warning
// (list_end_warning), the advice addressed to the frame's tool with its Nres argument.  True when
// it gave that warning.
bool close_list(const ToolFrame& frame, ContactListReader& list);

class ContactTool {
 public:
  // The frame over the command line (ToolFrame), the usage check of the two arguments ContactPfile
  // and Nres, and Nres read from the second (ToolFrame::read_nres).  A ContactPfile whose first
  // bytes are HDF5's signature (or FILE::GROUP of one) is a cooler (input/cooler_file.h): it is
  // opened and its region chosen here (--region), Nres may be left out (the region's bin count),
  // and --balance applies; any failure ends the run with status 2.
  ContactTool(const ToolInfo& info, int argc, char** argv);

  const ToolFrame& frame() const { return frame_; }
  std::int32_t nres() const { return nres_; }
  // The list as named and the tool reading standard input, for the warnings.
  const ListRun& run() const { return run_; }
  // The list tools' options (--table, --window, --bin-size, --zero-based, --strict).
  const ListOptions& options() const { return frame_.list_options(); }
  // How the list's indices give beads (--bin-size, --zero-based), for the record map.
  BeadNumbering numbering() const { return {options().bin_size, options().zero_based}; }

  // Reads the list through the record map (record_map.h), over the records renumbered by
  // --bin-size or --zero-based when one is given (Renumbered<Map>): apply(const Map::Item&) gets
  // the items kept, in file order (each lane's, for a map with lanes); then the list is closed
  // (close_list).  Returns the map's tally of all the records.
  template <class Map, class Apply>
  typename Map::Tally read_list(const Map& map, Apply&& apply) {
    const BeadNumbering beads = numbering();
    if (beads.identity()) return read_records(map, apply);
    return read_records(Renumbered<Map>{map, beads}, apply);
  }
  // True when the input is a cooler.
  bool reads_cooler() const { return cooler_ != nullptr; }
  // The beads' size in base pairs for the tables, 0 when unknown: --bin-size for a text list, a
  // cooler's own bin size when its bins have one (CoolerFile::bin_layout).  Bead j starts at
  // first_bp() + (j - 1) x bin_size(): 0 for a text list, the region's first bin's start for a
  // cooler.
  std::int64_t bin_size() const { return cooler_ ? cooler_bin_size_ : options().bin_size; }
  std::int64_t first_bp() const { return cooler_ ? cooler_first_bp_ : 0; }
  // With --balance, the beads of the region whose weight is NaN (masked[b - 1] for bead b), once
  // read_list is done; empty otherwise.
  const std::vector<bool>& masked_beads() const { return masked_beads_; }

  // The list's records skipped as unrepresentable, and those with an imprecise index
  // (ContactListReader), once read_list is done.
  std::int64_t unrepresentable() const { return unrepresentable_; }
  std::int64_t imprecise() const { return imprecise_; }
  // What the records with a NaN value were (--columns: empty fields V, NaNs written), once
  // read_list is done, for nan_values_warning.
  const NanSources& nan_sources() const { return nan_sources_; }

  // A warning (list_warnings.h) on standard error; nothing for "".
  void warn(const std::string& text);

  // The output: the file named with -o, else `fixed`, replaced once complete (output_file.h);
  // lines(FreeFormWriter&) writes its records.  Under --strict, first check_trusted(fixed).
  template <class Lines>
  void write_output(std::string_view fixed, Lines&& lines) const {
    check_trusted(fixed);
    OutputFile out = frame_.open_output(frame_.output_name(fixed));
    FreeFormWriter writer(&out);
    lines(writer);
    frame_.check(writer.flush());
    frame_.check(out.close());
  }

  // With --table FILE, the table: rows(TableWriter&) writes its header and rows to FILE, replaced
  // once complete like the output, or to standard output for "-".  Nothing without --table.
  template <class Rows>
  void write_table(Rows&& rows) const {
    const std::string& name = options().table;
    if (name.empty()) return;
    OutputFile out = name == "-" ? frame_.standard_output() : frame_.open_output(name);
    TableWriter table(&out);
    rows(table);
    frame_.check(table.flush());
    frame_.check(out.close());
  }

  // Under --strict, a run that gave a warning about its list, or read no record, ends here with
  // status 3 and says why; the output `fixed` (or -o's) and the table are not written.
  void check_trusted(std::string_view fixed) const;

 private:
  // read_list of a cooler's region: a failed read ends the run, masked pixels get their warning.
  template <class Map, class Apply>
  typename Map::Tally read_cooler(const Map& map, Apply& apply) {
    std::vector<double> weights;
    bool divisive = false;
    const CoolerOptions& options = frame_.cooler_options();
    if (options.balance) {
      frame_.check(cooler_->bin_column(options.balance_column, bins_, weights, divisive));
      masked_beads_.resize(weights.size());
      for (std::size_t b = 0; b < weights.size(); ++b) masked_beads_[b] = std::isnan(weights[b]);
    }
    CoolerPixels pixels(*cooler_, bins_, std::move(weights), divisive, frame_.threads());
    const typename Map::Tally tally = pixels.for_each(map, apply);
    frame_.check(pixels.status());
    warn(masked_pixels_warning(run_, pixels.masked(), options.balance_column));
    records_ = pixels.records();
    return tally;
  }
  // Opens the cooler of the first argument and chooses its region and Nres.
  void open_cooler(const std::string& name);
  // read_list's read through `map`.  The read is a function of its own, out of the tool's main, so
  // that the registers of its per-record loop are not shared with the rest of it.
  template <class Map, class Apply>
  [[gnu::noinline]] typename Map::Tally read_records(const Map& map, Apply& apply) {
    if (cooler_) return read_cooler(map, apply);
    ContactListReader list(frame_.open_input(run_.list), frame_.threads());
    list.read_columns(options().columns);
    const typename Map::Tally tally = list.for_each(map, apply);
    if (close_list(frame_, list)) warned_ = true;
    note_skipped_lines(list);
    warn(empty_index_warning(list));
    warn(null_values_warning(run_, list.null_values(), list.first_null_line()));
    warn(spread_records_warning(run_, list.spread_records(), list.first_spread_line()));
    records_ = list.records();
    run_.awk = awk_for(list.first_bytes());
    run_.decompressor = std::string(decompressor(list.file().format()));
    nan_sources_ = {list.empty_values(), list.first_empty_value_line(), list.written_nan_values()};
    const ContactListReader::ExtraNumbers extra = list.extra_numbers();
    warn(extra_numbers_warning(run_, extra.lines, extra.first_line, extra.first_count, extra.index_column));
    unrepresentable_ = list.unrepresentable();
    imprecise_ = list.imprecise();
    return tally;
  }

  // --columns: the header and the comment lines skipped, said on standard error (not warnings).
  void note_skipped_lines(const ContactListReader& list) const;
  // --columns: the lines skipped for an empty I or J field, as a warning ("" for none).
  std::string empty_index_warning(const ContactListReader& list) const;

  ToolFrame frame_;
  std::int32_t nres_ = 0;
  ListRun run_;
  std::unique_ptr<CoolerFile> cooler_;  // when the input is a cooler
  BinRange bins_;                       // the cooler's region
  std::int64_t cooler_bin_size_ = 0;    // its bins' size, 0 when they have none
  std::int64_t cooler_first_bp_ = 0;    // the start of its first bin
  std::vector<bool> masked_beads_;      // with --balance
  bool warned_ = false;
  std::int64_t records_ = 0;
  std::int64_t unrepresentable_ = 0;
  std::int64_t imprecise_ = 0;
  NanSources nan_sources_;
};

}  // namespace bead
