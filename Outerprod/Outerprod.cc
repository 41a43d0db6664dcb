// Outerprod: the outer product of a value list with itself, as raw binary32 to "fdata.bin".
//
// The n values of the list go to f; the file then holds f(j) x f(k) for j = 1..n (rows) and
// k = 1..n, 4 bytes each, least significant byte first, with no header: 4 x n x n bytes.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "common/tool/frame.h"
#include "common/parse/freeform_read.h"
#include "common/contacts/unreadable.h"

static_assert(std::endian::native == std::endian::little, "fdata.bin is little-endian binary32");

namespace {

// Products are laid out in a block of this many values and written with one call.
constexpr std::size_t kBlockValues = std::size_t{1} << 18;  // 1 MiB

constexpr bead::ToolInfo kInfo = {
    .name = "Outerprod",
    .arguments = "valuelist",
    .summary = "The outer product of a list of n values with itself: all n x n products.\n",
    .input = "  valuelist  a list of numbers, the first of each line; - for standard input\n"
             "             (further arguments are ignored)\n",
    .output = "  fdata.bin: the products f(j) x f(k), row by row, as raw little-endian\n"
              "  binary32 values, 4 x n x n bytes with no header\n",
    .fixed_output = "fdata.bin",
    .threads = "accepted (1 to 1024) and ignored: one thread writes",
    .example = "Outerprod examples/values.txt -o matrix.bin",
};

}  // namespace

int main(int argc, char** argv) {
  bead::ToolFrame frame(kInfo, argc, argv);
  frame.require_argument();
  const std::string name = frame.file_name(1);
  bead::InputFile list = frame.open_input(name);

  // One pass into a growing array: the same values as counting, rewinding and filling, and it
  // works on a pipe.  The holder keeps its value between statements, so a null value repeats the
  // value before it.
  bead::FreeFormReader reader = bead::FreeFormReader::from_source(list.source());
  bead::FloatArray f;
  std::int64_t n = 0;
  float holder = 0.0f;
  bead::ReadStatus status;
  while ((status = reader.read_reals({&holder, 1})) == bead::ReadStatus::kOk) {
    frame.grow_array(f, n + 1, "the value list");
    f(++n) = holder;
  }
  list.check(reader);
  if (status == bead::ReadStatus::kError) {
    bool cut = false;
    const std::string text = reader.current_line(cut);  // reads on to the line's end, if need be
    frame.warn(name + ":" + std::to_string(reader.line()) + ": unreadable value; the rest of the list is ignored (" +
               std::to_string(n) + (n == 1 ? " value read)" : " values read)") +
               bead::describe_unreadable(
                   {text, cut, reader.line(), n, reader.first_bytes(), name, frame.tool() + " -"}));
  }
  list.close();

  bead::OutputFile out = frame.open_output(frame.output_name("fdata.bin"));
  // n x n values in all; a block never needs more than that (n below 1024 keeps n x n small).
  const std::size_t block_values = n >= 1024 ? kBlockValues : static_cast<std::size_t>(std::max<std::int64_t>(n * n, 1));
  std::vector<float> block(std::min(block_values, kBlockValues));
  const float* const values = f.data();
  const std::size_t un = static_cast<std::size_t>(n);
  std::size_t used = 0;
  for (std::size_t j = 0; j < un; ++j) {
    const float fj = values[j];
    for (std::size_t k = 0; k < un;) {
      const std::size_t take = std::min(un - k, block.size() - used);
      float* dst = block.data() + used;
      const float* src = values + k;
      for (std::size_t t = 0; t < take; ++t) dst[t] = fj * src[t];
      used += take;
      k += take;
      if (used == block.size()) {
        frame.check(out.write(block.data(), used * sizeof(float)));
        used = 0;
      }
    }
  }
  if (used > 0) frame.check(out.write(block.data(), used * sizeof(float)));
  frame.check(out.close());
  f.release();
  return static_cast<int>(bead::ExitStatus::kOk);
}
