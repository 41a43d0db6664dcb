// Tests of the contact list: index rounding, the records handed over, where reading stops and a
// failed read.
#include "common/contacts/contact_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <limits>
#include <string>
#include <vector>

#include "common/input/input_file.h"
#include "common/parse/freeform_read.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {

TEST(ContactListTest, IndicesRoundHalfAwayFromZero) {
  struct Case {
    float x;
    bool ok;
    std::int32_t index;
  };
  const float inf = std::numeric_limits<float>::infinity();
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
    if (c.ok) {
      EXPECT_EQ(got, c.index);
    }
  }
}

// How reading ended, as close() gives it, the file's first bytes aside.
struct End {
  ListEnd::How how = ListEnd::How::kEnd;
  std::int64_t line = 0;
  std::int64_t read = 0;
  std::string text;
};

struct ListCase {
  std::string text;
  std::vector<ContactRecord> records;
  std::int64_t unrepresentable;
  End end;
};

// The list opened as the tools open it.
InputFile open_list(const std::string& path) {
  InputFile file;
  EXPECT_TRUE(file.open(path)) << path;
  return file;
}

class ContactListReaderTest : public ::testing::Test {
 protected:
  void check(const ListCase& c) {
    SCOPED_TRACE(c.text);
    dir_.write("list.txt", c.text);
    ContactListReader reader(open_list((dir_ / "list.txt").string()), 0);
    std::vector<ContactRecord> got;
    reader.for_each([&](const ContactRecord& r) { got.push_back(r); });
    ListEnd end;
    ASSERT_TRUE(reader.close(end));
    ASSERT_EQ(got.size(), c.records.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.records[i].first) << i;
      EXPECT_EQ(got[i].second, c.records[i].second) << i;
      EXPECT_EQ(got[i].value, c.records[i].value) << i;
    }
    EXPECT_EQ(reader.unrepresentable(), c.unrepresentable);
    EXPECT_EQ(end.how, c.end.how);
    EXPECT_EQ(end.line, c.end.line);
    EXPECT_EQ(end.read, c.end.read);
    EXPECT_EQ(end.text, c.end.text);
    EXPECT_FALSE(end.cut);
    if (end.how == ListEnd::How::kUnreadable) {
      EXPECT_EQ(end.head, c.text.substr(0, FreeFormReader::kHeadBytes));
    }
  }
  testing::ScratchDir dir_;
};

using How = ListEnd::How;

TEST_F(ContactListReaderTest, RecordsInFileOrder) {
  const ListCase cases[] = {
      {"1 2 0.5\n2 3 abc\n3 4 0.25\n", {{1, 2, 0.5f}}, 0, {How::kUnreadable, 2, 1, "2 3 abc"}},
      {"1 2\n0.5\n", {{1, 2, 0.5f}}, 0, {How::kEnd, 0, 1, ""}},
      {"1.5 2.5 0.7\n-0.5 0.49 1\n-2.5 2 3\n", {{2, 3, 0.7f}, {-1, 0, 1}, {-3, 2, 3}}, 0, {How::kEnd, 0, 3, ""}},
      {"3.0 0.3e1 1\n", {{3, 3, 1}}, 0, {How::kEnd, 0, 1, ""}},
      {"", {}, 0, {}},
      {"1 2 0.5\n4,,0.25\n", {{1, 2, 0.5f}, {4, 2, 0.25f}}, 0, {How::kEnd, 0, 2, ""}},
      // The holders start at zero: a null first index is bead 0.
      {",5,1\n", {{0, 5, 1}}, 0, {How::kEnd, 0, 1, ""}},
      {"1 2 0.5\n3 4\n", {{1, 2, 0.5f}}, 0, {How::kCutShort, 2, 1, ""}},
      {"1 2 0.5\n\n\n", {{1, 2, 0.5f}}, 0, {How::kEnd, 0, 1, ""}},
      // After lines taken straight from the buffer, line numbers and holders are as if read by
      // statements.
      {"1 2 0.5\n5 6 0.25\n7 8 1\n3 4\n", {{1, 2, 0.5f}, {5, 6, 0.25f}, {7, 8, 1}}, 0, {How::kCutShort, 4, 3, ""}},
      {"1 2 0.5\n5 6 0.25\n,,2\n", {{1, 2, 0.5f}, {5, 6, 0.25f}, {5, 6, 2}}, 0, {How::kEnd, 0, 3, ""}},
      // Records skipped as unrepresentable count as read.
      {"nan 2 1\n1 inf 1\n1e20 2 1\n-3e9 1 1\n5 6 7\n", {{5, 6, 7}}, 4, {How::kEnd, 0, 5, ""}},
      {"nan 2 1\n5 6 x\n", {}, 1, {How::kUnreadable, 2, 1, "5 6 x"}},
  };
  for (const ListCase& c : cases) check(c);
}

