// Tests of the output file's statuses: names checked at the start, descriptor names; failed opens,
// writes and renames name the output, remove the temporary and keep the earlier file; a completed
// output replaces the file and keeps its mode, and an end signal after it leaves the run succeeded.
#include "common/output/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "common/output/temporary.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

constexpr char kEarlier[] = "an earlier output\n";

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Opens name, expecting success.
OutputFile open_ok(const std::string& name) {
  std::optional<OutputFile> out;
  const Status s = OutputFile::open(name, out);
  EXPECT_TRUE(s.is_ok()) << s.message();
  EXPECT_TRUE(out.has_value());
  if (!out.has_value()) std::abort();
  return std::move(*out);
}

// The file-size limit of the process, lowered for one scope (SIGXFSZ ignored, so a write beyond
// it fails with EFBIG).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ignore_write_signals();
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ = {};
};

TEST(OutputFileTest, OpenFailuresNameTheOutput) {
  ScratchDir dir;
  fs::create_directory(dir / "folder");
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {(dir / "folder").string(), "cannot create " + (dir / "folder").string() + ": Is a directory"},
      {(dir / "missing/out.dat").string(), "cannot create " + (dir / "missing/out.dat").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<OutputFile> out;
    const Status s = OutputFile::open(c.name, out);
    EXPECT_EQ(s.kind(), Status::Kind::kFailure);
    EXPECT_EQ(s.message(), c.message);
    EXPECT_FALSE(out.has_value());
  }
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"folder"}));
}

// The header's examples of check_name, as absolute names in a scratch folder.
TEST(OutputFileTest, CheckNameExamples) {
  ScratchDir dir;
  fs::create_directory(dir / "sub");
  fs::create_symlink("nodir/out.dat", dir / "lnk");
  fs::create_symlink("loop", dir / "loop");
  const std::string d = dir.path().string();
  const int closed = ::open("/dev/null", O_RDONLY);
  ::close(closed);
  const std::string not_open = "/dev/fd/" + std::to_string(closed);
  const struct {
    std::string name;
    std::string message;  // "" for ok
  } cases[] = {
      {d + "/out.dat", ""},
      {"/dev/null", ""},
      {"/dev/stderr", ""},
      {d + "/nodir/out.dat", "cannot create " + d + "/nodir/out.dat: folder " + d + "/nodir: No such file or directory"},
      {d + "/lnk", "cannot create " + d + "/lnk: folder " + d + "/nodir: No such file or directory"},
      {d + "/sub", "cannot create " + d + "/sub: Is a directory"},
      {d + "/loop", "cannot create " + d + "/loop: Too many levels of symbolic links"},
      {not_open, "cannot create " + not_open + ": descriptor " + std::to_string(closed) + " is not open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status s = OutputFile::check_name(c.name);
    EXPECT_EQ(s.message(), c.message);
    EXPECT_EQ(s.is_ok(), c.message.empty());
  }
}

// A descriptor name writes to a duplicate of the descriptor, which stays open after the close;
// one open for reading only is refused.
TEST(OutputFileTest, DescriptorNameWritesToTheDescriptor) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  {
    OutputFile out = open_ok("/proc/self/fd/" + std::to_string(p[1]));
    ASSERT_TRUE(out.write("abc", 3).is_ok());
    ASSERT_TRUE(out.close().is_ok());
  }
  EXPECT_GE(::fcntl(p[1], F_GETFL), 0) << "the descriptor itself stays open";
  ::close(p[1]);
  char got[8] = {};
  EXPECT_EQ(::read(p[0], got, sizeof got), 3);
  EXPECT_STREQ(got, "abc");
  std::optional<OutputFile> out;
  const std::string name = "/dev/fd/" + std::to_string(p[0]);
  EXPECT_EQ(OutputFile::open(name, out).message(),
            "cannot create " + name + ": descriptor " + std::to_string(p[0]) + " is open for reading only");
  EXPECT_FALSE(out.has_value());
  ::close(p[0]);
}

