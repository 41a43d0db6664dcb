// A cooler matrix file (.cool, or one resolution of an .mcool): its chromosomes, its bins, the
// region a run reads, the range of pixels that region's rows hold, and the bins table's columns.
//
// A cooler is an HDF5 group holding
//   chroms/name, chroms/length                      one element per chromosome
//   bins/chrom, bins/start, bins/end [, bins/weight] one element per bin, chromosome by chromosome
//   pixels/bin1_id, pixels/bin2_id, pixels/count   the upper triangle, sorted by bin1 then bin2
//   indexes/chrom_offset (chromosomes + 1)          the first bin of each chromosome
//   indexes/bin1_offset (bins + 1)                  the first pixel of each row
// named "FILE" (the root group) or "FILE::GROUP" ("sample.mcool::resolutions/10000", a leading
// '/' or not).  Every check fails with a message naming the file and group:
//   "x.mcool"           -> "x.mcool: a multi-resolution cooler; name one of its resolutions:
//                           x.mcool::resolutions/1000, x.mcool::resolutions/10000"
//   "x.h5"              -> "x.h5: an HDF5 file, but not a cooler (no chroms, bins, pixels or indexes)"
//   a missing dataset   -> "x.cool: not a complete cooler: no dataset pixels/count"
//   columns of unequal length -> "x.cool: pixels/bin2_id holds 9 elements, pixels/bin1_id 10"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/status.h"
#include "common/input/hdf5_file.h"

namespace bead {

// The file and the group of a cooler's name: "a.mcool::/resolutions/10" -> {"a.mcool",
// "resolutions/10"}; "a.cool" -> {"a.cool", ""}.
struct CoolerName {
  std::string file;
  std::string group;
};
CoolerName split_cooler_name(std::string_view name);

// True when the file part of name (split_cooler_name) is a file whose first bytes are HDF5's
// signature.
bool names_hdf5_file(const std::string& name);

// A region of --region: a chromosome, or base pairs [start, end) of one.
//   "chr2" -> {"chr2", whole}    "chr2:1,000,000-2_000_000" -> {"chr2", 1000000, 2000000}
struct GenomicRegion {
  std::string chrom;
  bool whole = true;
  std::int64_t start = 0;
  std::int64_t end = 0;
};
// Reads text as a region: false for "", ":1-2", "chr1:", "chr1:5", "chr1:a-9", "chr1:-5-9" and
// numbers of more than 18 digits.  An empty or inverted interval ("chr1:9-9", "chr1:9-5") reads;
// the cooler refuses it, naming the chromosome.
bool parse_region(std::string_view text, GenomicRegion& out);

// Bins [first, end) of the bins table.
struct BinRange {
  std::int64_t first = 0;
  std::int64_t end = 0;
  std::int64_t count() const { return end - first; }
};

class CoolerFile {
 public:
  // Opens the cooler `name` and checks its layout (above): ok, or the failure naming it.
  Status open(const std::string& name);

  // The name as given ("a.mcool::resolutions/10"), for messages.
  const std::string& name() const { return name_; }
  const std::vector<std::string>& chrom_names() const { return chrom_names_; }
  std::int64_t bin_count() const { return bins_; }
  std::uint64_t pixel_count() const { return bin1_.length(); }

  // The bins of the region (nullptr: none given; then the cooler must hold one chromosome):
  //   "chr2" -> chr2's bins;  "chr2:150-450" of 100-bp bins -> chr2's bins 2 to 5 (1 to 4 from 0)
  // A chromosome the cooler does not hold, an empty or inverted interval, an interval beyond the
  // chromosome's end, and several chromosomes with no region fail naming the chromosomes.
  Status select(const GenomicRegion* region, BinRange& out) const;
  // The bins' size in base pairs when they have one (the group's bin-size attribute, else the
  // region's bins/start and bins/end: each bin as long as the first, the chromosome's last one
  // allowed shorter), 0 when not; and the start of the region's first bin.
  //   5-kb bins, chr1:10,000-20,000 -> bin_size 5000, first_start 10000
  Status bin_layout(const BinRange& bins, std::int64_t& bin_size, std::int64_t& first_start) const;
  // The pixels of the rows of `bins`: [begin, end) from indexes/bin1_offset, checked.
  Status pixel_rows(const BinRange& bins, std::uint64_t& begin, std::uint64_t& end) const;

  const Hdf5Dataset& bin1() const { return bin1_; }
  const Hdf5Dataset& bin2() const { return bin2_; }
  const Hdf5Dataset& count() const { return count_; }
  // The pixel columns by number: 0 bin1_id, 1 bin2_id, 2 count.
  const Hdf5Dataset& pixel_column(int c) const { return c == 0 ? bin1_ : c == 1 ? bin2_ : count_; }
  // The stored chunks [first, end) of one of those columns, read from the file's bytes, and the
  // file to read them from (Hdf5File::chunk_table): "" or why not.
  std::string chunk_table(const Hdf5Dataset& column, std::uint64_t first, std::uint64_t end, ChunkTable& out) const {
    return file_.chunk_table(column, first, end, out);
  }
  const RawFile& raw() const { return file_.raw(); }

  // Column `column` of the bins table over bins (a numeric dataset bins/<column>), as doubles, and
  // whether its divisive_weights attribute is true.  A column it does not hold fails naming the
  // columns it does: "x.cool: no bins column weight (its columns: chrom, end, start)".
  Status bin_column(const std::string& column, const BinRange& bins, std::vector<double>& out, bool& divisive) const;

 private:
  // "<file>::<group>" as given, or the file.
  Status fail(const std::string& what) const { return Status::failure(name_ + ": " + what); }
  Status open_column(const std::string& path, Hdf5Dataset& out) const;
  // bins/start and bins/end of `bins`.
  Status bin_bounds(const BinRange& bins, std::vector<std::int64_t>& starts, std::vector<std::int64_t>& ends) const;
  std::string path(const std::string& inside) const { return group_.empty() ? inside : group_ + "/" + inside; }

  std::string name_;
  std::string group_;  // "" for the root, else without a leading or trailing '/'
  Hdf5File file_;
  std::vector<std::string> chrom_names_;
  std::vector<std::int64_t> chrom_lengths_;
  std::vector<std::int64_t> chrom_offset_;  // chromosomes + 1 values
  std::int64_t bins_ = 0;
  Hdf5Dataset bin1_, bin2_, count_;
  Hdf5Dataset bin1_offset_;
};

}  // namespace bead
