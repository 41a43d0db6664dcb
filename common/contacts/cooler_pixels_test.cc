// Tests of a cooler's pixels as records, on the committed tests/data/tiny.cool (chunks of 4
// pixels, so the regions below cross chunk ends): beads from the region's first bin, the pixels of
// other rows and columns left out, balanced values and masked bins, the same records on several
// threads.
#include "common/contacts/cooler_pixels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/contacts/record_map.h"

namespace bead {
namespace {

const std::string kTiny = BEADTOOLS_SOURCE_DIR "/tests/data/tiny.cool";

struct Record {
  std::int32_t first, second;
  float value;
  bool operator==(const Record&) const = default;
};

std::vector<Record> read(const CoolerFile& c, BinRange bins, const char* column, int threads, std::int64_t& masked) {
  std::vector<double> weights;
  bool divisive = false;
  if (column != nullptr) {
    EXPECT_TRUE(c.bin_column(column, bins, weights, divisive));
  }
  CoolerPixels pixels(c, bins, weights, divisive, threads);
  std::vector<Record> got;
  pixels.for_each(KeepRecords{}, [&](const ContactRecord& r) { got.push_back({r.first, r.second, r.value}); });
  EXPECT_TRUE(pixels.status()) << pixels.status().message();
  masked = pixels.masked();
  return got;
}

TEST(CoolerPixelsTest, RegionRecordsRawAndBalanced) {
  CoolerFile c;
  ASSERT_TRUE(c.open(kTiny));
  struct Case {
    BinRange bins;
    const char* column;
    std::vector<Record> records;
    std::int64_t masked;
  };
  const Case cases[] = {
      // chr2: pixels (10,10,6) (10,11,8) (10,14,2) (11,12,9) (12,13,1) (13,14,3); w = 1 2 NaN 0.5 4
      {{10, 15}, nullptr, {{1, 1, 6}, {1, 2, 8}, {1, 5, 2}, {2, 3, 9}, {3, 4, 1}, {4, 5, 3}}, 0},
      {{10, 15}, "weight", {{1, 1, 6}, {1, 2, 16}, {1, 5, 8}, {4, 5, 6}}, 2},
      {{10, 15}, "weight2", {{1, 1, 6}, {1, 2, 16}, {1, 5, 8}, {4, 5, 6}}, 2},  // divisive: 1 / weight
      // chr1:150-250 is bins 1 and 2: (1,2,7) and (2,2,2); (0,...) and (3,9,4) are other rows.
      {{1, 3}, nullptr, {{1, 2, 7}, {2, 2, 2}}, 0},
      {{1, 3}, "weight", {{1, 2, 7}, {2, 2, 8}}, 0},
      // bins 0 to 3: (0,4,1) and (3,9,4) have their second bin outside.
      {{0, 4}, nullptr, {{1, 1, 5}, {1, 2, 3}, {2, 3, 7}, {3, 3, 2}}, 0},
  };
  for (const Case& k : cases) {
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(k.bins.first) + "-" + std::to_string(k.bins.end) + " " +
                   (k.column != nullptr ? k.column : "raw") + " threads " + std::to_string(threads));
      std::int64_t masked = -1;
      EXPECT_EQ(read(c, k.bins, k.column, threads, masked), k.records);
      EXPECT_EQ(masked, k.masked);
    }
  }
}

}  // namespace
}  // namespace bead
