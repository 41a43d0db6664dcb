// Tests of the contact list read in blocks: against the one-thread reader on lists built to put
// every kind of line, and every way for a list to end, on both sides of many block boundaries.
#include "common/contacts/parallel_contact_list.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/contacts/contact_list.h"
#include "common/parse/freeform_read.h"
#include "common/input/input_file.h"
#include "tests/support/compressed_streams.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {


struct Outcome {
  std::vector<ContactRecord> records;
  std::int64_t count = 0;
  std::int64_t unrepresentable = 0;
  std::string err;  // the warning lines, with their line numbers
  // Through LaneMap: the records each lane got, in order, and the tally.
  std::vector<ContactRecord> lanes[3];
  std::int64_t dropped = 0;
  std::int64_t odd = 0;
  // Read by columns: the header line and what the lines read by columns held, as one text.
  std::string column_counts;
};

// A record map with three lanes (by the first index) that drops the records with a negative
// value and counts them and the records with an odd first index.
struct LaneMap {
  using Item = ContactRecord;
  struct Tally {
    std::int64_t dropped = 0;
    std::int64_t odd = 0;
    void add(const Tally& t) {
      dropped += t.dropped;
      odd += t.odd;
    }
  };
  static constexpr int kLanes = 3;
  int lane(const Item& item) const { return (item.first % 3 + 3) % 3; }
  bool operator()(const ContactRecord& r, Item& item, Tally& tally) const {
    tally.odd += r.first % 2 != 0;
    if (r.value < 0.0f) {
      ++tally.dropped;
      return false;
    }
    item = r;
    return true;
  }
};

// The list at path, opened.
InputFile opened(const std::string& path) {
  InputFile file;
  EXPECT_TRUE(file.open(path).is_ok()) << path;
  return file;
}

// What close() says of the list: its failure, or how reading ended, as one text to compare.
std::string closed(ContactListReader& reader) {
  ListEnd end;
  const Status status = reader.close(end);
  if (!status) return status.message();
  return std::to_string(static_cast<int>(end.how)) + ":" + std::to_string(end.line) + ":" + std::to_string(end.read) +
         ":" + end.text + (end.cut ? "..." : "") + "|" + end.head;
}

void expect_same_records(const std::vector<ContactRecord>& got, const std::vector<ContactRecord>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i].first, want[i].first) << "record " << i;
    ASSERT_EQ(got[i].second, want[i].second) << "record " << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i].value), std::bit_cast<std::uint32_t>(want[i].value))
        << "record " << i;
  }
}

class BlocksTest : public ::testing::Test {
 protected:
  // The list read by plan, from a file or (through_pipe) from a FIFO of the same name that a
  // writer fills in bursts of 1 to 300 bytes (up to a thousandth of a long list) with pauses among
  // them, so that blocks read in turn end short wherever the writer has paused.
  Outcome read(const std::string& text, const ListReadPlan& plan, bool through_pipe = false,
               const Columns& columns = {}) {
    const std::string path = (dir_ / "list.txt").string();
    std::thread writer;
    const auto open_list = [&](std::uint64_t seed) {
      ::unlink(path.c_str());
      if (!through_pipe) {
        dir_.write("list.txt", text);
        return;
      }
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      writer = std::thread([&text, path, seed] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        std::mt19937_64 rng(seed);
        for (std::size_t at = 0; fd >= 0 && at < text.size();) {
          const std::size_t most = std::max<std::size_t>(300, text.size() / 1000);
          const std::size_t n = std::min<std::size_t>(text.size() - at, 1 + rng() % most);
          const ssize_t put = ::write(fd, text.data() + at, n);
          if (put <= 0) break;  // the reader stopped and closed the list
          at += static_cast<std::size_t>(put);
          if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (fd >= 0) ::close(fd);
      });
    };
    const auto close_list = [&] {
      if (writer.joinable()) writer.join();
    };
    ::signal(SIGPIPE, SIG_IGN);
    Outcome o;
    open_list(1);
    {
      ContactListReader reader(opened(path), plan);
      reader.read_columns(columns);
      reader.for_each([&](const ContactRecord& r) { o.records.push_back(r); });
      o.err = closed(reader);
      o.count = reader.records();
      o.unrepresentable = reader.unrepresentable();
      for (const std::int64_t n : {reader.header_line(), reader.comment_lines(), reader.first_comment_line(),
                                   reader.empty_index_lines(), reader.first_empty_index_line(), reader.empty_values(),
                                   reader.first_empty_value_line(), reader.written_nan_values(), reader.imprecise()}) {
        o.column_counts += std::to_string(n) + " ";
      }
    }
    close_list();
    // The same list through LaneMap: each lane's records apart, on the lanes' own threads.
    open_list(2);
    {
      ContactListReader reader(opened(path), plan);
      reader.read_columns(columns);
      const LaneMap map;
      const LaneMap::Tally tally =
          reader.for_each(map, [&](const ContactRecord& r) { o.lanes[map.lane(r)].push_back(r); });
      (void)closed(reader);
      o.dropped = tally.dropped;
      o.odd = tally.odd;
    }
    close_list();
    if (through_pipe) {  // the file again, for the reads after
      ::unlink(path.c_str());
      dir_.write("list.txt", text);
    }
    return o;
  }

