// Tests of the float arrays: zero on arrival, values kept as they grow, and the memory failure's text.
#include "common/tool/float_array.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

namespace bead {
namespace {

TEST(FloatArrayTest, GrowKeepsValuesAndZeroesNewElements) {
  FloatArray a;
  ASSERT_TRUE(a.grow(3, "a").is_ok());
  EXPECT_EQ(a.size(), 3);
  a(1) = 1.5f;
  a(3) = -2.0f;
  // One value at a time, across many pages and remappings.
  for (std::int64_t n = 4; n <= 300000; ++n) ASSERT_TRUE(a.grow(n, "a").is_ok());
  EXPECT_EQ(a.size(), 300000);
  EXPECT_EQ(a(1), 1.5f);
  EXPECT_EQ(a(2), 0.0f);
  EXPECT_EQ(a(3), -2.0f);
  for (std::int64_t i = 4; i <= a.size(); ++i) ASSERT_EQ(a(i), 0.0f) << i;
  ASSERT_TRUE(a.grow(10, "a").is_ok());
  EXPECT_EQ(a.size(), 300000) << "a smaller count leaves the array as it is";

  FloatArray m;
  ASSERT_TRUE(m.grow_matrix(7, 11, "m").is_ok());
  EXPECT_EQ(m.size(), 77);
  ASSERT_TRUE(m.grow_matrix(0, 11, "m").is_ok());
  EXPECT_EQ(m.size(), 77);
  m.release();
  EXPECT_EQ(m.size(), 0);
  EXPECT_EQ(m.data(), nullptr);
}

// The memory stop's two lines, and the arrays that cannot be had: unchanged by the failure.
TEST(FloatArrayTest, StorageThatCannotBeObtainedIsAMemoryFailure) {
  const Status text = memory_failure("the value list", 4000, ENOMEM);
  EXPECT_EQ(text.kind(), Status::Kind::kMemory);
  EXPECT_EQ(text.message(),
            "cannot obtain 4000 bytes for the value list: Cannot allocate memory\n"
            "Allocation would exceed memory limit");

  FloatArray fresh;
  const struct {
    const char* what;
    Status status;
    std::string message;
  } cases[] = {
      {"beyond the address space", fresh.grow(std::int64_t{1} << 60, "the band"),
       "cannot obtain 4611686018427387904 bytes for the band: Cannot allocate memory\n"
       "Allocation would exceed memory limit"},
      {"a byte count beyond 64 bits", fresh.grow(std::numeric_limits<std::int64_t>::max(), "the band"),
       "cannot obtain more than 2^64 bytes for the band: Cannot allocate memory\n"
       "Allocation would exceed memory limit"},
      {"rows x columns whose bytes pass half the address range",
       fresh.grow_matrix(std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(), "the band"),
       "cannot obtain more than 2^64 bytes for the band: Cannot allocate memory\n"
       "Allocation would exceed memory limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status.kind(), Status::Kind::kMemory);
    EXPECT_EQ(c.status.message(), c.message);
  }
  EXPECT_EQ(fresh.size(), 0);
  EXPECT_EQ(fresh.data(), nullptr);

  // A remapping that fails (the system's reason varies) leaves the array and its values.
  FloatArray a;
  ASSERT_TRUE(a.grow(5, "a").is_ok());
  a(5) = 3.0f;
  const Status s = a.grow(std::int64_t{1} << 60, "the band");
  EXPECT_EQ(s.kind(), Status::Kind::kMemory);
  EXPECT_TRUE(s.message().starts_with("cannot obtain 4611686018427387904 bytes for the band: ")) << s.message();
  EXPECT_TRUE(s.message().ends_with("\nAllocation would exceed memory limit")) << s.message();
  EXPECT_EQ(a.size(), 5);
  EXPECT_EQ(a(5), 3.0f);
}

}  // namespace
}  // namespace bead
