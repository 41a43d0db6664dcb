// Fuzzes cooler input: mutated cooler files (the seed is tests/data/tiny.cool) opened, their
// regions chosen and their pixels read, balanced and raw, on one thread and on three.
//
// Checked: every step ends with ok or a failure whose message names the file; the records, the
// masked count and the status are the same on one thread as on three; every record's beads lie in
// 1 to the region's bin count.  (A file that crashes or hangs inside HDF5's own parsing of its
// metadata is HDF5's finding, reported with the input as any other.)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/contacts/cooler_pixels.h"
#include "common/contacts/record_map.h"
#include "common/input/cooler_file.h"
#include "fuzz/fuzz_check.h"

namespace {

struct Read {
  std::vector<bead::ContactRecord> records;
  std::int64_t masked = 0;
  std::string status;
};

Read read(const bead::CoolerFile& c, bead::BinRange bins, bool balanced, int threads) {
  Read got;
  std::vector<double> weights;
  bool divisive = false;
  if (balanced && !c.bin_column("weight", bins, weights, divisive)) return got;
  bead::CoolerPixels pixels(c, bins, weights, divisive, threads);
  pixels.for_each(bead::KeepRecords{}, [&](const bead::ContactRecord& r) { got.records.push_back(r); });
  got.masked = pixels.masked();
  got.status = pixels.status().message();
  FUZZ_CHECK(got.status.empty() || got.status.starts_with(c.name()), "%s", got.status.c_str());
  return got;
}

bool same(const Read& a, const Read& b) {
  if (a.status != b.status || a.masked != b.masked || a.records.size() != b.records.size()) return false;
  for (std::size_t i = 0; i < a.records.size(); ++i) {
    const bead::ContactRecord& x = a.records[i];
    const bead::ContactRecord& y = b.records[i];
    if (x.first != y.first || x.second != y.second || !(x.value == y.value || (x.value != x.value && y.value != y.value))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/fuzz_cooler." + std::to_string(::getpid()) + ".cool";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;

  bead::CoolerFile c;
  const bead::Status opened = c.open(path);
  if (!opened) {
    FUZZ_CHECK(opened.message().starts_with(path), "%s", opened.message().c_str());
    return 0;
  }
  for (const std::string& chrom : c.chrom_names()) {
    bead::GenomicRegion region;
    region.chrom = chrom;
    bead::BinRange bins;
    const bead::Status selected = c.select(&region, bins);
    if (!selected) {
      FUZZ_CHECK(selected.message().starts_with(path), "%s", selected.message().c_str());
      continue;
    }
    if (bins.count() > (1 << 20)) continue;  // weights of that many bins: more memory than a run here
    for (const bool balanced : {false, true}) {
      const Read one = read(c, bins, balanced, 1);
      const Read three = read(c, bins, balanced, 3);
      FUZZ_CHECK(same(one, three), "one thread and three differ on %s", chrom.c_str());
      for (const bead::ContactRecord& r : one.records) {
        FUZZ_CHECK(r.first >= 1 && r.second >= 1 && r.first <= bins.count() && r.second <= bins.count(),
                   "bead outside the region: %d %d", r.first, r.second);
      }
    }
  }
  return 0;
}