TEST(OutputFileTest, WriteToAFullDeviceFailsAndStaysFailed) {
  OutputFile out = open_ok("/dev/full");
  const std::string bytes = "12345\n";
  const Status s = out.write(bytes.data(), bytes.size());
  EXPECT_EQ(s.kind(), Status::Kind::kFailure);
  EXPECT_EQ(s.message(), "cannot write /dev/full: No space left on device");
  // Abandoned: the same failure for what follows, the close included.
  EXPECT_EQ(out.write(bytes.data(), bytes.size()).message(), s.message());
  EXPECT_EQ(out.close().message(), s.message());
}

// A file-size limit in the middle: the temporary is removed at the failed write, the earlier
// output stays, and so it does after the close.
TEST(OutputFileTest, FailedWriteKeepsTheEarlierOutput) {
  ScratchDir dir;
  dir.write("out.dat", kEarlier);
  const std::string name = (dir / "out.dat").string();
  const std::string block(8192, 'x');
  Status s;
  {
    const FileSizeLimit limit(4096);
    OutputFile out = open_ok(name);
    EXPECT_EQ(entries(dir.path()).size(), 2u) << "the temporary beside the output";
    s = out.write(block.data(), block.size());
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"out.dat"}));
    EXPECT_EQ(out.close().message(), s.message());
  }
  EXPECT_EQ(s.message(), "cannot write " + name + ": File too large");
  EXPECT_EQ(dir.read("out.dat"), kEarlier);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"out.dat"}));
}

// The temporary gone before the close: the rename fails, the earlier output stays.
TEST(OutputFileTest, FailedRenameKeepsTheEarlierOutput) {
  ScratchDir dir;
  dir.write("out.dat", kEarlier);
  const std::string name = (dir / "out.dat").string();
  OutputFile out = open_ok(name);
  ASSERT_TRUE(out.write("new\n", 4).is_ok());
  for (const std::string& entry : entries(dir.path())) {
    if (entry != "out.dat") fs::remove(dir / entry);
  }
  const Status s = out.close();
  EXPECT_EQ(s.kind(), Status::Kind::kFailure);
  EXPECT_EQ(s.message(), "cannot replace " + name + ": No such file or directory");
  EXPECT_EQ(dir.read("out.dat"), kEarlier);
}

// An output destroyed before its close is abandoned: the temporary goes, the earlier file stays.
TEST(OutputFileTest, UnclosedOutputLeavesTheEarlierFile) {
  ScratchDir dir;
  dir.write("out.dat", kEarlier);
  {
    OutputFile out = open_ok((dir / "out.dat").string());
    ASSERT_TRUE(out.write("new\n", 4).is_ok());
  }
  EXPECT_EQ(dir.read("out.dat"), kEarlier);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"out.dat"}));
}

// A completed output replaces the file with nothing left beside it; an existing file's permission
// bits are kept, a new file gets 0666 less the umask.
TEST(OutputFileTest, CompletedOutputReplacesTheFileAndKeepsItsMode) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const mode_t mode : {0640u, 0604u, 0777u, 0u}) {
    SCOPED_TRACE(mode);
    ScratchDir dir;
    if (mode != 0) {
      dir.write("out.dat", kEarlier);
      fs::permissions(dir / "out.dat", fs::perms(mode));
    }
    OutputFile out = open_ok((dir / "out.dat").string());
    ASSERT_TRUE(out.write("new\n", 4).is_ok());
    EXPECT_EQ(dir.read("out.dat"), mode != 0 ? std::optional<std::string>(kEarlier) : std::nullopt);
    const Status s = out.close();
    EXPECT_TRUE(s.is_ok()) << s.message();
    EXPECT_EQ(dir.read("out.dat"), "new\n");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"out.dat"}));
    struct stat st;
    ASSERT_EQ(::stat((dir / "out.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode != 0 ? mode : 0666u & ~mask);
  }
}

// Once the output is renamed into place the run has succeeded: an end signal from then on does
// not end it, and the process exits with its own status.
TEST(OutputFileDeathTest, EndSignalAfterTheRenameLeavesTheRunSucceeded) {
  ScratchDir dir;
  dir.write("out.dat", kEarlier);
  const std::string name = (dir / "out.dat").string();
  EXPECT_EXIT(
      {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
        OutputFile out = open_ok(name);
        if (!out.write("new\n", 4).is_ok() || !out.close().is_ok()) ::_exit(3);
        ::kill(::getpid(), SIGTERM);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(dir.read("out.dat"), "new\n");
}

}  // namespace
}  // namespace bead
