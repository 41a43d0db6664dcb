// Outerprod: the outer product of a value list with itself, as raw binary32 to "fdata.bin".
//
// The n values of the list (or of a cooler's bins column over its region: --column, --region) go
// to f; the file then holds f(j) x f(k) for j = 1..n (rows) and
// k = 1..n, 4 bytes each, least significant byte first, with no header: 4 x n x n bytes
// (product_blocks.h).
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Outerprod/product_blocks.h"
#include "common/contacts/unreadable.h"
#include "common/input/cooler_file.h"
#include "common/parse/freeform_read.h"
#include "common/tool/frame.h"
#include "common/tool/list_warnings.h"

static_assert(std::endian::native == std::endian::little, "fdata.bin is little-endian binary32");

namespace {

namespace outerprod = bead::outerprod;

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

// Reads the values of the list into f, one pass into a growing array: the same values as
// counting, rewinding and filling, and it works on a pipe.  The holder keeps its value between
// statements, so a null value repeats the value before it.  A failed read ends the run; an
// unreadable value ends the list, with a warning, once the rest of a compressed stream is found
// sound.  Returns the number of values.
std::int64_t read_values(const bead::ToolFrame& frame, bead::InputFile& list, bead::FloatArray& f) {
  bead::FreeFormReader reader = bead::FreeFormReader::from_source(list.source());
  std::int64_t n = 0;
  float holder = 0.0f;
  bead::ReadStatus status;
  while ((status = reader.read_reals({&holder, 1})) == bead::ReadStatus::kOk) {
    frame.grow_array(f, n + 1, "the value list");
    f(++n) = holder;
  }
  const bead::ListRun run = bead::ListRun::value_tool(frame.tool(), list.name());
  if (reader.failed()) {
    const bead::Status failed = list.failure_of(reader.failure() + bead::decoding_advice(run, list.decoding_filter()));
    list.close();  // joins a decoder thread before the run ends
    frame.check(failed);
  }
  if (status == bead::ReadStatus::kError) {
    // The rest of a compressed stream is checked before the list counts as read.
    bead::ListEnd end = bead::list_end(reader, status, n);
    end.decompressor = bead::decompressor(list.format());
    const bead::Status rest = list.check_to_end();
    if (!rest) {
      const bead::Status failed = bead::Status::failure(rest.message() + bead::decoding_advice(run, list.decoding_filter()));
      list.close();
      frame.check(failed);
    }
    frame.warn(bead::unreadable_value_warning(run, end));
  }
  list.close();
  return n;
}

// Reads the values of a cooler's bins column (--column, weight by default) over its region into
// f, each rounded once to binary32 (a masked bin's NaN stays NaN); any failure ends the run.
std::int64_t read_cooler_column(const bead::ToolFrame& frame, const std::string& name, bead::FloatArray& f) {
  const bead::CoolerOptions& options = frame.cooler_options();
  if (options.balance) frame.check(bead::Status::failure("--balance is for the contact tools; Outerprod takes --column NAME"));
  bead::CoolerFile cooler;
  frame.check(cooler.open(name));
  bead::GenomicRegion region;
  const bool given = !options.region.empty() && bead::parse_region(options.region, region);
  bead::BinRange bins;
  frame.check(cooler.select(given ? &region : nullptr, bins));
  std::vector<double> values;
  bool divisive = false;
  frame.check(cooler.bin_column(options.column.empty() ? "weight" : options.column, bins, values, divisive));
  const std::int64_t n = static_cast<std::int64_t>(values.size());
  frame.grow_array(f, n, "the value list");
  for (std::int64_t j = 1; j <= n; ++j) f(j) = static_cast<float>(values[static_cast<std::size_t>(j - 1)]);
  return n;
}

// The output: the n x n products, a block at a time.
void write_products(const bead::ToolFrame& frame, const bead::FloatArray& f, std::int64_t n) {
  bead::OutputFile out = frame.open_output(frame.output_name("fdata.bin"));
  std::vector<float> block(outerprod::block_values(n));
  outerprod::product_blocks(std::span<const float>(f.data(), static_cast<std::size_t>(n)), block,
                            [&](const float* products, std::size_t count) { frame.check(out.write(products, count * sizeof(float))); });
  frame.check(out.close());
}

}  // namespace

int main(int argc, char** argv) {
  bead::ToolFrame frame(kInfo, argc, argv);
  frame.require_argument();
  bead::FloatArray f;
  std::int64_t n = 0;
  if (bead::names_hdf5_file(frame.file_name(1))) {
    n = read_cooler_column(frame, frame.file_name(1), f);
  } else {
    if (frame.cooler_options().any()) {
      frame.check(bead::Status::failure("--region and --column read a cooler (.cool, .mcool::GROUP); " +
                                        frame.file_name(1) + " is not one"));
    }
    bead::InputFile list = frame.open_input(frame.file_name(1));
    n = read_values(frame, list, f);
  }
  write_products(frame, f, n);
  return static_cast<int>(bead::ExitStatus::kOk);
}
