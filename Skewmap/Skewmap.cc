// Skewmap: the directional bias profile of a contact list, one line per bead to "Skewmap.dat".
//
// The list is read into the band of the contact matrix (bias_band.h), the profile formed from the
// band's windows, and every bead with a bias value gets a line "bead value".
#include <cstdint>

#include "Skewmap/bias_band.h"
#include "common/tool/contact_tool.h"

namespace {

namespace skewmap = bead::skewmap;

constexpr bead::ToolInfo kInfo = {
    .name = "Skewmap",
    .arguments = "ContactPfile Nres",
    .summary = "The directional bias profile of a chain of Nres beads: for every bead, log2 of\n"
               "its contacts with the ten beads after it over those with the ten before it.\n",
    .input = "  ContactPfile  the contact list, lines \"i j value\"; - for standard input\n"
             "  Nres          the number of beads, a whole number\n",
    .output = "  Skewmap.dat: a line \"bead value\" for each bead whose windows hold contacts\n",
    .fixed_output = "Skewmap.dat",
    .threads = "read the list with N threads (1 to 1024)",
    .example = "Skewmap examples/contacts.txt 300 -o bias.dat",
    .options = bead::kListOptions | bead::kWindowOption,
};

}  // namespace

int main(int argc, char** argv) {
  bead::ContactTool tool(kInfo, argc, argv);
  const std::int32_t Nres = tool.nres();
  const int window = tool.options().window > 0 ? tool.options().window : skewmap::kWindow;
  bead::FloatArray s = tool.frame().obtain_array(Nres, "the bias profile");
  bead::FloatArray f = tool.frame().obtain_matrix(Nres, skewmap::band_width(window), "the contact matrix's band");
  skewmap::Band band(f.data(), window);

  const skewmap::BandMap::Tally counted = tool.read_list(skewmap::BandMap{Nres, window},
                                                         [&](const skewmap::BandMap::Item& r) { band.put(r); });
  tool.warn(bead::index_range_warning(tool.run(), Nres, counted.out_of_range, counted.lowest, counted.highest,
                                      tool.unrepresentable()));
  tool.warn(bead::nan_values_warning(tool.run(), counted.nan_values, "the windows that hold it",
                                     "the windows that hold them", tool.nan_sources()));
  // Only a matrix that large can hold such an index; below it, the record was skipped above.
  if (Nres >= bead::ContactListReader::kExactIndexLimit) tool.warn(bead::imprecise_warning(tool.run(), tool.imprecise()));

  skewmap::bias_profile(band, Nres, s.data());
  tool.write_output("Skewmap.dat", [&](bead::FreeFormWriter& writer) {
    for (std::int64_t j = 1; j <= Nres; ++j) {
      if (s(j) != skewmap::kUnset) {  // a NaN counts as not equal
        writer.integer(static_cast<std::int32_t>(j)).real(s(j));
        writer.end_record();
        if (writer.failed()) break;  // the output is lost: stop at the failed block
      }
    }
  });
  // The table: every bead, its start in base pairs when the bin size is known (on the chromosome,
  // for a cooler's region), its window sums,
  // and its line's value (empty where Skewmap.dat has no line).
  const std::int64_t bin_size = tool.bin_size();
  tool.write_table([&](bead::TableWriter& table) {
    table.text("bead");
    if (bin_size > 0) table.text("start_bp");
    table.text("forward").text("backward").text("log2_ratio").end_row();
    for (std::int64_t j = 1; j <= Nres && !table.failed(); ++j) {
      const skewmap::WindowSums sums = skewmap::window_sums(band, Nres, j);
      table.integer(j);
      if (bin_size > 0) table.integer(tool.first_bp() + (j - 1) * bin_size);
      table.real(sums.forward).real(sums.backward);
      if (s(j) != skewmap::kUnset) {
        table.real(s(j));
      } else {
        table.empty();
      }
      table.end_row();
    }
  });
  return static_cast<int>(bead::ExitStatus::kOk);
}
