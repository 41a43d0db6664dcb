// Tests of the contact list: index rounding, the records handed over, and where reading stops.
#include "common/contacts/contact_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace bead {
namespace {

// Checks the list reader at three levels: the rounding of a single index, whole lists read from a
// scratch directory, and the exit when a list cannot be opened. For the whole lists a fixture
// writes each case's text to a file, reads it through a fresh frame and reader, then compares the
// records, the count of skipped ones and the exact text on standard error. The counters are read
// after the list has been read through and closed.
TEST(ContactListTest, IndicesRoundHalfAwayFromZero) {
  struct Case {
    float x;
    bool ok;
    std::int32_t index;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The accepted range is lopsided: -2^31 fits an int32 but 2^31 does not. Binary32 values are 256
  // apart just beyond 2^31, so -2147483904 is the first one too low.
  const Case cases[] = {
      {2.5f, true, 3},           {-2.5f, true, -3},          {1.4999999f, true, 1},
      {0.49f, true, 0},          {-0.5f, true, -1},          {3.0f, true, 3},
      {-2147483648.0f, true, std::numeric_limits<std::int32_t>::min()},
      {2147483520.0f, true, 2147483520},                     // the largest binary32 below 2^31
      {2147483648.0f, false, 0}, {-2147483904.0f, false, 0}, {1e20f, false, 0},
      {inf, false, 0},           {-inf, false, 0},           {std::nanf(""), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    std::int32_t got = 0;
    EXPECT_EQ(round_index(c.x, got), c.ok);
    // A refused value leaves the index unchecked, so the table's 0 there is only a filler.
    if (c.ok) {
      EXPECT_EQ(got, c.index);
    }
  }
}

struct ListCase {
  std::string text;
  std::vector<ContactRecord> records;
  std::int64_t unrepresentable;
  // Holds only what follows the path; check adds the program name, the path and the line end.
  // Empty means that nothing may be written.
  std::string warning;  // what standard error receives
};

class ContactListReaderTest : public ::testing::Test {
 protected:
  void check(const ListCase& c) {
    SCOPED_TRACE(c.text);
    dir_.write("list.txt", c.text);
    const std::string path = (dir_ / "list.txt").string();
    char name[] = "Skewmap";
    char* argv[] = {name, nullptr};
    ToolFrame frame("Skewmap", 1, argv);
    std::vector<ContactRecord> got;
    ::testing::internal::CaptureStderr();
    std::int64_t skipped = 0;
    {
      // The reader is gone before the captured text is fetched, so output from its destructor
      // would be compared too.
      ContactListReader reader(frame, path);
      reader.for_each([&](const ContactRecord& r) { got.push_back(r); });
      reader.close();
      skipped = reader.unrepresentable();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A fatal check, because the loop below indexes both vectors by the same i. It leaves only
    // this call, so the remaining cases still run.
    ASSERT_EQ(got.size(), c.records.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.records[i].first) << i;
      EXPECT_EQ(got[i].second, c.records[i].second) << i;
      EXPECT_EQ(got[i].value, c.records[i].value) << i;
    }
    EXPECT_EQ(skipped, c.unrepresentable);
    EXPECT_EQ(err, c.warning.empty() ? "" : "Skewmap: warning: " + path + c.warning + "\n");
  }
  testing::ScratchDir dir_;
};

TEST_F(ContactListReaderTest, RecordsInFileOrder) {
  // A null field keeps the previous record's value: "4,,0.25" after "1 2 0.5" gives (4, 2, 0.25).
  // In the last case nan, inf, 1e20 and -3e9 each cost one record, hence 4, and reading goes on to
  // "5 6 7".
  const ListCase cases[] = {
      {"1 2 0.5\n2 3 abc\n3 4 0.25\n", {{1, 2, 0.5f}}, 0,
       ":2: unreadable record; the rest of the list is ignored (1 record read): \"2 3 abc\""},
      {"1 2\n0.5\n", {{1, 2, 0.5f}}, 0, ""},
      {"1.5 2.5 0.7\n-0.5 0.49 1\n-2.5 2 3\n", {{2, 3, 0.7f}, {-1, 0, 1}, {-3, 2, 3}}, 0, ""},
      {"3.0 0.3e1 1\n", {{3, 3, 1}}, 0, ""},
      {"", {}, 0, ""},
      {"1 2 0.5\n4,,0.25\n", {{1, 2, 0.5f}, {4, 2, 0.25f}}, 0, ""},
      // The holders start at zero: a null first index is bead 0.
      {",5,1\n", {{0, 5, 1}}, 0, ""},
      {"1 2 0.5\n3 4\n", {{1, 2, 0.5f}}, 0,
       ":2: last record cut short by the end of the file; it is ignored (1 record read)"},
      {"1 2 0.5\n\n\n", {{1, 2, 0.5f}}, 0, ""},
      // After lines taken straight from the buffer, line numbers and holders are as if read by
      // statements.
      {"1 2 0.5\n5 6 0.25\n7 8 1\n3 4\n", {{1, 2, 0.5f}, {5, 6, 0.25f}, {7, 8, 1}}, 0,
       ":4: last record cut short by the end of the file; it is ignored (3 records read)"},
      {"1 2 0.5\n5 6 0.25\n,,2\n", {{1, 2, 0.5f}, {5, 6, 0.25f}, {5, 6, 2}}, 0, ""},
      {"nan 2 1\n1 inf 1\n1e20 2 1\n-3e9 1 1\n5 6 7\n", {{5, 6, 7}}, 4, ""},
  };
  for (const ListCase& c : cases) check(c);
}

// Indices from 2^24 in magnitude on have binary32 neighbours of the same value; they are counted,
// the records still handed over.
TEST(ContactListImpreciseTest, IndicesFrom2To24AreCounted) {
  testing::ScratchDir dir;
  dir.write("list.txt", "16777215 1 1\n1 -16777215 1\n16777216 1 1\n1 -16777216 1\n16777217 1 1\n2 3 4\n");
  char name[] = "Falloff";
  char* argv[] = {name, nullptr};
  ToolFrame frame("Falloff", 1, argv);
  ContactListReader reader(frame, (dir / "list.txt").string());
  std::int64_t handed = 0;
  reader.for_each([&](const ContactRecord&) { ++handed; });
  reader.close();
  EXPECT_EQ(handed, 6);
  EXPECT_EQ(reader.imprecise(), 3);
}

TEST(ContactListFailureTest, MissingListIsAFatalStop) {
  char name[] = "Falloff";
  char* argv[] = {name, nullptr};
  ToolFrame frame("Falloff", 1, argv);
  // The constructor runs in a child process, so its exit does not end the test program.
  EXPECT_EXIT(ContactListReader(frame, "/nonexistent/list.txt"),
              ::testing::ExitedWithCode(2), "Falloff: cannot open /nonexistent/list.txt: No such file or directory");
}

}  // namespace
}  // namespace bead
