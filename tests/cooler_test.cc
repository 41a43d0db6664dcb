// End-to-end tests of cooler input: the three tools on coolers made by python3-cooler
// (tests/support/make_coolers.py) against the same pixels as a text list, byte for byte, and the
// bad inputs refused with status 2 and nothing written; the pixel columns' chunk indexes read
// from the file against HDF5's, whole and with their B-tree nodes overwritten.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/contacts/cooler_pixels.h"
#include "common/contacts/record_map.h"
#include "common/input/cooler_file.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The coolers of make_coolers.py, made once for all the tests in a scratch folder; nullptr when
// python3-cooler is missing.
const ScratchDir* coolers() {
  static ScratchDir* made = [] () -> ScratchDir* {
    if (std::system("/usr/bin/python3 -c 'import cooler, h5py' >/dev/null 2>&1") != 0) return nullptr;
    auto* dir = new ScratchDir();
    const std::string script = BEADTOOLS_SOURCE_DIR "/tests/support/make_coolers.py";
    const testing::RunResult r = dir->run("/usr/bin/python3", {script, dir->path().string()});
    if (r.status != 0) {
      ADD_FAILURE() << "make_coolers.py failed: " << r.err;
      return nullptr;
    }
    return dir;
  }();
  return made;
}

#define NEED_COOLERS()                                               \
  const ScratchDir* dir = coolers();                                 \
  if (dir == nullptr) GTEST_SKIP() << "python3-cooler is missing"

// Every case: Falloff and Skewmap on the cooler write what they write for the case's text list.
TEST(CoolerToolsTest, SameBytesAsTheTextList) {
  NEED_COOLERS();
  int cases = 0;
  for (const auto& entry : fs::directory_iterator(dir->path())) {
    if (!entry.path().filename().string().starts_with("case-")) continue;
    ++cases;
    const fs::path d = entry.path();
    const std::vector<std::string> args = lines_of(d / "args");
    const std::string nres = slurp(d / "nres");
    for (const std::string tool : {"Falloff", "Skewmap"}) {
      SCOPED_TRACE(tool + " " + d.filename().string() + ": " + args[0] + " ...");
      std::vector<std::string> cooler_args = args;
      cooler_args.insert(cooler_args.end(), {"-o", (d / ("cooler." + tool)).string()});
      const testing::RunResult from_cooler = dir->run_tool(tool, cooler_args);
      ASSERT_EQ(from_cooler.status, 0) << from_cooler.err;
      const testing::RunResult from_text =
          dir->run_tool(tool, {(d / "list.txt").string(), nres, "-o", (d / ("text." + tool)).string()});
      ASSERT_EQ(from_text.status, 0) << from_text.err;
      EXPECT_EQ(slurp(d / ("cooler." + tool)), slurp(d / ("text." + tool)));
    }
  }
  EXPECT_GE(cases, 10);
}

// Outerprod's --column over the region: the same products as the column written as a value list.
TEST(CoolerToolsTest, OuterprodColumnSameBytesAsTheValueList) {
  NEED_COOLERS();
  const fs::path d = dir->path() / "case-2";  // multi.cool --region=chr2, weight with masked bins
  const std::vector<std::string> args = lines_of(d / "args");
  const testing::RunResult from_cooler = dir->run_tool("Outerprod", {args[0], "--region", "chr2", "-o", "c.bin"});
  ASSERT_EQ(from_cooler.status, 0) << from_cooler.err;
  ASSERT_EQ(dir->run_tool("Outerprod", {(d / "values.txt").string(), "-o", "t.bin"}).status, 0);
  EXPECT_EQ(dir->read("c.bin"), dir->read("t.bin"));
  const fs::path w2 = dir->path() / "case-7";  // --balance=w2 over chr3
  ASSERT_EQ(slurp(w2 / "column"), "w2");
  ASSERT_EQ(dir->run_tool("Outerprod", {lines_of(w2 / "args")[0], "--region=chr3", "--column", "w2", "-o", "c2.bin"}).status, 0);
  ASSERT_EQ(dir->run_tool("Outerprod", {(w2 / "values.txt").string(), "-o", "t2.bin"}).status, 0);
  EXPECT_EQ(dir->read("c2.bin"), dir->read("t2.bin"));
}

