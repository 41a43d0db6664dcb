// Falloff: the separation contact profile of a contact list, one line per separation to
// "Falloff.dat".
//
// Records are gathered by separation d = second - first: cp(d) sums their values, ncp(d) counts
// them.  Line 1 is always (x(1), 1.0); line j >= 2 is (x(j), cp(j) / ncp(j)), where
// x(j) = j x 100000 / 1000000 in binary32 (separation x 0.1).  A separation no record reached
// prints NaN.
#include <algorithm>
#include <cstdint>
#include <string>

#include "common/contacts/contact_list.h"
#include "common/tool/frame.h"
#include "common/output/freeform_write.h"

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

// Skipped separations this many times Nres and beyond look like distances in base pairs.
constexpr std::int64_t kBasePairFactor = 100;
// A count at this binary32 value no longer grows by 1.0.
constexpr float kCountLimit = 16777216.0f;

// The records by separation d = second - first: only positive separations are gathered.  One
// above Nres has no place and is counted, and so is a negative one; a NaN value makes its
// separation's mean NaN (separation 1 is never written).
struct SeparationMap {
  struct Item {
    std::int32_t separation;
    float value;
  };
  struct Tally {
    std::int64_t out_of_range = 0;
    std::int64_t widest = 0;  // the largest separation skipped
    std::int64_t negative = 0;
    std::int64_t nan_values = 0;
    void add(const Tally& t) {
      out_of_range += t.out_of_range;
      widest = std::max(widest, t.widest);
      negative += t.negative;
      nan_values += t.nan_values;
    }
  };

  std::int32_t Nres;

  // Two lanes, each of every other run of 16 separations: 16 values of cp and of ncp fill a cache
  // line (the arrays start on a page).
  static constexpr int kLanes = 2;
  int lane(const Item& item) const { return ((item.separation - 1) >> 4) & 1; }

  bool operator()(const bead::ContactRecord& r, Item& item, Tally& tally) const {
    const std::int64_t d = std::int64_t{r.second} - r.first;
    if (d <= 0) {
      tally.negative += d < 0;
      return false;
    }
    if (d > Nres) {
      ++tally.out_of_range;
      tally.widest = std::max(tally.widest, d);
      return false;
    }
    if (r.value != r.value) [[unlikely]] tally.nan_values += d >= 2;
    item = {static_cast<std::int32_t>(d), r.value};
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  bead::ToolFrame frame(kInfo, argc, argv);
  frame.check_argument_count(2);
  const std::string ContactPfile = frame.file_name(1);
  const std::int32_t Nres = frame.read_nres(2);

  bead::FloatArray cp = frame.obtain_array(Nres, "the separation sums");   // all zero
  bead::FloatArray ncp = frame.obtain_array(Nres, "the separation counts");  // all zero

  bead::ContactListReader list(frame, ContactPfile);
  const SeparationMap::Tally counted = list.for_each(SeparationMap{Nres}, [&](const SeparationMap::Item& r) {
    cp(r.separation) = cp(r.separation) + r.value;
    ncp(r.separation) = ncp(r.separation) + 1.0f;
  });
  list.close();
  const std::int64_t out_of_range = counted.out_of_range;
  const std::int64_t widest = counted.widest;
  const std::int64_t negative = counted.negative;
  const std::int64_t nan_values = counted.nan_values;

  std::string why = "a separation above " + std::to_string(Nres);
  std::string advice;
  if (out_of_range > 0) {
    why += "; the largest is " + std::to_string(widest);
    if (Nres >= 1 && widest > kBasePairFactor * std::int64_t{Nres}) {
      advice = "the indices look like positions in base pairs rather than bead numbers: divide them by the bin size";
    }
  }
  bead::warn_skipped(frame, ContactPfile, out_of_range + list.unrepresentable(), why, advice);
  // No record with a positive separation: none skipped above Nres, none gathered.
  bool lower_triangle = negative > 0 && out_of_range == 0;
  for (std::int64_t j = 1; j <= Nres && lower_triangle; ++j) lower_triangle = ncp(j) == 0.0f;
  bead::warn_skipped(frame, ContactPfile, negative, "a negative separation: only pairs with j > i are gathered",
                     lower_triangle ? "the list looks like a lower triangle: swap its columns, e.g. " +
                                          bead::pipe_into_tool(frame, "awk '{print $2, $1, $3}'", ContactPfile)
                                    : std::string());
  bead::warn_nan_values(frame, ContactPfile, nan_values, "the mean of its separation", "the means of their separations");
  bead::warn_imprecise(frame, ContactPfile, list.imprecise());
  // A binary32 count stops growing at 2^24: 2^24 + 1 rounds back to it.
  std::int64_t saturated = 0, first_saturated = 0;
  for (std::int64_t j = 2; j <= Nres; ++j) {
    if (ncp(j) >= kCountLimit) {
      if (saturated++ == 0) first_saturated = j;
    }
  }
  if (saturated > 0) {
    const std::string limit = std::to_string(static_cast<std::int64_t>(kCountLimit)) + " (2^24) records or more";
    const std::string more = std::to_string(saturated - 1);
    frame.warn(ContactPfile + ": separation " + std::to_string(first_saturated) +
               (saturated == 1
                    ? " gathers " + limit + ", where its single-precision count stops growing: its mean is off"
                    : " and " + more + " more gather " + limit +
                          " each, where a single-precision count stops growing: their means are off"));
  }

  bead::OutputFile out = frame.open_output(frame.output_name("Falloff.dat"));
  bead::FreeFormWriter writer(&out);
  writer.real(scaled_separation(1)).real(1.0f);
  writer.end_record();
  for (std::int64_t j = 2; j <= Nres; ++j) {
    writer.real(scaled_separation(j)).real(cp(j) / ncp(j));
    writer.end_record();
    if (writer.failed()) break;
  }
  frame.check(writer.flush());
  frame.check(out.close());
  cp.release();
  ncp.release();
  return static_cast<int>(bead::ExitStatus::kOk);
}