  // A way to read a list in blocks.
  struct Way {
    const char* name;
    bool by_offset;            // at the blocks' offsets of the file, else in turn
    std::size_t chunk_size;    // of a block read at offsets; 0: ListReadPlan::kChunkSize
    std::size_t prefix_blocks; // a prefix of this many blocks and a byte; 0: the least prefix
    bool through_pipe;         // from a FIFO written in bursts
  };
  static constexpr Way kWays[] = {
      {"at offsets", true, 0, 0, false},
      {"in turn", false, 0, 0, false},
      {"in turn after a prefix", false, 0, 3, false},
      {"at offsets, chunks of 5", true, 5, 0, false},
      {"at offsets, chunks of 37", true, 37, 0, false},
      {"through a pipe written in bursts", false, 0, 1, true},
  };

  // The list read in blocks of each size, by 2 and 3 workers, in each of kWays, gives what one
  // thread gives.
  void expect_same_as_one_thread(const std::string& text, const std::vector<std::size_t>& block_sizes,
                                 const Columns& columns = {}) {
    const Outcome one = read(text, ListReadPlan{}, false, columns);
    for (std::size_t block : block_sizes) {
      for (int workers : {2, 3}) {
        for (const Way& way : kWays) {
          ListReadPlan plan;
          plan.workers = workers;
          plan.block_size = block;
          plan.by_offset = way.by_offset;
          if (way.chunk_size > 0) plan.chunk_size = way.chunk_size;
          plan.prefix = way.prefix_blocks > 0 ? way.prefix_blocks * block + 1 : 0;
          plan.spare_cores = kMaxLanes;
          SCOPED_TRACE("block " + std::to_string(block) + ", " + std::to_string(workers) + " workers, " + way.name);
          const Outcome many = read(text, plan, way.through_pipe, columns);
          expect_same_records(many.records, one.records);
          for (int l = 0; l < 3; ++l) {
            SCOPED_TRACE("lane " + std::to_string(l));
            expect_same_records(many.lanes[l], one.lanes[l]);
          }
          EXPECT_EQ(many.dropped, one.dropped);
          EXPECT_EQ(many.odd, one.odd);
          EXPECT_EQ(many.count, one.count);
          EXPECT_EQ(many.unrepresentable, one.unrepresentable);
          EXPECT_EQ(many.err, one.err);
          EXPECT_EQ(many.column_counts, one.column_counts);
        }
      }
    }
  }

  testing::ScratchDir dir_;
};

// Lines of every shape: plain ones, and ones the workers leave to the statement reader.
const char* const kLineKinds[] = {
    "12 40 0.25\n",       "3 9 4.472136e-05\n",  "7\t8\t-.5\n",        "1,2,0.5\r\n",
    "   12   40  0.25  \n", "4,,0.25\n",          ",,2\n",              "2*3 0.5\n",
    "5 6 /\n",            "3*1.0\n",             "1 2\n0.75\n",        "1.5 2.5 0.7\n",
    "8 9 1e40\n",         "8 9 0.5 trailing words\n", "\n",            "  \t \n",
    "nan 2 1\n",          "1e20 2 1\n",          "6 7 0.125\r\n",      "10 11 1.000000059604644775390625\n",
    "2 3\n\n\n4\n",        "12345678 2 1\n",      "9 9 +1.5+2\n",       "1 1 2.5D-1\n",
};