// Bad input: status 2, a message naming the file and what is wrong, the earlier output kept.
TEST(CoolerToolsTest, BadInputIsStatus2AndNothingWritten) {
  NEED_COOLERS();
  const std::string p = dir->path().string() + "/";
  struct Case {
    std::vector<std::string> args;
    std::string message;  // a part of standard error
  };
  const Case cases[] = {
      {{p + "bad-missing.cool", "--region", "chr2"}, "bad-missing.cool: not a complete cooler: no dataset pixels/count"},
      {{p + "bad-unequal.cool", "--region", "chr2"}, "bad-unequal.cool: pixels/count holds 1125 elements, pixels/bin1_id 1126"},
      {{p + "bad-outside.cool", "--region", "chr2"}, "has bin2_id 1000000, outside the bin table of 111 bins"},
      {{p + "bad-notcooler.cool"}, "bad-notcooler.cool: an HDF5 file, but not a cooler"},
      {{p + "bad-truncated.cool", "--region", "chr2"}, "bad-truncated.cool: corrupt or truncated HDF5 file"},
      {{p + "bad-chunk.cool", "--region", "chr2"}, "bad-chunk.cool: pixels/bin2_id at pixel 765: the deflated chunk is corrupt"},
      {{p + "bad-both.cool", "--region", "chr2"}, "bad-both.cool: pixels/count at pixel "},
      {{p + "three.mcool"}, "three.mcool: a multi-resolution cooler; name one of its resolutions: " + p +
                                "three.mcool::resolutions/100, " + p + "three.mcool::resolutions/200, " + p +
                                "three.mcool::resolutions/400"},
      {{p + "three.mcool::resolutions/300"}, "three.mcool: no group resolutions/300 in it"},
      {{p + "multi.cool"}, "multi.cool: holds 3 chromosomes: choose one with --region NAME or NAME:START-END (it holds chr1, chr2, chr3)"},
      {{p + "multi.cool", "--region", "chrX"}, "multi.cool: no chromosome chrX (it holds chr1, chr2, chr3)"},
      {{p + "multi.cool", "--region", "chr2:900-900"}, "multi.cool: the region chr2:900-900 is empty or inverted"},
      {{p + "multi.cool", "--region", "chr2:5000-6000"}, "the region chr2:5000-6000 starts beyond the end of chr2 (4100 bp)"},
      {{p + "multi.cool", "--region", "chr2", "--balance=nope"}, "multi.cool: no bins column nope (its columns: chrom, end, start, w2, weight)"},
      {{p + "multi.cool", "--region", "chr2:9"}, "--region needs NAME or NAME:START-END (base pairs), not \"chr2:9\""},
      {{p + "case-1/list.txt", "5", "--region", "chr2"}, "--region and --balance read a cooler"},
      {{p + "multi.cool", "--region", "chr2", "--columns", "1,2,3"}, "--columns is for a text list"},
  };
  for (const std::string tool : {"Falloff", "Skewmap"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(tool + " " + c.args[0]);
      ScratchDir run;
      run.write(tool + ".dat", "earlier\n");
      const testing::RunResult r = run.run_tool(tool, c.args);
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(run.read(tool + ".dat"), "earlier\n");
    }
  }
}

// Bin ids outside the bin table or outside the region's rows, in a cooler of several pieces: the
// first in file order is named, whichever its column, the check that meets it and the threads.
TEST(CoolerToolsTest, BadBinIdNamedAtItsFirstPixel) {
  NEED_COOLERS();
  const std::vector<std::string> cases = lines_of(dir->path() / "badbins.txt");
  ASSERT_GE(cases.size(), 8u);
  for (const std::string& line : cases) {
    const std::string name = line.substr(0, line.find('\t'));
    const std::string message = name + ": " + line.substr(line.find('\t') + 1);
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(name + " threads " + threads);
      ScratchDir run;
      run.write("Falloff.dat", "earlier\n");
      const testing::RunResult r =
          run.run_tool("Falloff", {(dir->path() / name).string(), "--region", "chrL", "--threads", threads});
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
      EXPECT_EQ(run.read("Falloff.dat"), "earlier\n");
    }
  }
}

