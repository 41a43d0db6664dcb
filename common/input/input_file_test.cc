// Tests of the input file: what opening a name gives (standard input, a file named "-", a missing
// file, a folder), the descriptor's close-on-exec flag, and the failure of a read.
#include "common/input/input_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/input/byte_source.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {

// All the bytes of the file's source.
std::string read_all(InputFile& file) {
  std::string text;
  char buf[64];
  for (SourceRead got; (got = file.source().read(buf, sizeof buf)).status == SourceStatus::kOk;) {
    text.append(buf, got.bytes);
  }
  return text;
}

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(InputFileTest, OpensFilesAndRefusesWhatIsNone) {
  testing::ScratchDir dir;
  dir.write("list.txt", "1 2 0.5\n");
  ::mkdir((dir / "folder").c_str(), 0755);
  struct Case {
    std::string name;
    std::string message;  // "" for a file that opens
  };
  const std::string list = (dir / "list.txt").string();
  const std::string missing = (dir / "missing.txt").string();
  const std::string folder = (dir / "folder").string();
  const Case cases[] = {
      {list, ""},
      {missing, "cannot open " + missing + ": No such file or directory"},
      {"", "cannot open : No such file or directory"},
      {folder, "cannot read " + folder + ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputFile file;
    const Status status = file.open(c.name);
    EXPECT_EQ(status.message(), c.message);
    if (c.message.empty()) {
      ASSERT_TRUE(status);
      ASSERT_TRUE(file.is_open());
      EXPECT_EQ(file.name(), c.name);
      EXPECT_FALSE(file.is_standard_input());
      EXPECT_TRUE(close_on_exec(file.fd()));
      EXPECT_EQ(file.format(), InputFormat::kPlain);
      EXPECT_EQ(read_all(file), "1 2 0.5\n");
      file.close();
      EXPECT_FALSE(file.is_open());
    } else {
      EXPECT_EQ(status.kind(), Status::Kind::kFailure);
      EXPECT_FALSE(file.is_open());
    }
  }
}

// "-" is standard input through a duplicate of descriptor 0, which closing leaves open; "./-" is
// the file named "-".
TEST(InputFileTest, DashIsStandardInputAndDotSlashDashAFile) {
  testing::ScratchDir dir;
  dir.write("-", "a file named dash\n");
  dir.write("stdin.txt", "standard input\n");
  const int saved_stdin = ::dup(STDIN_FILENO);
  const int fake_stdin = ::open((dir / "stdin.txt").c_str(), O_RDONLY);
  ASSERT_GE(fake_stdin, 0);
  ASSERT_EQ(::dup2(fake_stdin, STDIN_FILENO), STDIN_FILENO);
  ::close(fake_stdin);
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  {
    InputFile in;
    ASSERT_TRUE(in.open("-"));
    EXPECT_TRUE(in.is_standard_input());
    EXPECT_NE(in.fd(), STDIN_FILENO);
    EXPECT_TRUE(close_on_exec(in.fd()));
    EXPECT_EQ(read_all(in), "standard input\n");
    in.close();
    EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);  // still open

    InputFile dash;
    ASSERT_TRUE(dash.open("./-"));
    EXPECT_FALSE(dash.is_standard_input());
    EXPECT_EQ(read_all(dash), "a file named dash\n");
  }
  std::filesystem::current_path(cwd);
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
}

TEST(InputFileTest, FailureOfAReadNamesTheFile) {
  testing::ScratchDir dir;
  dir.write("list.txt.gz", "\x1f\x8b\x08");
  InputFile file;
  ASSERT_TRUE(file.open((dir / "list.txt.gz").string()));
  EXPECT_EQ(file.format(), InputFormat::kGzip);
  const Status failed = file.failure_of("truncated gzip stream");
  EXPECT_EQ(failed.kind(), Status::Kind::kFailure);
  EXPECT_EQ(failed.message(), "cannot read " + (dir / "list.txt.gz").string() + ": truncated gzip stream");
}

}  // namespace
}  // namespace bead
