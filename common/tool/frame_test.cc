// Tests of the tool frame in the process: check(), the exit a failed status becomes.
#include "common/tool/frame.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace bead {
namespace {

// check() returns on an ok status and otherwise ends the run by the status's kind: a failure with
// status 2, a memory failure with status 1, the message after the tool's name.
TEST(FrameTest, CheckEndsTheRunByTheStatusKind) {
  char tool[] = "Tool";
  char* argv[] = {tool, nullptr};
  const ToolFrame frame("Tool", 1, argv);
  frame.check(Status::ok());
  EXPECT_EXIT(frame.check(Status::failure("cannot write out.dat: No space left on device")),
              ::testing::ExitedWithCode(2), "^Tool: cannot write out.dat: No space left on device\n$");
  EXPECT_EXIT(frame.check(memory_failure("the band", 8, ENOMEM)), ::testing::ExitedWithCode(1),
              "^Tool: cannot obtain 8 bytes for the band: Cannot allocate memory\n"
              "Allocation would exceed memory limit\n$");
}

}  // namespace
}  // namespace bead
