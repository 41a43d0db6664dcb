// Tests of the warning texts, from the facts a run gathers: the forms the end-to-end tests cannot
// reach cheaply (plural saturation, the edges of the advice) beside the common ones.
#include "common/tool/list_warnings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace bead {
namespace {

using How = ListEnd::How;

// The Nres in these runs only shapes the command at the end of the advice. Functions that compare
// against Nres take it as a parameter, so a case can pair kSkewmap, whose command says 500, with
// an nres of 5.
const ListRun kSkewmap = ListRun::contact_tool("Skewmap", "list.txt", "500");
const ListRun kFalloff = ListRun::contact_tool("Falloff", "list.txt", "5");
// The source of standard input has no name to put in a command, so the expected advice for this
// run starts with "... |" where a file's would name list.txt.
const ListRun kStandardInput = ListRun::contact_tool("Falloff", "-", "5");

// Each case compares a whole text, so a changed blank, plural or punctuation mark fails it. Where
// a function returns nothing for a count of 0, the expected text is the empty string.
TEST(ListWarningsTest, Texts) {
  struct Case {
    const char* what;
    // Holds the result computed while the table is built, so the functions under test have all run
    // before the first comparison.
    std::string got;
    std::string expected;
  };
  // The wording is spelled out instead of being taken from base_pair_advice, so a change there
  // shows up as a failure. The subject is left out because it differs: "they" for Skewmap's
  // indices, "the indices" for Falloff's separations.
  const std::string bp = "look like positions in base pairs rather than bead numbers: divide them by the bin size";
  const Case cases[] = {
      {"contact tool's command", kSkewmap.command, "Skewmap - 500"},
      {"Nres as a shell word", ListRun::contact_tool("Falloff", "l", "3*4").command, "Falloff - '3*4'"},
      {"value tool's command", ListRun::value_tool("Outerprod", "values.txt").command, "Outerprod -"},
      {"one record", count_records(1), "1 record"},
      {"no records", count_records(0), "0 records"},

      {"list read to its end", list_end_warning(kSkewmap, {How::kEnd, 0, 7, "", false, "", ""}), ""},
      {"unreadable record", list_end_warning(kSkewmap, {How::kUnreadable, 2, 1, "2 3 abc", false, "1 2 0.5\n2 3 abc", ""}),
       "list.txt:2: unreadable record; the rest of the list is ignored (1 record read): \"2 3 abc\""},
      {"unreadable header line", list_end_warning(kSkewmap, {How::kUnreadable, 1, 0, "i j v", true, "i j v", ""}),
       "list.txt:1: unreadable record; the rest of the list is ignored (0 records read): \"i j v\"...; a header "
       "line: drop it with tail -n +2 list.txt | Skewmap - 500"},
      {"header line of a gzip list", list_end_warning({"l.gz", "Falloff - 5"}, {How::kUnreadable, 1, 0, "i j v", false, "i j v", "zcat"}),
       "l.gz:1: unreadable record; the rest of the list is ignored (0 records read): \"i j v\"; a header "
       "line: drop it with zcat l.gz | tail -n +2 | Falloff - 5"},
      {"comment line of a zstd list on standard input",
       list_end_warning({"-", "Falloff - 5"}, {How::kUnreadable, 3, 2, "# x", false, "1 2 3\n", "zstd -dc"}),
       "-:3: unreadable record; the rest of the list is ignored (2 records read): \"# x\"; a comment "
       "line: drop such lines with ... | zstd -dc | grep -v '^#' | Falloff - 5"},
      {"one record cut short", list_end_warning(kSkewmap, {How::kCutShort, 2, 1, "", false, "", ""}),
       "list.txt:2: last record cut short by the end of the file; it is ignored (1 record read)"},
      {"records cut short", list_end_warning(kSkewmap, {How::kCutShort, 4, 3, "", false, "", ""}),
       "list.txt:4: last record cut short by the end of the file; it is ignored (3 records read)"},
      {"unreadable value", unreadable_value_warning(ListRun::value_tool("Outerprod", "-"), {How::kUnreadable, 2, 1, "x", false, "1\nx", ""}),
       "-:2: unreadable value; the rest of the list is ignored (1 value read): \"x\""},
      {"a value list ends whole", unreadable_value_warning(kSkewmap, {How::kCutShort, 2, 1, "", false, "", ""}), ""},

      {"nothing skipped", skipped_warning(kFalloff, 0, "why", "advice"), ""},
      {"skipped", skipped_warning(kFalloff, 1, "why"), "list.txt: 1 record skipped (why)"},
      {"skipped, advice", skipped_warning(kFalloff, 3, "why", "advice"), "list.txt: 3 records skipped (why); advice"},
      {"no index imprecise", imprecise_warning(kFalloff, 0), ""},
      {"indices imprecise", imprecise_warning(kFalloff, 2),
       "list.txt: 2 records with an index of 16777216 (2^24) or more, where single precision cannot tell an index "
       "from its neighbours"},
      {"no NaN", nan_values_warning(kFalloff, 0, "one", "several"), ""},
      {"one NaN", nan_values_warning(kFalloff, 1, "its mean", "their means"),
       "list.txt: 1 record with a NaN value, which makes its mean NaN; dropping such records keeps the rest of the "
       "profile, e.g. grep -vi nan list.txt | Falloff - 5"},
      {"NaNs from standard input", nan_values_warning(kStandardInput, 2, "its mean", "their means"),
       "-: 2 records with a NaN value, which make their means NaN; dropping such records keeps the rest of the "
       "profile, e.g. ... | grep -vi nan | Falloff - 5"},

      {"base-pair advice", base_pair_advice("they"), "they " + bp},
      // Skewmap: indices in base pairs before a list counted from 0; unrepresentable records give
      // no range.
      {"indices counted from 0", index_range_warning(kFalloff, 5, 2, 0, 4, 0),
       "list.txt: 2 records skipped (an index outside 1 to 5; their indices run from 0 to 4); the list looks "
       "counted from 0: shift it, e.g. awk '{print $1+1, $2+1, $3}' list.txt | Falloff - 5"},
      {"indices in base pairs from 0", index_range_warning(kSkewmap, 5, 2, 0, 501, 1),
       "list.txt: 3 records skipped (an index outside 1 to 5; their indices run from 0 to 501); they " + bp},
      {"indices at 100 x Nres", index_range_warning(kSkewmap, 5, 1, 1, 500, 0),
       "list.txt: 1 record skipped (an index outside 1 to 5; their indices run from 1 to 500)"},
      {"unrepresentable indices only", index_range_warning(kSkewmap, 5, 0, 0, 0, 2),
       "list.txt: 2 records skipped (an index outside 1 to 5)"},
      {"no index out of range", index_range_warning(kSkewmap, 5, 0, 0, 0, 0), ""},
      // Falloff.
      {"separations in base pairs", separation_range_warning(kFalloff, 5, 1, 501, 0),
       "list.txt: 1 record skipped (a separation above 5; the largest is 501); the indices " + bp},
      {"separations at 100 x Nres", separation_range_warning(kFalloff, 5, 2, 500, 1),
       "list.txt: 3 records skipped (a separation above 5; the largest is 500)"},
      {"unrepresentable separations", separation_range_warning(kFalloff, 5, 0, 0, 1),
       "list.txt: 1 record skipped (a separation above 5)"},
      {"negative separations", negative_separation_warning(kFalloff, 2, false),
       "list.txt: 2 records skipped (a negative separation: only pairs with j > i are gathered)"},
      {"a lower triangle", negative_separation_warning(kFalloff, 1, true),
       "list.txt: 1 record skipped (a negative separation: only pairs with j > i are gathered); the list looks "
       "like a lower triangle: swap its columns, e.g. awk '{print $2, $1, $3}' list.txt | Falloff - 5"},
      {"no count saturated", saturated_counts_warning(kFalloff, 0, 0), ""},
      {"one count saturated", saturated_counts_warning(kFalloff, 1, 3),
       "list.txt: separation 3 gathers 16777216 (2^24) records or more, where its single-precision count stops "
       "growing: its mean is off"},
      {"counts saturated", saturated_counts_warning(kFalloff, 3, 2),
       "list.txt: separation 2 and 2 more gather 16777216 (2^24) records or more each, where a single-precision "
       "count stops growing: their means are off"},
  };
  for (const Case& c : cases) {
    // The label is attached to failures only until the end of this turn of the loop, so a failure
    // names its own case.
    SCOPED_TRACE(c.what);
    // EXPECT_EQ does not stop the test, so one run reports every text that differs.
    EXPECT_EQ(c.got, c.expected);
  }
}

// The limit is strict and applies only to a positive Nres. The checks cover both sides of it for a
// small and for the largest 32-bit Nres.
TEST(ListWarningsTest, BasePairsAreBeyondAHundredTimesNres) {
  // 100 x 5 is exactly 500, and the limit itself does not count as beyond.
  EXPECT_FALSE(looks_like_base_pairs(500, 5));
  EXPECT_TRUE(looks_like_base_pairs(501, 5));
  // With Nres 0 the limit would be 0 and 1000000 would exceed it, so only the nres >= 1 test makes
  // this false.
  EXPECT_FALSE(looks_like_base_pairs(1000000, 0));   // no chain: no advice
  // Here the limit would be -300, which any index from 0 up exceeds; the same test rules it out.
  EXPECT_FALSE(looks_like_base_pairs(1000000, -3));
  // 100 x Nres is formed without overflow.
  EXPECT_FALSE(looks_like_base_pairs(214748364700, 2147483647));
  // 100 x 2147483647 is 214748364700, so this value is the first one above the limit. A product
  // wrapped to 32 bits would be -100, and the check just before, at exactly the limit, would then
  // come out true.
  EXPECT_TRUE(looks_like_base_pairs(214748364701, 2147483647));
}

}  // namespace
}  // namespace bead