// A seeded list of n lines drawn from kLineKinds, runs of plain lines among them.
std::string mixed_list(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string text;
  const std::size_t kinds = sizeof kLineKinds / sizeof kLineKinds[0];
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = rng() % (2 * kinds);
    if (k < kinds) {
      text += kLineKinds[k];
    } else {  // plain lines, most of a real list
      text += std::to_string(rng() % 10000 + 1) + " " + std::to_string(rng() % 10000 + 1) + " 0." +
              std::to_string(rng() % 100000) + "\n";
    }
  }
  return text;
}

TEST_F(BlocksTest, MixedListsGiveTheOneThreadRecordsCountsAndWarnings) {
  const std::vector<std::size_t> blocks = {1, 2, 3, 5, 8, 13, 64, 1000, 4096};
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string list = mixed_list(400, seed);
    expect_same_as_one_thread(list, blocks);
  }
}

// Every way for a list to end, each after enough plain lines to fill several blocks.
TEST_F(BlocksTest, ListsEndAsWithOneThread) {
  std::string plain;
  for (int i = 1; i <= 60; ++i) plain += std::to_string(i) + " " + std::to_string(i + 1) + " 0.5\n";
  std::string off_path;  // whole blocks of lines the workers leave to the statement reader
  for (int i = 1; i <= 40; ++i) off_path += std::to_string(i) + ",," + std::to_string(i) + ".5\n1.0 2.0 3\n";
  const std::string endings[] = {
      "",                                      // the end of the file after a line feed
      "7 8 0.25",                              // a last line without a line feed
      "3 4\n",                                 // a record cut short by the end of the file
      "1,2,\n",                                // cut short after null values
      "2 3 abc\n5 6 0.5\n7 8 0.25\n",          // a malformed record in a middle block
      "2 3 1.5.5\n" + plain,                   // and a long list after it
      "2 3 0.5\n4 5 0x10\n",                   // malformed on a plain-looking line
      std::string("5 6 0.5\n1 2 \0 3\n9 9 1\n", 23),  // a NUL in the text
      "0*1 2 3\n",                             // a repeat count of 0
      "\n\n   \n",                             // blank lines only
      off_path + plain + "9 9 0.5\n",          // a run of lines off the plain shape, then plain ones
  };
  for (const std::string& ending : endings) {
    SCOPED_TRACE(ending);
    expect_same_as_one_thread(plain + ending, {1, 7, 16, 100});
    expect_same_as_one_thread(ending, {1, 4});
  }
  // A byte-order mark before the first line is not text.
  expect_same_as_one_thread("\xef\xbb\xbf" + plain, {1, 7, 100});
}

// A compressed list read in turn from its decoder, in blocks of a decoded piece (each handed over
// whole) and in smaller blocks (copied from the pieces), as one thread reads it: sound, and with a
// corrupt member or frame in the middle.
TEST_F(BlocksTest, CompressedListsTakenFromTheDecoder) {
  const std::string list = mixed_list(150000, 4);
  std::string bgzf;
  std::string zst;
  for (std::size_t at = 0, k = 0; at < list.size(); ++k) {
    const std::size_t n = std::min<std::size_t>(list.size() - at, k % 3 == 0 ? 65280 : 1 + k * 7919 % 40000);
    bgzf += test_streams::bgzf_member(std::string_view(list).substr(at, n));
    at += n;
  }
  for (std::size_t at = 0, k = 0; at < list.size(); at += 300000, ++k) {
    zst += test_streams::zstd_frame(std::string_view(list).substr(at, 300000), true, k % 2 == 0);
  }
  std::string bad_bgzf = bgzf;
  bad_bgzf[bad_bgzf.size() / 2] ^= 0x10;
  std::string bad_zst = zst;
  bad_zst[bad_zst.size() / 2] ^= 0x10;
  const std::pair<const char*, std::string> streams[] = {
      {"BGZF", bgzf + test_streams::bgzf_member("")}, {"zstd frames", zst},
      {"BGZF, corrupt in the middle", bad_bgzf}, {"zstd frames, corrupt in the middle", bad_zst}};
  for (const auto& [what, stream] : streams) {
    const Outcome one = read(stream, ListReadPlan{});
    for (const std::size_t block : {std::size_t{4096}, ListReadPlan::kBlockSize}) {
      for (const int workers : {2, 3}) {
        SCOPED_TRACE(std::string(what) + ", block " + std::to_string(block) + ", " + std::to_string(workers) + " workers");
        ListReadPlan plan;
        plan.workers = workers;
        plan.block_size = block;
        plan.spare_cores = kMaxLanes;
        const Outcome many = read(stream, plan);
        expect_same_records(many.records, one.records);
        for (int l = 0; l < 3; ++l) expect_same_records(many.lanes[l], one.lanes[l]);
        EXPECT_EQ(many.count, one.count);
        EXPECT_EQ(many.err, one.err);
      }
    }
    if (std::string_view(what).find("corrupt") == std::string_view::npos) {
      EXPECT_EQ(one.count, read(list, ListReadPlan{}).count);
    } else {
      EXPECT_NE(one.err.find("corrupt"), std::string::npos) << one.err;
    }
  }
}

