// Tests of the contact tools' skeleton in the test's own process: Nres and the run, the list read
// through a map with its counts, the warning at the list's close, a failed read and the output.
#include "common/tool/contact_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace bead {
namespace {

// argv of a command line, kept alive with its strings.
class Argv {
 public:
  explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string& w : words_) pointers_.push_back(w.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// Keeps the records whose first index is below the second; counts the others.
struct AscendingMap {
  using Item = ContactRecord;
  struct Tally {
    std::int64_t dropped = 0;
    void add(const Tally& t) { dropped += t.dropped; }
  };
  bool operator()(const ContactRecord& r, Item& item, Tally& tally) const {
    if (r.first >= r.second) {
      ++tally.dropped;
      return false;
    }
    item = r;
    return true;
  }
};

ToolInfo info(std::string_view name) {
  ToolInfo i;
  i.name = name;
  i.arguments = "ContactPfile Nres";
  return i;
}

TEST(ContactToolTest, ReadsTheListThroughTheMapAndWritesTheOutput) {
  testing::ScratchDir dir;
  dir.write("list.txt", "1 2 0.5\n3 1 9\n1e20 2 1\n16777216 2 1\n2 4 1.5\n");
  const std::string list = (dir / "list.txt").string();
  Argv args({"Falloff", list, "  5", "-o", (dir / "out.dat").string()});
  ContactTool tool(info("Falloff"), args.argc(), args.argv());
  EXPECT_EQ(tool.nres(), 5);
  EXPECT_EQ(tool.run().list, list);
  EXPECT_EQ(tool.run().command, "Falloff - '  5'");

  std::vector<ContactRecord> kept;
  ::testing::internal::CaptureStderr();
  const AscendingMap::Tally tally = tool.read_list(AscendingMap{}, [&](const ContactRecord& r) { kept.push_back(r); });
  tool.warn("");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].first, 1);
  EXPECT_EQ(kept[0].value, 0.5f);
  EXPECT_EQ(kept[1].first, 2);
  EXPECT_EQ(kept[1].second, 4);
  EXPECT_EQ(tally.dropped, 2);
  EXPECT_EQ(tool.unrepresentable(), 1);
  EXPECT_EQ(tool.imprecise(), 1);

  tool.write_output("Fixed.dat", [](FreeFormWriter& writer) {
    writer.text("first").end_record();
    writer.integer(7).end_record();
  });
  EXPECT_EQ(dir.read("out.dat"), " first\n           7\n");
  EXPECT_FALSE(dir.exists("Fixed.dat"));
}

// The warning of a list that stopped at an unreadable record addresses the tool with its Nres.
TEST(ContactToolTest, TheListsEndIsAWarningWithAdvice) {
  testing::ScratchDir dir;
  dir.write("list.txt", "bin1 bin2 count\n1 2 3\n");
  const std::string list = (dir / "list.txt").string();
  Argv args({"Skewmap", list, "500"});
  ContactTool tool(info("Skewmap"), args.argc(), args.argv());
  ::testing::internal::CaptureStderr();
  tool.read_list(KeepRecords{}, [](const ContactRecord&) { ADD_FAILURE() << "a record after the header"; });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Skewmap: warning: " + list + ":1: unreadable record; the rest of the list is ignored (0 records read): "
            "\"bin1 bin2 count\"; a header line: drop it with tail -n +2 " + list + " | Skewmap - 500\n");
}

TEST(ContactToolTest, AFailedReadEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::ScratchDir dir;
  ASSERT_EQ(dir.run("/bin/sh", {"-c", "printf '1 2 0.5\\n' | gzip -c | head -c 20 > list.txt.gz"}).status, 0);
  Argv args({"Skewmap", (dir / "list.txt.gz").string(), "5"});
  EXPECT_EXIT(
      {
        ContactTool tool(info("Skewmap"), args.argc(), args.argv());
        tool.read_list(KeepRecords{}, [](const ContactRecord&) {});
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "Skewmap: cannot read .*list.txt.gz: ");
}

}  // namespace
}  // namespace bead