// Indices from 2^24 in magnitude on have binary32 neighbours of the same value; they are counted,
// the records still handed over.
TEST(ContactListImpreciseTest, IndicesFrom2To24AreCounted) {
  testing::ScratchDir dir;
  dir.write("list.txt", "16777215 1 1\n1 -16777215 1\n16777216 1 1\n1 -16777216 1\n16777217 1 1\n2 3 4\n");
  ContactListReader reader(open_list((dir / "list.txt").string()), 0);
  std::int64_t handed = 0;
  reader.for_each([&](const ContactRecord&) { ++handed; });
  ListEnd end;
  EXPECT_TRUE(reader.close(end));
  EXPECT_EQ(handed, 6);
  EXPECT_EQ(reader.imprecise(), 3);
}

// A source that fails (here a gzip stream cut short) is the failure close() returns, naming the
// list; the records before it were handed over.
TEST(ContactListFailureTest, AFailedReadIsTheStatusOfClose) {
  testing::ScratchDir dir;
  const std::string path = (dir / "list.txt.gz").string();
  ASSERT_EQ(dir.run("/bin/sh", {"-c", "printf '1 2 0.5\\n' | gzip -c | head -c 20 > list.txt.gz"}).status, 0);
  ContactListReader reader(open_list(path), 0);
  reader.for_each([](const ContactRecord&) {});
  ListEnd end;
  const Status status = reader.close(end);
  EXPECT_FALSE(status);
  EXPECT_EQ(status.kind(), Status::Kind::kFailure);
  EXPECT_TRUE(status.message().starts_with("cannot read " + path + ": ")) << status.message();
}

// A list of lines the plain reader takes, mixed with lines only the statement reads, over many
// read blocks: every record, holder and warning as when each record is read by a statement.
TEST(ContactListTest, ListsMixingPlainAndOtherLinesReadAsByStatements) {
  std::mt19937_64 rng(5);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  const char* other[] = {"4,,0.25\n", "7 8 0.5,\n", " 9 10 1.5d-3\n", "11 12\n13e-5\n", "2*3 0.5\n",
                         "5 6 7 / tail\n", "1.5 2.5 3\n", "20 21 0.1 extra\n", "\n", "30 31 inf\n",
                         "2.5e0 4.0e0 0.5\n", "1.0000001e0 7 0.5\n", "1e10 2 0.5\n", "120e-1 1 1\n",
                         ",4.000000000000000000e+00 2.5\n", "1 2 12345678901234567890.\n"};
  std::string text;
  char line[100];
  while (text.size() < 700000) {  // more than two read blocks
    const int i = 1 + pick(10000), j = 1 + pick(10000);
    const double v = pick(100000000) * 1e-9;
    switch (pick(12)) {
      case 0: text += other[pick(std::size(other))]; break;
      case 1:  // numpy.savetxt
        std::snprintf(line, sizeof line, "%.18e %.18e %.18e\n", static_cast<double>(i), static_cast<double>(j), v);
        text += line;
        break;
      case 2:  // pandas
        std::snprintf(line, sizeof line, "%d\t%d\t%.17g\n", i, j, v);
        text += line;
        break;
      default:
        text += std::to_string(i) + " " + std::to_string(j) + " 0.0" + std::to_string(pick(100000000)) + "\n";
    }
  }
  text += "1 2 0.5\n3 4 oops\n";

  // The reference: statement by statement, through the general statement only.
  std::vector<ContactRecord> expected;
  std::int64_t skipped = 0;  // an index of no 32-bit whole-number value
  {
    FreeFormReader reader = FreeFormReader::from_text(text, 1000);
    float holder[3] = {0, 0, 0};
    const ReadItem items[] = {ReadItem::real(holder[0]), ReadItem::real(holder[1]), ReadItem::real(holder[2])};
    while (reader.read(items) == ReadStatus::kOk) {
      ContactRecord r{};
      if (!round_index(holder[0], r.first) || !round_index(holder[1], r.second)) {
        ++skipped;
        continue;
      }
      r.value = holder[2];
      expected.push_back(r);
    }
  }

  testing::ScratchDir dir;
  dir.write("list.txt", text);
  InputFile file;
  ASSERT_TRUE(file.open((dir / "list.txt").string()).is_ok());
  std::vector<ContactRecord> got;
  ContactListReader reader(std::move(file), 0);
  reader.for_each([&](const ContactRecord& r) { got.push_back(r); });
  ListEnd end;
  ASSERT_TRUE(reader.close(end).is_ok());
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].first, expected[i].first) << i;
    ASSERT_EQ(got[i].second, expected[i].second) << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i].value), std::bit_cast<std::uint32_t>(expected[i].value)) << i;
  }
  const auto lines = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(end.how, ListEnd::How::kUnreadable);
  EXPECT_EQ(end.line, lines);
  EXPECT_EQ(end.read, static_cast<std::int64_t>(got.size()) + skipped);
  EXPECT_EQ(end.text, "3 4 oops");
}

}  // namespace
}  // namespace bead