// Lines of every kind for --columns 2,5,7 (a join dump's layout): records, and the lines skipped or
// counted, with block boundaries inside and between them.
const char* const kColumnLineKinds[] = {
    "chr1\t10\t11\tchr1\t20\t21\t0.25\n",  // the common shape
    "chr1 3 4 chr1 9 10 4.472136e-05\r\n",
    "c,3,4,c,9,10,0.5\n",
    "c 3 4 c 9 10 0.5 more words\n",
    "# a comment line\n",
    "\n",
    " \t\r\n",
    "c 3 4 c 9 10,\n",        // an empty V: NaN
    "c 3 4 c 9 10 nan\n",     // a NaN written
    "c 3 4 c,,10 0.5\n",      // an empty J: skipped
    "c,,4,c,9,10,0.5\n",      // an empty I: skipped
    "c 1.5d0 4 c 9 10 1.5+2\n",  // the general scanner's forms
    "c 9e9 4 c 9 10 0.5\n",   // an index without a 32-bit value
    "c 16777217 4 c 9 10 0.5\n",  // an imprecise index
    "  # 3 4 c 9 10 0.5\n",   // not a comment: '#' is the second field
};

// A seeded list of n lines drawn from kColumnLineKinds, runs of the common shape among them.
std::string mixed_column_list(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string text;
  const std::size_t kinds = sizeof kColumnLineKinds / sizeof kColumnLineKinds[0];
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = rng() % (2 * kinds);
    if (k < kinds) {
      text += kColumnLineKinds[k];
    } else {
      const std::string a = std::to_string(rng() % 10000 + 1), b = std::to_string(rng() % 10000 + 1);
      text += "chr2\t" + a + "\t" + a + "0\tchr2\t" + b + "\t" + b + "0\t0." + std::to_string(rng() % 100000) + "\n";
    }
  }
  return text;
}

TEST_F(BlocksTest, ColumnListsGiveTheOneThreadRecordsCountsAndWarnings) {
  const Columns join{2, 5, 7};
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string list = mixed_column_list(300, seed);
    expect_same_as_one_thread(list, {1, 3, 8, 29, 64, 1000, 4096}, join);
    // The same lines by 1,2,3 and 3,1,3 (most of them then end reading, or are a header).
    if (seed == 1) {
      expect_same_as_one_thread(list, {7, 64}, {1, 2, 3});
      expect_same_as_one_thread(list, {7, 64}, {3, 1, 3});
    }
  }
  // By 1,2,3 the lines of every shape read without columns, among plain lines.
  expect_same_as_one_thread(mixed_list(300, 4), {1, 5, 64, 1000}, {1, 2, 3});
}

