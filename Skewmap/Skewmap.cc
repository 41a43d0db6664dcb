// Skewmap: the directional bias profile of a contact list, one line per bead to "Skewmap.dat".
//
// For every bead j, the contacts with the ten beads after it (forward window) are compared with
// the contacts with the ten beads before it (backward window): s(j) = log2(forward / backward),
// formed as ln(ratio) x 1.44269502 in binary32.  Beads with an empty or all-zero window get no line.
#include <cmath>
#include <cstdint>
#include <string>

#include "common/contact_list.h"
#include "common/frame.h"
#include "common/freeform_write.h"

namespace {

// A bead whose profile value still holds this has no bias value.
constexpr float kUnset = 1.0e10f;
// 1 / ln 2 as a binary32 value (bit pattern 0x3FB8AA3B).
constexpr float kLog2E = 1.44269502f;
// Beads on either side of j that its windows hold.
constexpr int kWindow = 10;

}  // namespace

int main(int argc, char** argv) {
  bead::ToolFrame frame("Skewmap", argc, argv);
  frame.check_argument_count(2);
  const std::string ContactPfile = frame.file_name(1);
  const std::int32_t Nres = frame.read_nres(2);
  const std::int64_t n = Nres;

  bead::FloatArray s = frame.obtain_array(Nres, "the bias profile");
  bead::FloatArray f = frame.obtain_matrix(Nres, Nres, "the contact matrix");  // all zero
  float* const m = f.data();

  // f(a, b) and f(b, a) get the value; a later record for the same pair replaces it.
  std::int64_t out_of_range = 0;
  const std::int64_t unrepresentable = bead::read_contact_list(frame, ContactPfile, [&](const bead::ContactRecord& r) {
    if (r.first < 1 || r.first > Nres || r.second < 1 || r.second > Nres) {
      ++out_of_range;
      return;
    }
    const std::int64_t a = r.first - 1;
    const std::int64_t b = r.second - 1;
    // Only elements within kWindow of the diagonal are ever read; one farther out would only cost
    // a page of memory, so it is not stored.
    if (a - b > kWindow || b - a > kWindow) return;
    m[a * n + b] = r.value;
    m[b * n + a] = r.value;
  });
  bead::warn_skipped(frame, ContactPfile, out_of_range + unrepresentable, "an index outside 1 to " + std::to_string(Nres));

  for (std::int64_t j = 1; j <= n; ++j) s(j) = kUnset;
  for (std::int64_t j = 1; j <= n; ++j) {
    const float* row = m + (j - 1) * n - 1;  // row[i] is f(j, i)
    float forward = 0.0f;
    for (std::int64_t k = 1; k <= kWindow; ++k) {
      const std::int64_t i = j + k;
      if (i >= 1 && i <= n) forward = forward + row[i];
    }
    float backward = 0.0f;
    for (std::int64_t k = -kWindow; k <= -1; ++k) {  // farthest bead first
      const std::int64_t i = j + k;
      if (i >= 1 && i <= n) backward = backward + row[i];
    }
    // A NaN sum counts as not equal to zero.
    if (backward != 0.0f && forward != 0.0f) s(j) = kLog2E * std::log(forward / backward);
  }

  bead::OutputFile out = frame.open_output("Skewmap.dat");
  bead::FreeFormWriter writer(&out);
  for (std::int64_t j = 1; j <= n; ++j) {
    if (s(j) != kUnset) {  // a NaN counts as not equal
      writer.integer(static_cast<std::int32_t>(j)).real(s(j));
      writer.end_record();
    }
  }
  writer.flush();
  out.close();
  s.release();
  f.release();
  return static_cast<int>(bead::ExitStatus::kOk);
}
