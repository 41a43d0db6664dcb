// Falloff: the separation contact profile of a contact list, one line per separation to
// "Falloff.dat".
//
// Records are gathered by separation d = second - first: cp(d) sums their values, ncp(d) counts
// them.  Line 1 is always (x(1), 1.0); line j >= 2 is (x(j), cp(j) / ncp(j)), where
// x(j) = j x 100000 / 1000000 in binary32 (separation x 0.1).  A separation no record reached
// prints NaN.
#include <cstdint>
#include <string>

#include "common/contact_list.h"
#include "common/frame.h"
#include "common/freeform_write.h"

namespace {

// x(j): j x 100000.0, rounded to binary32, then / 1000000.0, rounded again.
float scaled_separation(std::int64_t j) { return static_cast<float>(j) * 100000.0f / 1000000.0f; }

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
};

}  // namespace

int main(int argc, char** argv) {
  bead::ToolFrame frame(kInfo, argc, argv);
  frame.check_argument_count(2);
  const std::string ContactPfile = frame.file_name(1);
  const std::int32_t Nres = frame.read_nres(2);

  bead::FloatArray cp = frame.obtain_array(Nres, "the separation sums");   // all zero
  bead::FloatArray ncp = frame.obtain_array(Nres, "the separation counts");  // all zero

  // Only positive separations are gathered; one above Nres has no place and is counted.
  std::int64_t out_of_range = 0;
  const std::int64_t unrepresentable = bead::read_contact_list(frame, ContactPfile, [&](const bead::ContactRecord& r) {
    const std::int64_t d = std::int64_t{r.second} - r.first;
    if (d <= 0) return;
    if (d > Nres) {
      ++out_of_range;
      return;
    }
    cp(d) = cp(d) + r.value;
    ncp(d) = ncp(d) + 1.0f;
  });
  bead::warn_skipped(frame, ContactPfile, out_of_range + unrepresentable, "a separation above " + std::to_string(Nres));

  bead::OutputFile out = frame.open_output(frame.output_name("Falloff.dat"));
  bead::FreeFormWriter writer(&out);
  writer.real(scaled_separation(1)).real(1.0f);
  writer.end_record();
  for (std::int64_t j = 2; j <= Nres; ++j) {
    writer.real(scaled_separation(j)).real(cp(j) / ncp(j));
    writer.end_record();
  }
  writer.flush();
  out.close();
  cp.release();
  ncp.release();
  return static_cast<int>(bead::ExitStatus::kOk);
}
