// Tests of the input file: what opening a name gives (standard input, a file named "-", a missing
// file, a folder), the descriptor's close-on-exec flag, and the failure of a read.
#include "common/input/input_file.h"

#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/input/byte_source.h"
#include "tests/support/tool_run.h"
#include "tests/support/compressed_streams.h"

namespace bead {
namespace {

using test_streams::gzip_member;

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

// The bytes of the file's source from where it stands, in reads of up to n bytes, and how the
// last read ended.
SourceStatus read_rest(InputFile& file, std::string& text, std::size_t n = 64) {
  std::string buf(n, '\0');
  for (;;) {
    const SourceRead got = file.source().read(buf.data(), n);
    if (got.status != SourceStatus::kOk) return got.status;
    text.append(buf, 0, got.bytes);
  }
}

// The first n bytes of the file's source, read before anything is changed.
std::string read_first(InputFile& file, std::size_t n) {
  std::string text(n, '\0');
  std::size_t have = 0;
  while (have < n) {
    const SourceRead got = file.source().read(text.data() + have, n - have);
    if (got.status != SourceStatus::kOk) break;
    have += got.bytes;
  }
  text.resize(have);
  return text;
}

// A regular file that ends before the size it had when opened was cut short: a failure, plain or
// decoded; one that grows is read to its new end.
TEST(InputFileTest, AFileCutShortWhileReadFailsAndOneThatGrowsIsReadToItsEnd) {
  testing::ScratchDir dir;
  const std::string path = (dir / "list.txt").string();
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + " " + std::to_string(i + 3) + " 0.5\n";
  {
    dir.write("list.txt", text);
    InputFile file;
    ASSERT_TRUE(file.open(path));
    std::string got = read_first(file, 300);
    ASSERT_EQ(got.size(), 300u);
    ASSERT_EQ(::truncate(path.c_str(), 400), 0);
    EXPECT_EQ(read_rest(file, got), SourceStatus::kError);
    EXPECT_EQ(got, text.substr(0, 400));
    EXPECT_EQ(file.source().failure(), "the file shrank while it was read");
    EXPECT_EQ(file.failure_of(file.source().failure()).message(),
              "cannot read " + path + ": the file shrank while it was read");
  }
  {
    dir.write("list.txt", text);
    InputFile file;
    ASSERT_TRUE(file.open(path));
    std::string got = read_first(file, 300);
    ASSERT_EQ(got.size(), 300u);
    {
      std::ofstream more(path, std::ios::app);
      more << "7 8 0.25\n";
    }
    EXPECT_EQ(read_rest(file, got), SourceStatus::kEnd);
    EXPECT_EQ(got, text + "7 8 0.25\n");
    EXPECT_EQ(file.source().failure(), "");
  }
  {
    // Far more compressed bytes than the decoder reads ahead of the reader.
    std::mt19937 rng(5);
    std::string big;
    while (big.size() < (std::size_t{24} << 20)) {
      big += std::to_string(rng()) + " " + std::to_string(rng() % 97) + " 0.5\n";
    }
    const std::string gz = gzip_member(big);
    dir.write("list.txt.gz", gz);
    const std::string gz_path = (dir / "list.txt.gz").string();
    InputFile file;
    ASSERT_TRUE(file.open(gz_path));
    ASSERT_EQ(file.format(), InputFormat::kGzip);
    std::string got = read_first(file, 1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(::truncate(gz_path.c_str(), 0), 0);
    EXPECT_EQ(read_rest(file, got, 1 << 16), SourceStatus::kError);
    EXPECT_LT(got.size(), big.size());
    EXPECT_EQ(file.source().failure(), "the file shrank while it was read");
  }
}

}  // namespace
}  // namespace bead
