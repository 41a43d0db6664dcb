// Falloff: the separation contact profile of a contact list, one line per separation to
// "Falloff.dat".
//
// The list's records are gathered by separation (separation_sums.h), and line j is the scaled
// separation x(j) with the mean of separation j (1.0 on line 1).
#include <cstdint>
#include <vector>

#include "Falloff/separation_sums.h"
#include "common/tool/contact_tool.h"

namespace {

namespace falloff = bead::falloff;

constexpr bead::ToolInfo kInfo = {
    .name = "Falloff",
    .arguments = "ContactPfile Nres",
    .summary = "The separation profile of a chain of Nres beads: for every separation j - i,\n"
               "the mean contact value of the listed pairs (i, j) at that separation.\n",
    .input = "  ContactPfile  the contact list, lines \"i j value\"; - for standard input\n"
             "  Nres          the number of beads, a whole number\n",
    .output = "  Falloff.dat: a line \"0.1 x separation, mean\" for each separation 1 to Nres\n",
    .fixed_output = "Falloff.dat",
    .threads = "read the list with N threads (1 to 1024)",
    .example = "Falloff examples/contacts.txt 300 -o falloff.dat",
    .options = bead::kListOptions,
};

}  // namespace

int main(int argc, char** argv) {
  bead::ContactTool tool(kInfo, argc, argv);
  const std::int32_t Nres = tool.nres();
  bead::FloatArray cp = tool.frame().obtain_array(Nres, "the separation sums");    // all zero
  bead::FloatArray ncp = tool.frame().obtain_array(Nres, "the separation counts");  // all zero
  falloff::SeparationSums sums(cp.data(), ncp.data(), Nres);

  const falloff::SeparationMap::Tally counted =
      tool.read_list(falloff::SeparationMap{Nres}, [&](const falloff::SeparationMap::Item& r) { sums.add(r); });
  tool.warn(bead::separation_range_warning(tool.run(), Nres, counted.out_of_range, counted.widest,
                                           tool.unrepresentable()));
  // No record with a positive separation: none skipped above Nres, none gathered.
  const bool lower_triangle = counted.negative > 0 && counted.out_of_range == 0 && sums.none_gathered();
  tool.warn(bead::negative_separation_warning(tool.run(), counted.negative, lower_triangle));
  tool.warn(bead::nan_values_warning(tool.run(), counted.nan_values, "the mean of its separation",
                                     "the means of their separations", tool.nan_sources()));
  tool.warn(bead::imprecise_warning(tool.run(), tool.imprecise()));
  const falloff::SeparationSums::Saturation saturated = sums.saturated();
  tool.warn(bead::saturated_counts_warning(tool.run(), saturated.count, saturated.first));

  tool.write_output("Falloff.dat", [&](bead::FreeFormWriter& writer) {
    writer.real(falloff::scaled_separation(1)).real(1.0f);  // line 1 always, whatever Nres
    writer.end_record();
    for (std::int64_t j = 2; j <= Nres; ++j) {
      writer.real(falloff::scaled_separation(j)).real(sums.mean(j));
      writer.end_record();
      if (writer.failed()) break;  // the output is lost: stop at the failed block
    }
  });
  // The table: every separation, its distance in base pairs when the bin size is known, the pairs
  // listed and possible, the sum, and the mean over each (separation 1's real mean).
  // A balanced cooler's possible pairs leave out those of its masked bins.
  const std::int64_t bin_size = tool.bin_size();
  tool.write_table([&](bead::TableWriter& table) {
    const std::vector<std::int64_t> pairs = falloff::possible_pairs(Nres, tool.masked_beads());
    table.text("separation");
    if (bin_size > 0) table.text("distance_bp");
    table.text("pairs_listed").text("pairs_possible").text("sum").text("mean_listed").text("mean_possible").end_row();
    for (std::int64_t d = 1; d <= Nres && !table.failed(); ++d) {
      const std::int64_t possible = pairs[static_cast<std::size_t>(d - 1)];
      table.integer(d);
      if (bin_size > 0) table.integer(d * bin_size);
      table.real(sums.count(d)).integer(possible).real(sums.sum(d)).real(sums.mean(d));
      table.real(sums.sum(d) / static_cast<float>(possible)).end_row();
    }
  });
  return static_cast<int>(bead::ExitStatus::kOk);
}
