// Tests of the read plan: the facts about a list and the run, and the way it is read.
#include "common/contacts/read_plan.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "common/contacts/record_map.h"

namespace bead {
namespace {

// 100 MiB lies well above kParallelBreakEven (8 MiB) and 1 MiB well below it, so a row that uses
// either is decided by the side of the threshold it falls on, not by the exact size.
constexpr std::uint64_t kLong = std::uint64_t{100} << 20;
constexpr std::uint64_t kShort = std::uint64_t{1} << 20;

// Each row gives the facts in declaration order: descriptor, size, compressed, standard input,
// text start and, where a row has a sixth value, the parsing threads at pace. Left out, that value
// is 0, which neither pace rule in plan_list_read matches, so the default worker count stands. The
// run's three values are threads asked for, cores and test block bytes.
TEST(ListReadPlanTest, TheFactsChooseTheWay) {
  struct Case {
    const char* what;
    ListFacts list;
    ReadResources run;
    int workers;
    // Independent of the worker count: a short plain file expects 0 workers with this true,
    // because the size check clears only the workers, while an early return for one thread leaves
    // it false.
    bool by_offset;
    // Compared with the raw field, not prefix_bytes(), so 0 is expected even where the least
    // prefix of 32 bytes would apply.
    std::uint64_t prefix;
    bool wait_for_writer;
    bool widen_pipe;
  };
  const ListFacts file{Descriptor::kRegularFile, kLong, false, false, 0};
  const ListFacts pipe{Descriptor::kPipe, 0, false, false, 0};
  // The default count is min(cores - 1, 10), or all the cores when there are at most two: 8 cores
  // give 7, 64 give 10, 2 give 2. A pace of 5 on 16 cores gives min(10, 5) = 5, but asking for 8
  // threads skips that cap. Blocks of 7 bytes read in turn get a prefix of 4 x 7 = 28, and return
  // before widen_pipe is set, so the pipe in test blocks expects false there.
  const Case cases[] = {
      {"a long plain file, the default", file, {0, 8, 0}, 7, true, 0, false, false},
      {"many cores, the default", file, {0, 64, 0}, kMaxDefaultWorkers, true, 0, false, false},
      {"two cores, both", file, {0, 2, 0}, 2, true, 0, false, false},
      {"the threads asked for", file, {3, 8, 0}, 3, true, 0, false, false},
      {"one thread asked for", file, {1, 8, 0}, 0, false, 0, false, false},
      {"one core", file, {0, 1, 0}, 0, false, 0, false, false},
      {"a short plain file", {Descriptor::kRegularFile, kShort, false, false, 0}, {0, 8, 0}, 0, true, 0, false, false},
      {"a compressed file", {Descriptor::kRegularFile, kLong, true, false, 0}, {0, 8, 0}, 7, false, 0, false, false},
      {"a compressed file decoded on one thread", {Descriptor::kRegularFile, kLong, true, false, 0, 1},
       {0, 16, 0}, 0, false, 0, false, false},
      {"decoded on one thread, in test blocks", {Descriptor::kRegularFile, kLong, true, false, 0, 1},
       {0, 16, 7}, kMaxDefaultWorkers, false, 28, false, false},
      {"decoded on one thread, the threads asked for", {Descriptor::kRegularFile, kLong, true, false, 0, 1},
       {8, 16, 0}, 8, false, 0, false, false},
      {"decoded at the pace of five parsing threads", {Descriptor::kRegularFile, kLong, true, false, 0, 5},
       {0, 16, 0}, 5, false, 0, false, false},
      {"decoded faster than the default workers parse", {Descriptor::kRegularFile, kLong, true, false, 0, 13},
       {0, 16, 0}, kMaxDefaultWorkers, false, 0, false, false},
      {"at the pace of five, the threads asked for", {Descriptor::kRegularFile, kLong, true, false, 0, 5},
       {8, 16, 0}, 8, false, 0, false, false},
      {"at the pace of five, in test blocks", {Descriptor::kRegularFile, kLong, true, false, 0, 5}, {0, 16, 7},
       kMaxDefaultWorkers, false, 28, false, false},
      {"a compressed file of a fourth of the break-even size",
       {Descriptor::kRegularFile, kParallelBreakEven / 4, true, false, 0}, {0, 8, 0}, 7, false, 0, false, false},
      {"a shorter compressed file", {Descriptor::kRegularFile, kParallelBreakEven / 4 - 1, true, false, 0}, {0, 8, 0}, 7,
       false, kParallelBreakEven, false, false},
      {"standard input from a file", {Descriptor::kRegularFile, kLong, false, true, 0}, {0, 8, 0}, 7, false,
       kParallelBreakEven, false, false},
      {"a plain pipe", pipe, {4, 8, 0}, 4, false, kParallelBreakEven, true, true},
      {"a compressed pipe", {Descriptor::kPipe, 0, true, false, 0}, {4, 8, 0}, 4, false, kParallelBreakEven, false,
       true},
      {"a terminal or socket", {Descriptor::kOtherStream, 0, false, false, 0}, {4, 8, 0}, 4, false,
       kParallelBreakEven, true, false},
      {"a descriptor fstat cannot tell", {Descriptor::kUnknown, 0, false, false, 0}, {4, 8, 0}, 4, false,
       kParallelBreakEven, false, false},
      {"a pipe in test blocks", pipe, {0, 1, 7}, 2, false, 28, true, false},
      {"one thread asked for, in test blocks", file, {1, 8, 7}, 0, false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ListReadPlan plan = plan_list_read(c.list, c.run);
    EXPECT_EQ(plan.workers, c.workers);
    EXPECT_EQ(plan.by_offset, c.by_offset);
    EXPECT_EQ(plan.prefix, c.prefix);
    EXPECT_EQ(plan.wait_for_writer, c.wait_for_writer);
    EXPECT_EQ(plan.widen_pipe, c.widen_pipe);
    // The test block size counts only once the plan gets past the one-thread return: the row
    // asking for 1 thread with 7-byte blocks keeps kBlockSize.
    EXPECT_EQ(plan.block_size, c.run.test_block_bytes > 0 && c.workers > 0 ? c.run.test_block_bytes
                                                                            : ListReadPlan::kBlockSize);
  }
  // The cores beside the workers and the caller's thread go to the lanes; in test blocks, all of them.
  EXPECT_EQ(plan_list_read(pipe, {4, 8, 0}).spare_cores, 3);
  // One core gives one worker, raised to 2; the spare count worked out before that, 1 - 1 - 1 =
  // -1, is replaced by kMaxLanes.
  EXPECT_EQ(plan_list_read(pipe, {0, 1, 7}).spare_cores, kMaxLanes);
}

// Read at offsets, the text of a file starts after its byte-order mark, in a plan made here or
// given (by a test) alike; read in turn, a plain pipe's writer is waited for.
TEST(ListReadPlanTest, APlanIsCompletedByTheListsFacts) {
  const ListFacts marked{Descriptor::kRegularFile, kLong, false, false, 3};
  EXPECT_EQ(plan_list_read(marked, {0, 8, 0}).text_start, 3u);
  ListReadPlan given;
  given.workers = 2;
  given.by_offset = true;
  // complete_plan takes the plan by value, so given stays as it was set here and each call starts
  // from the same fields.
  EXPECT_EQ(complete_plan(given, marked).text_start, 3u);
  EXPECT_FALSE(complete_plan(given, marked).wait_for_writer);
  given.by_offset = false;
  const ListFacts pipe{Descriptor::kPipe, 0, false, false, 0};
  EXPECT_TRUE(complete_plan(given, pipe).wait_for_writer);
  EXPECT_EQ(complete_plan(given, pipe).text_start, 0u);
  // Reading a regular file in turn sets no wait: only a plain pipe or other stream has a writer to
  // wait for.
  EXPECT_FALSE(complete_plan(given, marked).wait_for_writer);
}

TEST(ListReadPlanTest, ShortListsAndOneThreadStayOnTheCallersThread) {
  // A plain file of 8 bytes, "1 2 0.5\n".
  const ListFacts file{Descriptor::kRegularFile, 8, false, false, 0};
  // Reads the environment again on every call, so the setenv and unsetenv calls between the
  // expectations take effect.
  const auto plan = [&file](int threads) {
    return plan_list_read(file, {threads, available_cores(), test_block_bytes()});
  };
  ::unsetenv("BEADTOOLS_TEST_BLOCK_BYTES");
  EXPECT_LT(plan(0).workers, 2);
  // Asking for four threads does not override the size check: 8 bytes is below the break-even, so
  // the workers go back to 0.
  EXPECT_LT(plan(4).workers, 2);
  ::setenv("BEADTOOLS_TEST_BLOCK_BYTES", "7", 1);
  const ListReadPlan forced = plan(0);
  // Holds on a one-core machine too, since test blocks raise the count to at least 2 and skip the
  // size check.
  EXPECT_GE(forced.workers, 2);
  EXPECT_EQ(forced.block_size, 7u);
  EXPECT_TRUE(forced.by_offset);
  // One thread asked for is checked first and wins over the test block size.
  EXPECT_LT(plan(1).workers, 2);
  ::unsetenv("BEADTOOLS_TEST_BLOCK_BYTES");
  EXPECT_GE(available_cores(), 1);
}

// The whole value must parse as an unsigned number: "12x" leaves the x unread, while "" and "-5"
// fail at once, as from_chars takes no minus sign for an unsigned type. "0" does parse, to the
// same 0 that means no test blocks.
TEST(ListReadPlanTest, TestBlockBytesFromTheEnvironment) {
  const struct {
    const char* value;  // nullptr: unset
    std::size_t bytes;
  } cases[] = {{nullptr, 0}, {"64", 64}, {"", 0}, {"0", 0}, {"12x", 0}, {"-5", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    // Unset and empty are separate cases: getenv returns null for the first and an empty string
    // for the second, and setenv cannot be given a null value.
    if (c.value == nullptr) {
      ::unsetenv("BEADTOOLS_TEST_BLOCK_BYTES");
    } else {
      ::setenv("BEADTOOLS_TEST_BLOCK_BYTES", c.value, 1);
    }
    EXPECT_EQ(test_block_bytes(), c.bytes);
  }
  ::unsetenv("BEADTOOLS_TEST_BLOCK_BYTES");
}

}  // namespace
}  // namespace bead