// Every way for a list read by columns to begin and end, around enough lines for several blocks.
TEST_F(BlocksTest, ColumnListsBeginAndEndAsWithOneThread) {
  std::string body;
  for (int i = 1; i <= 60; ++i) body += "c\t" + std::to_string(i) + "\tx\t" + std::to_string(i + 1) + "\t0.5\n";
  const Columns columns{2, 4, 5};
  const std::string beginnings[] = {
      "",
      "chrom\tstart\tx\tend\tcount\n",                    // a header line
      "# made by a tool\n#\n\nchrom\tstart\tx\tend\tcount\n",  // comments, then the header
      "c\t1\tx\t2\t,\nchrom\tstart\tx\tend\tcount\n",     // a record first: not a header
      "\xef\xbb\xbf",                                       // a byte-order mark
      // Comments longer than the prefix the caller's thread reads: the first records are in the
      // workers' blocks, and a header after them is an unreadable line.
      "# " + std::string(60, '-') + "\n# " + std::string(60, '=') + "\n",
  };
  const std::string endings[] = {
      "",
      "c 7 x 8 0.25",                                       // a last line without a line feed
      "c 7 x 8\n",                                          // a line short of field 5
      "c 7 x 8 abc\n" + body,                               // an unreadable line, a long list after
      "chrom start x end count\n" + body,                   // a header after records: unreadable
      std::string("c 7 x 8 0.5\nc 1 x 2 \0 3\n", 25) + body,  // a NUL in the text
      "c 7 x 8 0.5 " + std::string(300, 'w') + "\n" + body,  // a long line among the blocks
  };
  for (const std::string& beginning : beginnings) {
    for (const std::string& ending : endings) {
      SCOPED_TRACE(beginning + "|" + ending);
      expect_same_as_one_thread(beginning + body + ending, {7, 100}, columns);
    }
    expect_same_as_one_thread(beginning + body, {1}, columns);
  }
  expect_same_as_one_thread("chrom start x end count\n# only\n\n", {1, 4}, columns);
  // Blocks of 100 bytes that each start with a comment line, the caller's thread's, and hold 5
  // records after it, the workers': a header-like line after them is unreadable all the same.
  std::string aligned = "# " + std::string(29, '-') + "\n";  // the least prefix, 32 bytes
  for (int k = 0; k < 6; ++k) {
    aligned += "# " + std::string(17, '=') + "\n";
    for (int i = 1; i <= 5; ++i) aligned += "c\t" + std::to_string(i) + "\tx\t" + std::to_string(i + 3) + "\t0.50000\n";
  }
  ASSERT_EQ(aligned.size(), 32u + 6 * 100);
  expect_same_as_one_thread(aligned + "chrom start x end count\n" + body, {100}, columns);
}

// A block boundary inside a 10 MB line, and blocks with no line feed at all: one record spread
// over the blanks of the long line, one with 10 MB of text after its three numbers.
TEST_F(BlocksTest, TenMegabyteLines) {
  const std::string blanks(10'000'000, ' ');
  std::string list = "1 2 0.5\n3" + blanks + "4 0.25\n5 6 0.125 " + std::string(10'000'000, 'x') + "\n7 8 1\n";
  for (int i = 0; i < 1000; ++i) list += "9 10 0.5\n";
  list += "11" + blanks + "12\n";  // cut short
  expect_same_as_one_thread(list, {4096, 1u << 20});
}

// A file cut short while its blocks are read: a block whose parse the statement reader passes by
// (every record here is spread over two lines, "5" and "12 20 0.5", the rest of the second one
// ignored, so a parse from the second line takes it as a record of its own) reads its middle
// again, finds it gone, and the run stops with status 2, as for a failed read.
TEST(ListReadPlanTest, AFileThatShrinksWhileItIsReadIsAFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::ScratchDir dir;
  std::string list;
  for (int i = 0; i < 2000; ++i) list += "5\n" + std::to_string(i % 90 + 10) + " 20 0.5\n";
  dir.write("list.txt", list);
  const std::string path = (dir / "list.txt").string();
  ListReadPlan plan;
  plan.workers = 2;
  plan.block_size = 64;
  plan.chunk_size = 16;
  plan.by_offset = true;
  EXPECT_EXIT(
      {
        ContactListReader reader(opened(path), plan);
        std::int64_t seen = 0;
        reader.for_each([&](const ContactRecord&) {
          if (++seen == 20) {
            // The workers have long filled every block they may hold, well past this point.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (::truncate(path.c_str(), 200) != 0) std::exit(3);
          }
        });
        ListEnd end;
        const Status status = reader.close(end);
        if (!status) std::fprintf(stderr, "%s\n", status.message().c_str());
        std::exit(status ? 0 : 2);
      },
      ::testing::ExitedWithCode(2), "cannot read .*list.txt: the file shrank while it was read");
}

}  // namespace
}  // namespace bead