// A balanced cooler with masked bins: the pixels left out are counted in one warning naming it.
TEST(CoolerToolsTest, MaskedPixelsWarnedOnce) {
  NEED_COOLERS();
  const std::string cool = (dir->path() / "multi.cool").string();
  const testing::RunResult r = dir->run_tool("Falloff", {cool, "--region", "chr2", "--balance", "-o", "m.dat"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Falloff: warning: " + cool + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" pixels left out (a bin masked in the balance, its weight NaN)\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// The tables of a cooler, on the committed tiny.cool (100-bp bins; chr2 of 5 bins, the last one
// 50 bp, weights 1 2 NaN 0.5 4): distances and starts in base pairs from its bin size; balanced,
// the pairs possible leave out those touching the masked bin 3.
TEST(CoolerToolsTest, TablesInBasePairsAndWithoutMaskedPairs) {
  const std::string tiny = BEADTOOLS_SOURCE_DIR "/tests/data/tiny.cool";
  ScratchDir dir;
  const std::string head = "separation\tdistance_bp\tpairs_listed\tpairs_possible\tsum\tmean_listed\tmean_possible\n";
  struct Case {
    std::vector<std::string> args;
    std::string table;
  };
  const Case cases[] = {
      // Raw: (1,2,8) (2,3,9) (3,4,1) (4,5,3) at separation 1, (1,5,2) at 4; Nres - d possible.
      {{"--region", "chr2"},
       head + "1\t100\t4\t4\t21\t5.25\t5.25\n2\t200\t0\t3\t0\tnan\t0\n3\t300\t0\t2\t0\tnan\t0\n"
              "4\t400\t1\t1\t2\t2\t2\n5\t500\t0\t0\t0\tnan\tnan\n"},
      // Balanced: (1,2,16) (4,5,6) at 1, (1,5,8) at 4; possible: 1: (1,2) (4,5); 2: (2,4); 3: (1,4)
      // (2,5); 4: (1,5).
      {{"--region", "chr2", "--balance"},
       head + "1\t100\t2\t2\t22\t11\t11\n2\t200\t0\t1\t0\tnan\t0\n3\t300\t0\t2\t0\tnan\t0\n"
              "4\t400\t1\t1\t8\t8\t8\n5\t500\t0\t0\t0\tnan\tnan\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {tiny};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::RunResult plain = dir.run_tool("Falloff", args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string dat = *dir.read("Falloff.dat");
    args.insert(args.end(), {"--table", "t.tsv"});
    const testing::RunResult r = dir.run_tool("Falloff", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(*dir.read("t.tsv"), c.table) << c.args.size();
    EXPECT_EQ(*dir.read("Falloff.dat"), dat);
  }
  // Skewmap: bead j starts at the region's first bin, chr2:150-450 being bins 2 to 5 of chr2.
  const testing::RunResult s = dir.run_tool("Skewmap", {tiny, "--region", "chr2:150-450", "--table=-", "-o", "s.dat"});
  ASSERT_EQ(s.status, 0) << s.err;
  std::vector<std::string> starts;
  std::istringstream rows(s.out);
  for (std::string row; std::getline(rows, row);) starts.push_back(row.substr(0, row.find('\t', row.find('\t') + 1)));
  EXPECT_EQ(starts, (std::vector<std::string>{"bead\tstart_bp", "1\t100", "2\t200", "3\t300", "4\t400"}));
}

// The pixel columns' chunk indexes read from the file's bytes are HDF5's, chunk for chunk, on
// coolers of chunks of a few elements (trees of two levels), deflated or not; the region's pixels
// are read through them.
TEST(CoolerChunkIndexTest, ChunkTablesAsHdf5FindsThem) {
  NEED_COOLERS();
  const std::string p = dir->path().string() + "/";
  struct Case {
    std::string cooler;
    const char* region;
    unsigned least_level;
  };
  const Case cases[] = {{p + "multi.cool", "chr2", 1},
                        {p + "big.cool", "chrL", 1},
                        {p + "one.cool", "chrA", 0},
                        {p + "three.mcool::resolutions/100", "chr3", 0},
                        {p + "divisive.cool", "chr1", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cooler);
    CoolerFile file;
    ASSERT_TRUE(file.open(c.cooler));
    for (const Hdf5Dataset* column : {&file.bin1(), &file.bin2(), &file.count()}) {
      SCOPED_TRACE(column->path());
      const std::uint64_t chunk = column->storage().chunk_elements;
      ASSERT_GT(chunk, 0u);
      const std::uint64_t n = (column->length() + chunk - 1) / chunk;
      ChunkTable table;
      ASSERT_EQ(file.chunk_table(*column, 0, n, table), "");
      EXPECT_GE(table.root_level, c.least_level);
      for (std::uint64_t k = 0; k < n; ++k) {
        StoredChunk hdf5;
        ASSERT_TRUE(column->chunk_info(k, hdf5));
        ASSERT_EQ(table.chunks[k], hdf5) << "chunk " << k;
      }
    }
    GenomicRegion region;
    ASSERT_TRUE(parse_region(c.region, region));
    BinRange bins;
    ASSERT_TRUE(file.select(&region, bins));
    CoolerPixels pixels(file, bins, {}, false, 3);
    // Chunks stored without filters are read through H5Dread.
    EXPECT_EQ(pixels.indexed(), c.cooler.find("one.cool") == std::string::npos) << pixels.index_refusal();
  }
}

// The records of a region, read through the chunk indexes or through HDF5 alone, and the status.
struct RegionRead {
  std::vector<std::string> records;  // "bead bead value"
  bool ok = false;
  bool indexed = false;
  std::string message;
};

RegionRead read_region(const std::string& cooler, const char* region_text, bool chunk_index, int threads) {
  RegionRead got;
  CoolerFile file;
  Status opened = file.open(cooler);
  GenomicRegion region;
  BinRange bins;
  if (opened && parse_region(region_text, region)) opened = file.select(&region, bins);
  if (!opened) {
    got.message = opened.message();
    return got;
  }
  CoolerPixels pixels(file, bins, {}, false, threads, chunk_index);
  pixels.for_each(KeepRecords{}, [&](const ContactRecord& r) {
    got.records.push_back(std::to_string(r.first) + " " + std::to_string(r.second) + " " + std::to_string(r.value));
  });
  got.ok = pixels.status().is_ok();
  got.indexed = pixels.indexed();
  got.message = pixels.status().message();
  return got;
}

// A cooler whose pixel column's B-tree has bytes overwritten (in the root and in leaves, one place
// at a time, on the threaded read): a failure, or the records HDF5's own path reads; never a
// crash.  (The threaded read under ThreadSanitizer is SameBytesAsTheTextList's, on big.cool.)
TEST(CoolerChunkIndexTest, CorruptChunkIndexFailsOrReadsAsHdf5) {
  NEED_COOLERS();
  const std::string clean = (dir->path() / "big.cool").string();
  std::vector<std::uint64_t> nodes;
  {
    CoolerFile file;
    ASSERT_TRUE(file.open(clean));
    const Hdf5Dataset& column = file.bin2();
    const std::uint64_t chunk = column.storage().chunk_elements;
    ChunkTable table;
    ASSERT_EQ(file.chunk_table(column, 0, (column.length() + chunk - 1) / chunk, table), "");
    ASSERT_GE(table.nodes.size(), 3u);
    nodes = {table.nodes[0], table.nodes[1], table.nodes.back()};
  }
  const RegionRead expected = read_region(clean, "chrL", true, 3);
  ASSERT_TRUE(expected.ok && expected.indexed) << expected.message;
  ASSERT_GT(expected.records.size(), 70000u);
  const std::string bytes = slurp(clean);
  const fs::path bad = dir->path() / "bad-node.cool";
  int fell_back = 0, failed = 0;
  for (const std::uint64_t node : nodes) {
    // In the node's prefix (signature, type, level, entries), its first key (size, mask, offsets),
    // its first child's address and its second key.
    for (const std::size_t at : {0, 4, 5, 6, 7, 24, 27, 28, 31, 32, 33, 38, 40, 48, 49, 50, 53, 56, 60, 64, 65, 72}) {
      const int was = static_cast<unsigned char>(bytes[node + at]);
      for (const int value : {0x00, 0xff, was ^ 0x01}) {
        if (value == was) continue;
        std::string mutated = bytes;
        mutated[node + at] = static_cast<char>(value);
        {
          std::ofstream out(bad, std::ios::binary | std::ios::trunc);
          out << mutated;
        }
        SCOPED_TRACE("node " + std::to_string(node) + " byte " + std::to_string(at) + " = " + std::to_string(value));
        const RegionRead indexed = read_region(bad.string(), "chrL", true, 3);
        fell_back += indexed.indexed ? 0 : 1;
        failed += indexed.ok ? 0 : 1;
        if (!indexed.ok) continue;
        const RegionRead hdf5 = read_region(bad.string(), "chrL", false, 3);
        ASSERT_TRUE(hdf5.ok) << hdf5.message;
        ASSERT_EQ(indexed.records, hdf5.records);
      }
    }
  }
  EXPECT_GT(fell_back, 0);
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace bead
