// Skewmap: the directional bias profile of a contact list, one line per bead to "Skewmap.dat".
//
// For every bead j, the contacts with the ten beads after it (forward window) are compared with
// the contacts with the ten beads before it (backward window): s(j) = log2(forward / backward),
// formed as ln(ratio) x 1.44269502 in binary32.  Beads with an empty or all-zero window get no line.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "common/contacts/contact_list.h"
#include "common/tool/frame.h"
#include "common/output/freeform_write.h"

namespace {

// A bead whose profile value still holds this has no bias value.
constexpr float kUnset = 1.0e10f;
// 1 / ln 2 as a binary32 value (bit pattern 0x3FB8AA3B).
constexpr float kLog2E = 1.44269502f;
// Beads on either side of j that its windows hold.
constexpr int kWindow = 10;
// Elements of a row within kWindow places of the diagonal.
constexpr int kBand = 2 * kWindow + 1;
// Skipped indices this many times Nres and beyond look like positions in base pairs.
constexpr std::int64_t kBasePairFactor = 100;

// The records that reach the band: both indices 1 to Nres (the others are counted, with the
// range of their indices) and at most kWindow apart (an element farther from the diagonal is never
// read, so it is not kept).  The NaN values counted are those that reach an element the windows
// read (off the diagonal).
struct BandMap {
  struct Item {
    std::int32_t a, b;  // the beads, counted from 0
    float value;
  };
  struct Tally {
    std::int64_t out_of_range = 0;
    std::int64_t nan_values = 0;
    std::int64_t lowest = 0, highest = 0;  // of the indices of the records skipped
    void add(const Tally& t) {
      if (t.out_of_range > 0) {
        lowest = out_of_range > 0 ? std::min(lowest, t.lowest) : t.lowest;
        highest = out_of_range > 0 ? std::max(highest, t.highest) : t.highest;
      }
      out_of_range += t.out_of_range;
      nan_values += t.nan_values;
    }
  };

  std::int32_t Nres;

  bool operator()(const bead::ContactRecord& r, Item& item, Tally& tally) const {
    if (r.first < 1 || r.first > Nres || r.second < 1 || r.second > Nres) [[unlikely]] {
      if (tally.out_of_range == 0) tally.lowest = tally.highest = r.first;
      tally.lowest = std::min({tally.lowest, std::int64_t{r.first}, std::int64_t{r.second}});
      tally.highest = std::max({tally.highest, std::int64_t{r.first}, std::int64_t{r.second}});
      ++tally.out_of_range;
      return false;
    }
    const std::int32_t a = r.first - 1;
    const std::int32_t b = r.second - 1;
    if (a - b > kWindow || b - a > kWindow) return false;
    tally.nan_values += (r.value != r.value) & (a != b);
    item = {a, b, r.value};
    return true;
  }
};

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
};

}  // namespace

int main(int argc, char** argv) {
  bead::ToolFrame frame(kInfo, argc, argv);
  frame.check_argument_count(2);
  const std::string ContactPfile = frame.file_name(1);
  const std::int32_t Nres = frame.read_nres(2);
  const std::int64_t n = Nres;

  bead::FloatArray s = frame.obtain_array(Nres, "the bias profile");
  // The windows only ever read the matrix within kWindow places of the diagonal, so only that
  // band is kept (Nres x kBand values, all zero): row a's elements f(a, a - kWindow) ...
  // f(a, a + kWindow) side by side, 84 bytes per bead whatever the list holds.  (Below kBand
  // beads a row of the band is wider than a row of the matrix; its places beyond the chain's ends
  // are never read.)
  bead::FloatArray f = frame.obtain_matrix(Nres, kBand, "the contact matrix's band");
  float* const band = f.data();
  // f(a, b) for |a - b| <= kWindow, beads counted from 0.
  const auto at = [band](std::int64_t a, std::int64_t b) -> float& { return band[a * kBand + (b - a + kWindow)]; };

  // f(a, b) and f(b, a) get the value; a later record for the same pair replaces it.
  bead::ContactListReader list(frame, ContactPfile);
  const BandMap::Tally counted = list.for_each(BandMap{Nres}, [&](const BandMap::Item& r) {
    at(r.a, r.b) = r.value;
    at(r.b, r.a) = r.value;
  });
  const std::int64_t out_of_range = counted.out_of_range;
  const std::int64_t nan_values = counted.nan_values;
  const std::int64_t lowest = counted.lowest, highest = counted.highest;
  list.close();

  std::string why = "an index outside 1 to " + std::to_string(Nres);
  std::string advice;
  if (out_of_range > 0) {
    why += "; their indices run from " + std::to_string(lowest) + " to " + std::to_string(highest);
    if (Nres >= 1 && highest > kBasePairFactor * n) {
      advice = "they look like positions in base pairs rather than bead numbers: divide them by the bin size";
    } else if (lowest == 0) {
      advice = "the list looks counted from 0: shift it, e.g. " +
               bead::pipe_into_tool(frame, "awk '{print $1+1, $2+1, $3}'", ContactPfile);
    }
  }
  bead::warn_skipped(frame, ContactPfile, out_of_range + list.unrepresentable(), why, advice);
  bead::warn_nan_values(frame, ContactPfile, nan_values, "the windows that hold it", "the windows that hold them");
  // Only a matrix that large can hold such an index; below it, the record was skipped above.
  if (Nres >= bead::ContactListReader::kExactIndexLimit) {
    bead::warn_imprecise(frame, ContactPfile, list.imprecise());
  }

  for (std::int64_t j = 1; j <= n; ++j) s(j) = kUnset;
  for (std::int64_t j = 1; j <= n; ++j) {
    float forward = 0.0f;
    for (std::int64_t k = 1; k <= kWindow; ++k) {
      const std::int64_t i = j + k;
      if (i >= 1 && i <= n) forward = forward + at(j - 1, i - 1);
    }
    float backward = 0.0f;
    for (std::int64_t k = -kWindow; k <= -1; ++k) {  // farthest bead first
      const std::int64_t i = j + k;
      if (i >= 1 && i <= n) backward = backward + at(j - 1, i - 1);
    }
    // A NaN sum counts as not equal to zero.
    if (backward != 0.0f && forward != 0.0f) s(j) = kLog2E * std::log(forward / backward);
  }

  bead::OutputFile out = frame.open_output(frame.output_name("Skewmap.dat"));
  bead::FreeFormWriter writer(&out);
  for (std::int64_t j = 1; j <= n; ++j) {
    if (s(j) != kUnset) {  // a NaN counts as not equal
      writer.integer(static_cast<std::int32_t>(j)).real(s(j));
      writer.end_record();
      if (writer.failed()) break;
    }
  }
  frame.check(writer.flush());
  frame.check(out.close());
  s.release();
  f.release();
  return static_cast<int>(bead::ExitStatus::kOk);
}
