// Tests of the cooler file model on the committed tests/data/tiny.cool (tests/data/make_tiny.py):
// names and regions, the layout, the region's bins and pixel rows, the bins' columns.
#include "common/input/cooler_file.h"
#include "common/input/hdf5_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bead {
namespace {

// Works from the text inwards: names and regions are parsed first, then a cooler is opened, then
// select turns a region into the bin range that pixel_rows, bin_layout and bin_column take. The
// expected numbers belong to one data file of 15 bins (chr1 has 0 to 9, chr2 has 10 to 14) and 12
// pixels, so changing its contents means changing them here. Each test that reads it opens its own
// CoolerFile; what tests in one process can still share is a loaded HDF5 library, which the last
// test depends on.
const std::string kTiny = BEADTOOLS_SOURCE_DIR "/tests/data/tiny.cool";

TEST(CoolerNameTest, FileAndGroup) {
  struct Case {
    const char* name;
    const char* file;
    const char* group;
  };
  // A group of "/" alone comes out empty, the same as no group. Slashes at both ends must go,
  // because CoolerFile joins the group and a dataset's path with a '/' of its own.
  for (const Case& c : {Case{"a.cool", "a.cool", ""}, Case{"a.mcool::resolutions/10", "a.mcool", "resolutions/10"},
                        Case{"a.mcool::/resolutions/10/", "a.mcool", "resolutions/10"}, Case{"a.mcool::/", "a.mcool", ""}}) {
    SCOPED_TRACE(c.name);
    const CoolerName parts = split_cooler_name(c.name);
    EXPECT_EQ(parts.file, c.file);
    EXPECT_EQ(parts.group, c.group);
  }
}

TEST(CoolerNameTest, RegionsOfTheHeader) {
  struct Case {
    const char* text;
    bool ok;
    const char* chrom;
    bool whole;
    std::int64_t start, end;
  };
  // "HLA:A:10-20" splits at its last colon, since chromosome names may hold colons themselves. The
  // 19-digit end would still fit in 64 bits; it is the limit of 18 digits that refuses it. A
  // separator may stand inside a number but not lead it, as in ",5".
  const Case cases[] = {
      {"chr2", true, "chr2", true, 0, 0},
      {"chr2:1,000,000-2_000_000", true, "chr2", false, 1000000, 2000000},
      {"chr1:9-5", true, "chr1", false, 9, 5},
      {"HLA:A:10-20", true, "HLA:A", false, 10, 20},
      {"", false, "", true, 0, 0},
      {":1-2", false, "", true, 0, 0},
      {"chr1:", false, "", true, 0, 0},
      {"chr1:5", false, "", true, 0, 0},
      {"chr1:a-9", false, "", true, 0, 0},
      {"chr1:-5-9", false, "", true, 0, 0},
      {"chr1:,5-9", false, "", true, 0, 0},
      {"chr1:1-1234567890123456789", false, "", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GenomicRegion r;
    ASSERT_EQ(parse_region(c.text, r), c.ok);
    // After a failed parse the region's fields are not checked, so the values in the failing rows
    // only fill the struct.
    if (!c.ok) continue;
    EXPECT_EQ(r.chrom, c.chrom);
    EXPECT_EQ(r.whole, c.whole);
    EXPECT_EQ(r.start, c.start);
    EXPECT_EQ(r.end, c.end);
  }
}

TEST(CoolerFileTest, LayoutOfTheTinyCooler) {
  ASSERT_TRUE(names_hdf5_file(kTiny));
  ASSERT_TRUE(names_hdf5_file(kTiny + "::/"));
  EXPECT_FALSE(names_hdf5_file(BEADTOOLS_SOURCE_DIR "/tests/data/make_tiny.py"));
  EXPECT_FALSE(names_hdf5_file("-"));
  CoolerFile c;
  // The second open runs only if the first failed, to fetch the message.
  ASSERT_TRUE(c.open(kTiny)) << c.open(kTiny).message();
  EXPECT_EQ(c.chrom_names(), (std::vector<std::string>{"chr1", "chr2"}));
  EXPECT_EQ(c.bin_count(), 15);
  EXPECT_EQ(c.pixel_count(), 12u);
  // With 4 elements a chunk, the 12 pixels take 3 chunks, and chr2's pixels, from 6 on, begin in
  // the middle of the second.
  EXPECT_EQ(c.bin1().storage().chunk_elements, 4u);
  EXPECT_TRUE(c.bin1().storage().shuffle_deflate);

  CoolerFile not_hdf5;
  EXPECT_EQ(not_hdf5.open(BEADTOOLS_SOURCE_DIR "/tests/data/make_tiny.py").message(),
            BEADTOOLS_SOURCE_DIR "/tests/data/make_tiny.py: not an HDF5 file, or a corrupt or truncated one");
  CoolerFile no_group;
  EXPECT_EQ(no_group.open(kTiny + "::resolutions/5").message(), kTiny + ": no group resolutions/5 in it");
}

TEST(CoolerFileTest, RegionBinsAndPixelRows) {
  CoolerFile c;
  ASSERT_TRUE(c.open(kTiny));
  struct Case {
    const char* region;  // nullptr: none given
    std::int64_t first, end;
    std::uint64_t pixels_begin, pixels_end;
    std::string failure;  // after "<file>: "
  };
  // Bins are 100 bp and any overlap selects the whole bin: chr1:150-250 touches 100-200 and
  // 200-300, so bins [1, 3), and chr2:0-1 takes all of bin 10. Bin numbers run on across
  // chromosomes: 150 in chr2 is its bin 1, hence 10 + 1 = 11. Ends are exclusive, so a start of
  // 450 on the 450 bp chr2 is already beyond it.
  const Case cases[] = {
      {"chr2", 10, 15, 6, 12, ""},
      {"chr1", 0, 10, 0, 6, ""},
      {"chr1:150-250", 1, 3, 3, 5, ""},
      {"chr2:150-450", 11, 15, 9, 12, ""},
      {"chr2:0-1", 10, 11, 6, 9, ""},
      {nullptr, 0, 0, 0, 0, "holds 2 chromosomes: choose one with --region NAME or NAME:START-END (it holds chr1, chr2)"},
      {"chr3", 0, 0, 0, 0, "no chromosome chr3 (it holds chr1, chr2)"},
      {"chr1:500-500", 0, 0, 0, 0, "the region chr1:500-500 is empty or inverted"},
      {"chr1:600-500", 0, 0, 0, 0, "the region chr1:600-500 is empty or inverted"},
      {"chr2:450-900", 0, 0, 0, 0, "the region chr2:450-900 starts beyond the end of chr2 (450 bp)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.region != nullptr ? k.region : "(none)");
    GenomicRegion region;
    if (k.region != nullptr) {
      ASSERT_TRUE(parse_region(k.region, region));
    }
    BinRange bins;
    const Status selected = c.select(k.region != nullptr ? &region : nullptr, bins);
    if (!k.failure.empty()) {
      EXPECT_EQ(selected.message(), kTiny + ": " + k.failure);
      continue;
    }
    ASSERT_TRUE(selected) << selected.message();
    EXPECT_EQ(bins.first, k.first);
    EXPECT_EQ(bins.end, k.end);
    std::uint64_t begin = 0, end = 0;
    // The range is chosen by row (bin1) alone, so it can include pixels whose bin2 lies outside
    // the region.
    ASSERT_TRUE(c.pixel_rows(bins, begin, end));
    EXPECT_EQ(begin, k.pixels_begin);
    EXPECT_EQ(end, k.pixels_end);
  }
}

TEST(CoolerFileTest, BinColumns) {
  CoolerFile c;
  ASSERT_TRUE(c.open(kTiny));
  const BinRange chr2{10, 15};
  std::vector<double> w;
  // Starts as true so that the false expected below shows the call wrote it.
  bool divisive = true;
  ASSERT_TRUE(c.bin_column("weight", chr2, w, divisive));
  EXPECT_FALSE(divisive);
  ASSERT_EQ(w.size(), 5u);
  // Values are indexed from the range's first bin, so w[1] is bin 11 of the table.
  EXPECT_EQ(w[1], 2.0);
  EXPECT_TRUE(std::isnan(w[2]));
  EXPECT_EQ(w[4], 4.0);
  ASSERT_TRUE(c.bin_column("weight2", chr2, w, divisive));
  EXPECT_TRUE(divisive);
  // Dividing by 0.25 equals multiplying by 4.0, the value the weight column gives for this same
  // bin.
  EXPECT_EQ(w[4], 0.25);
  EXPECT_EQ(c.bin_column("balanced", chr2, w, divisive).message(),
            kTiny + ": no bins column balanced (its columns: chrom, end, start, weight, weight2)");
}

TEST(CoolerFileTest, BinLayout) {
  CoolerFile c;
  ASSERT_TRUE(c.open(BEADTOOLS_SOURCE_DIR "/tests/data/tiny.cool"));
  std::int64_t size = -1, start = -1;
  // The start is in base pairs within chr2, not a bin number: bin 11 is chr2's second, which
  // begins at 100. The short last bin must not turn the size into 0.
  ASSERT_TRUE(c.bin_layout({11, 15}, size, start));  // chr2's bins 2 to 5, the last one 50 bp
  EXPECT_EQ(size, 100);
  EXPECT_EQ(start, 100);
}

// A cooler of the layout HDF5 writes by default is read without HDF5's library: it is not loaded
// into this program (which does not link it) after the whole of tiny.cool is read.  (ctest runs
// each test in a process of its own; run with the others, an earlier one has loaded it.)
TEST(CoolerFileTest, ReadWithoutLoadingHdf5) {
  // A library loaded earlier stays visible to the whole process, so the checks at the end would
  // say nothing about this test's own reads.
  if (hdf5_library_loaded()) GTEST_SKIP() << "an earlier test of this process loaded HDF5";
  CoolerFile c;
  ASSERT_TRUE(c.open(kTiny));
  // The two chromosomes together cover all 15 bins and 12 pixels.
  for (const char* chrom : {"chr1", "chr2"}) {
    GenomicRegion region;
    ASSERT_TRUE(parse_region(chrom, region));
    BinRange bins;
    ASSERT_TRUE(c.select(&region, bins));
    std::int64_t bin_size = 0, first_start = 0;
    ASSERT_TRUE(c.bin_layout(bins, bin_size, first_start));
    std::uint64_t begin = 0, end = 0;
    ASSERT_TRUE(c.pixel_rows(bins, begin, end));
    std::vector<double> weights;
    bool divisive = false;
    ASSERT_TRUE(c.bin_column("weight2", bins, weights, divisive));
    EXPECT_TRUE(divisive);
    // Sized before the reads, which fill them through bare pointers.
    std::vector<std::int64_t> ids(end - begin);
    std::vector<double> counts(end - begin);
    ASSERT_TRUE(c.bin1().read(begin, end - begin, ids.data()));
    ASSERT_TRUE(c.count().read(begin, end - begin, counts.data()));
    std::vector<unsigned char> bytes;
    std::uint32_t mask = 0;
    ASSERT_TRUE(c.bin2().read_raw_chunk(0, bytes, mask));
  }
  EXPECT_FALSE(hdf5_library_loaded());
  // Looks for the library in the process's own list of mapped files, as a second check beside
  // hdf5_library_loaded.
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  EXPECT_EQ(text.str().find("libhdf5"), std::string::npos);
}

}  // namespace
}  // namespace bead
