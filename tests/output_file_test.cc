// End to end through the built tools: an earlier output survives every failed or interrupted run,
// and a finished run's output is complete, whatever else happens around it; names of the run's
// descriptors, and links in shared folders.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace bead {
namespace {

namespace fs = std::filesystem;
using testing::RunOptions;
using testing::RunResult;
using testing::ScratchDir;

constexpr char kEarlier[] = "an earlier output\n";

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The names in a folder, hidden ones included.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether a file holds exactly want; a difference is shown by the sizes and the first differing
// byte, not by the bytes (the files here run to gigabytes).
::testing::AssertionResult holds(const std::optional<std::string>& got, const std::optional<std::string>& want) {
  if (got == want) return ::testing::AssertionSuccess();
  if (!got || !want) return ::testing::AssertionFailure() << (got ? "the file should be missing" : "the file is missing");
  std::size_t i = 0;
  while (i < got->size() && i < want->size() && (*got)[i] == (*want)[i]) ++i;
  return ::testing::AssertionFailure() << "the file has " << got->size() << " bytes, " << want->size()
                                       << " expected; they differ from byte " << i;
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// No core files for the length of a scope: a core-dumping signal would leave one in the folder.
class CoreDumpsOff {
 public:
  CoreDumpsOff() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    struct rlimit none = saved_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &none);
  }
  ~CoreDumpsOff() { ::setrlimit(RLIMIT_CORE, &saved_); }
  CoreDumpsOff(const CoreDumpsOff&) = delete;
  CoreDumpsOff& operator=(const CoreDumpsOff&) = delete;

 private:
  struct rlimit saved_ = {};
};

// Starts a built tool in the folder with its standard streams on /dev/null; returns its pid.
pid_t spawn_tool(const ScratchDir& dir, const std::string& tool, const std::vector<std::string>& args) {
  const std::string program = testing::tool_path(tool);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::signal(SIGPIPE, SIG_DFL);
    if (::chdir(dir.path().c_str()) == 0) ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status of a child, or 128 + the signal that ended it.
int wait_for(pid_t pid) {
  int wstatus = 0;
  if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid) return -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Watches a folder for a file renamed into it.
class RenameWatch {
 public:
  explicit RenameWatch(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
  }
  ~RenameWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  RenameWatch(const RenameWatch&) = delete;
  RenameWatch& operator=(const RenameWatch&) = delete;

  // Returns at the first rename into the folder, or at `until`.
  void wait_until(std::chrono::steady_clock::time_point until) const {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) > 0) return;
    }
  }

 private:
  int fd_;
};

// One run of each tool whose output is 100-200 kB, with its output's name.
struct ToolRun {
  const char* tool;
  std::vector<std::string> args;
  const char* output;
};

const std::vector<ToolRun>& large_runs() {
  static const std::vector<ToolRun> runs = {
      {"Skewmap", {"chain.txt", "5000"}, "Skewmap.dat"},    // 150 kB
      {"Falloff", {"chain.txt", "5000"}, "Falloff.dat"},    // 175 kB
      {"Outerprod", {"values.txt"}, "fdata.bin"},           // 160 kB
  };
  return runs;
}

// The inputs of large_runs.
void write_inputs(const ScratchDir& dir) {
  std::string chain;
  for (int i = 1; i < 5000; ++i) chain += std::to_string(i) + " " + std::to_string(i + 1) + " 1\n";
  dir.write("chain.txt", chain);
  dir.write("values.txt", repeat("1.5\n", 200));
}

TEST(OutputReplacement, FileSizeLimitInTheMiddleKeepsTheEarlierOutput) {
  for (const ToolRun& t : large_runs()) {
    SCOPED_TRACE(t.tool);
    ScratchDir dir;
    write_inputs(dir);
    dir.write(t.output, kEarlier);
    const std::set<std::string> before = entries(dir.path());
    RunOptions options;
    options.file_size_limit = 64 * 1024;
    const RunResult r = dir.run_tool(t.tool, t.args, options);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(std::string(t.tool) + ": cannot write " + t.output + ": File too large"), std::string::npos)
        << r.err;
    EXPECT_TRUE(holds(dir.read(t.output), kEarlier));
    EXPECT_EQ(entries(dir.path()), before) << "no temporary is left behind";
  }
}

// A finished run leaves exactly its output: the earlier one replaced, nothing else in the folder.
TEST(OutputReplacement, FinishedRunReplacesTheOutputAndLeavesNothingElse) {
  for (const ToolRun& t : large_runs()) {
    SCOPED_TRACE(t.tool);
    ScratchDir reference;
    write_inputs(reference);
    ASSERT_EQ(reference.run_tool(t.tool, t.args).status, 0);
    ScratchDir dir;
    write_inputs(dir);
    dir.write(t.output, kEarlier);
    const std::set<std::string> before = entries(dir.path());
    const RunResult r = dir.run_tool(t.tool, t.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(holds(dir.read(t.output), reference.read(t.output)));
    EXPECT_EQ(entries(dir.path()), before);
  }
}

// 30,000 values make 3.6 GB: the signal comes a moment after the temporary appears, mid-write.
// Every signal whose default action ends the process gives the same end: the temporary is
// removed, the earlier output kept, and the run ends by that signal.  (SIGSEGV, SIGBUS and SIGFPE
// are left out: a sanitizer build handles them itself.)  The common end signals come later in the
// write than the others.
TEST(OutputReplacement, EveryEndingSignalDuringTheWriteKeepsTheEarlierOutputAndEndsBySignal) {
  const CoreDumpsOff no_cores;
  struct Case {
    int sig;
    int delay_ms;
  };
  std::vector<Case> cases;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) cases.push_back({sig, 150});
  for (const int sig : {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGSTKFLT, SIGXCPU, SIGVTALRM,
                        SIGPROF, SIGIO, SIGPWR, SIGSYS, SIGRTMIN, SIGRTMAX})
    cases.push_back({sig, 20});
  for (const Case& c : cases) {
    SCOPED_TRACE(::strsignal(c.sig));
    ScratchDir dir;
    dir.write("values.txt", repeat("1.5\n", 30000));
    dir.write("fdata.bin", kEarlier);
    const std::set<std::string> before = entries(dir.path());
    RunOptions options;
    options.signal = c.sig;
    options.signal_after_entry = ".fdata.bin.";
    options.signal_delay_ms = c.delay_ms;
    const RunResult r = dir.run_tool("Outerprod", {"values.txt"}, options);
    EXPECT_EQ(r.status, 128 + c.sig) << r.err;
    EXPECT_TRUE(holds(dir.read("fdata.bin"), kEarlier));
    EXPECT_EQ(entries(dir.path()), before) << "no temporary is left behind";
  }
}

// Started with an ending signal ignored (nohup for SIGHUP), a run is not ended by it and completes
// its output.
TEST(OutputReplacement, IgnoredEndSignalsStayIgnored) {
  for (const int sig : {SIGHUP, SIGQUIT, SIGUSR1}) {
    SCOPED_TRACE(::strsignal(sig));
    ScratchDir dir;
    dir.write("empty.txt", "");
    RunOptions options;
    options.ignored_signals = {sig};
    options.signal = sig;
    options.signal_after_entry = ".Falloff.dat.";
    const RunResult r = dir.run_tool("Falloff", {"empty.txt", "1000000"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir / "Falloff.dat"), 1000000u * 35);
  }
}

// A run killed at any moment ends one of two ways: before its output is renamed into place, by the
// signal with the earlier output kept; after, with status 0 and the new output in place.  Each
// run gets SIGTERM as soon as the rename is seen, or at a moment drawn across a run's length,
// whichever comes first.
TEST(OutputReplacement, SignalAroundTheRenameEndsOneOfTwoWays) {
  ScratchDir reference;
  reference.write("empty.txt", "");
  ASSERT_EQ(reference.run_tool("Falloff", {"empty.txt", "100000"}).status, 0);
  const std::optional<std::string> complete = reference.read("Falloff.dat");
  ScratchDir dir;
  dir.write("empty.txt", "");
  const std::vector<std::string> args = {"empty.txt", "100000"};
  const auto started = std::chrono::steady_clock::now();
  dir.write("Falloff.dat", kEarlier);
  ASSERT_EQ(wait_for(spawn_tool(dir, "Falloff", args)), 0);
  const auto run_length = std::chrono::steady_clock::now() - started;
  std::mt19937 random(12345);
  int ended_by_signal = 0, replaced = 0;
  for (int i = 0; i < 150 && std::chrono::steady_clock::now() - started < std::chrono::seconds(30); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    dir.write("Falloff.dat", kEarlier);
    const RenameWatch watch(dir.path());
    const pid_t pid = spawn_tool(dir, "Falloff", args);
    const auto at = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::uniform_real_distribution<double>(0.0, 1.5)(random) * run_length);
    watch.wait_until(at);
    ::kill(pid, SIGTERM);
    const int status = wait_for(pid);
    const std::optional<std::string> output = dir.read("Falloff.dat");
    if (status == 0) {
      ++replaced;
      EXPECT_TRUE(holds(output, complete)) << "status 0 with the new output";
    } else {
      ++ended_by_signal;
      EXPECT_EQ(status, 128 + SIGTERM);
      EXPECT_TRUE(holds(output, kEarlier)) << "ended by the signal, with the earlier output";
    }
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"Falloff.dat", "empty.txt"}));
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "note: " << ended_by_signal << " runs ended by the signal, " << replaced << " replaced the output\n";
}

// A long run and a short one in one folder, the short one started and ended while the long one
// writes: the final file is one run's complete output (never the short one over a part of the
// long one).
TEST(OutputReplacement, ConcurrentRunsLeaveOneCompleteOutput) {
  ScratchDir long_alone, short_alone, dir;
  for (const ScratchDir* d : {&long_alone, &short_alone, &dir}) d->write("empty.txt", "");
  ASSERT_EQ(long_alone.run_tool("Falloff", {"empty.txt", "3000000"}).status, 0);
  ASSERT_EQ(short_alone.run_tool("Falloff", {"empty.txt", "300"}).status, 0);
  // The short run starts once the long one has written into its output (or its temporary).
  const std::string script =
      "\"$0\" empty.txt 3000000 & long=$!\n"
      "for i in $(seq 500); do find . -name '*Falloff.dat*' -size +0 | grep -q . && break; sleep 0.01; done\n"
      "\"$0\" empty.txt 300; short=$?\n"
      "kill -0 $long 2>/dev/null && echo overlapped\n"
      "wait $long; echo \"$? $short\"\n";
  const RunResult r = dir.run("/bin/sh", {"-c", script, testing::tool_path("Falloff")});
  EXPECT_NE(r.out.find("0 0\n"), std::string::npos) << "both runs end with status 0: " << r.out << r.err;
  if (r.out.find("overlapped") == std::string::npos) std::cout << "note: the runs did not overlap\n";
  const std::optional<std::string> final_output = dir.read("Falloff.dat");
  const ::testing::AssertionResult is_long = holds(final_output, long_alone.read("Falloff.dat"));
  EXPECT_TRUE(is_long || holds(final_output, short_alone.read("Falloff.dat")))
      << "neither run's output; against the long one: " << is_long.message();
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"Falloff.dat", "empty.txt"}));
}

// A warning to a standard error nobody reads is dropped: the output and the status are as always.
TEST(OutputReplacement, WarningToAClosedStandardErrorIsDropped) {
  const struct {
    const char* tool;
    std::vector<std::string> args;
    const char* output;
    const char* input;  // bad.txt, with a warning
  } runs[] = {
      {"Skewmap", {"bad.txt", "3"}, "Skewmap.dat", "1 2 1\n2 3 x\n"},
      {"Falloff", {"bad.txt", "3"}, "Falloff.dat", "1 2 1\n2 3 x\n"},
      {"Outerprod", {"bad.txt"}, "fdata.bin", "1\nx\n"},
  };
  for (const auto& t : runs) {
    SCOPED_TRACE(t.tool);
    ScratchDir reference, dir;
    for (const ScratchDir* d : {&reference, &dir}) d->write("bad.txt", t.input);
    const RunResult warned = reference.run_tool(t.tool, t.args);
    ASSERT_EQ(warned.status, 0);
    ASSERT_NE(warned.err.find("warning"), std::string::npos) << "the input gives a warning";
    RunOptions options;
    options.stderr_closed = true;
    EXPECT_EQ(dir.run_tool(t.tool, t.args, options).status, 0);
    EXPECT_TRUE(holds(dir.read(t.output), reference.read(t.output)));
  }
}

// Symbolic links: a link to a regular file (in another folder, relative or absolute, existing or
// not yet) stays a link and its target gets the output; a link to something else is written
// through.
TEST(OutputReplacement, SymbolicLinks) {
  const std::string falloff_3 = [] {
    ScratchDir d;
    d.write("empty.txt", "");
    d.run_tool("Falloff", {"empty.txt", "3"});
    return d.read("Falloff.dat").value_or("");
  }();
  ScratchDir elsewhere;
  const struct {
    const char* what;
    std::string link;        // Falloff.dat -> link
    fs::path target;         // the file that gets the output (empty: none)
    bool target_exists;
  } cases[] = {
      {"absolute, to another folder", (elsewhere / "a.dat").string(), elsewhere / "a.dat", true},
      {"relative, into a subfolder", "sub/b.dat", "sub/b.dat", true},
      {"to a file not there yet", "sub/new.dat", "sub/new.dat", false},
      {"to a link to a file", "sub/link2", "sub/c.dat", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("empty.txt", "");
    fs::create_directory(dir / "sub");
    fs::create_symlink("c.dat", dir / "sub/link2");
    const fs::path target = c.target.is_absolute() ? c.target : dir / c.target;
    if (c.target_exists) {
      std::ofstream(target) << kEarlier;
      fs::permissions(target, fs::perms(0640));
    }
    fs::create_symlink(c.link, dir / "Falloff.dat");
    const RunResult r = dir.run_tool("Falloff", {"empty.txt", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "Falloff.dat"));
    EXPECT_EQ(fs::read_symlink(dir / "Falloff.dat"), c.link);
    EXPECT_EQ(read_file(target), falloff_3);
    if (c.target_exists) {
      EXPECT_EQ(mode_of(target), 0640u);
    }
    for (const fs::path& folder : {dir.path(), dir / "sub", elsewhere.path()}) {
      for (const std::string& name : entries(folder)) EXPECT_NE(name[0], '.') << "a temporary left in " << folder;
    }
    fs::remove(target);
  }
}

TEST(OutputReplacement, LinksToOtherThanFilesAreWrittenThrough) {
  ScratchDir dir;
  dir.write("values.txt", "1\n2\n");
  fs::create_symlink("/dev/full", dir / "fdata.bin");
  RunResult r = dir.run_tool("Outerprod", {"values.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot write fdata.bin: No space left on device"), std::string::npos) << r.err;

  fs::remove(dir / "fdata.bin");
  fs::create_symlink("/dev/null", dir / "fdata.bin");
  EXPECT_EQ(dir.run_tool("Outerprod", {"values.txt"}).status, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(fs::read_symlink(dir / "fdata.bin"), "/dev/null");

  // Through /proc to the run's own standard output, a pipe here.
  fs::remove(dir / "fdata.bin");
  fs::create_symlink("/dev/stdout", dir / "fdata.bin");
  r = dir.run_tool("Outerprod", {"values.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 16u);
  EXPECT_EQ(fs::read_symlink(dir / "fdata.bin"), "/dev/stdout");
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"fdata.bin", "values.txt"}));
}

// An existing output's permission bits are kept; a new one gets 0666 less the umask.
TEST(OutputReplacement, PermissionBits) {
  for (const mode_t mode : {0640u, 0600u, 0604u, 0777u}) {
    SCOPED_TRACE(mode);
    ScratchDir dir;
    dir.write("empty.txt", "");
    dir.write("Falloff.dat", kEarlier);
    fs::permissions(dir / "Falloff.dat", fs::perms(mode));
    ASSERT_EQ(dir.run_tool("Falloff", {"empty.txt", "3"}).status, 0);
    EXPECT_NE(dir.read("Falloff.dat"), kEarlier);
    EXPECT_EQ(mode_of(dir / "Falloff.dat"), mode);
  }
  ScratchDir dir;
  dir.write("empty.txt", "");
  ASSERT_EQ(dir.run_tool("Falloff", {"empty.txt", "3"}).status, 0);
  EXPECT_EQ(mode_of(dir / "Falloff.dat"), 0666u & ~current_umask());
}

// Run as an unprivileged user, so that the folder's and the file's permissions hold.  A folder
// that refuses new files still lets the run write an output it may write, in place.
TEST(OutputReplacement, FolderThatRefusesNewFiles) {
  const struct {
    const char* what;
    mode_t folder;
    mode_t output;  // 0: no output yet
    int status;
    bool replaced;
  } cases[] = {
      {"read-only folder, writable output", 0555, 0666, 0, true},
      {"read-only folder, no output", 0555, 0, 2, false},
      {"read-only folder, read-only output", 0555, 0444, 2, false},
      {"writable folder, read-only output", 0777, 0444, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("empty.txt", "");
    if (c.output != 0) {
      dir.write("Falloff.dat", kEarlier);
      fs::permissions(dir / "Falloff.dat", fs::perms(c.output));
    }
    fs::permissions(dir.path(), fs::perms(c.folder));
    RunOptions options;
    options.unprivileged = true;
    const RunResult r = dir.run_tool("Falloff", {"empty.txt", "3"}, options);
    fs::permissions(dir.path(), fs::perms(0700));
    if (r.status == testing::kCannotDropPrivileges) GTEST_SKIP() << "cannot run as an unprivileged user: " << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Falloff: cannot create Falloff.dat: Permission denied"), std::string::npos) << r.err;
    }
    if (c.replaced) {
      EXPECT_EQ(fs::file_size(dir / "Falloff.dat"), 3u * 35);
    } else if (c.output != 0) {
      EXPECT_TRUE(holds(dir.read("Falloff.dat"), kEarlier));
    }
    const std::set<std::string> want = c.output != 0 ? std::set<std::string>{"Falloff.dat", "empty.txt"}
                                                     : std::set<std::string>{"empty.txt"};
    EXPECT_EQ(entries(dir.path()), want);
  }
}

// A contact list of a chain of 300 beads, and Skewmap's output of it with Nres 300.
std::string chain_list() {
  std::string list;
  for (int i = 1; i < 300; ++i) list += std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i % 7 + 1) + "\n";
  return list;
}

// Where -o names a descriptor of the run, the output goes to that descriptor as the shell gave it:
// a file opened for appending keeps what it held and gets the output at its end.
TEST(OutputDescriptors, NamesOfDescriptorsWriteToTheDescriptor) {
  ScratchDir reference;
  reference.write("list.txt", chain_list());
  ASSERT_EQ(reference.run_tool("Skewmap", {"list.txt", "300"}).status, 0);
  const std::string profile = reference.read("Skewmap.dat").value_or("");
  ASSERT_FALSE(profile.empty());
  const struct {
    const char* name;
    const char* redirection;
  } cases[] = {
      {"/dev/stdout", ">>log.dat"},
      {"/dev/fd/1", ">>log.dat"},
      {"/proc/self/fd/1", ">>log.dat"},
      {"/dev/stderr", "2>>log.dat"},
      {"/dev/fd/5", "5>>log.dat"},
      {"to-stdout", ">>log.dat"},  // a link to /dev/stdout
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.redirection);
    ScratchDir dir;
    dir.write("list.txt", chain_list());
    fs::create_symlink("/dev/stdout", dir / "to-stdout");
    const std::string script = std::string("printf 'PREVIOUS\\n' > log.dat; \"$0\" list.txt 300 -o ") + c.name + " " +
                               c.redirection + "; echo $?";
    const RunResult r = dir.run("/bin/sh", {"-c", script, testing::tool_path("Skewmap")});
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(holds(dir.read("log.dat"), "PREVIOUS\n" + profile));
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"list.txt", "log.dat", "to-stdout"}));
    EXPECT_EQ(fs::read_symlink(dir / "to-stdout"), "/dev/stdout");
  }
}

// A descriptor that is not open for writing stops the run at the start, before the input is
// opened (missing.txt is never named).
TEST(OutputDescriptors, DescriptorNotOpenForWritingIsRefusedAtTheStart) {
  const struct {
    const char* name;
    const char* redirection;
    const char* err;
  } cases[] = {
      {"/dev/fd/7", "", "Skewmap: cannot create /dev/fd/7: descriptor 7 is not open\n"},
      {"/dev/stdout", ">&-", "Skewmap: cannot create /dev/stdout: descriptor 1 is not open\n"},
      {"/proc/self/fd/6", "6<list.txt", "Skewmap: cannot create /proc/self/fd/6: descriptor 6 is open for reading only\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.redirection);
    ScratchDir dir;
    dir.write("list.txt", chain_list());
    const std::string script = std::string("exec 7>&-; \"$0\" missing.txt 300 -o ") + c.name + " " + c.redirection;
    const RunResult r = dir.run("/bin/sh", {"-c", script, testing::tool_path("Skewmap")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"list.txt"}));
  }
}

// An output link into a missing folder (or through a file) is refused at the start, as a missing
// folder named with -o is, before the input is opened (missing.txt is never named).
TEST(OutputLinks, LinkIntoAMissingFolderIsRefusedAtTheStart) {
  const struct {
    const char* link;
    const char* leads_to;
    const char* err;
  } cases[] = {
      {"lnk", "nodir/out.dat", "Skewmap: cannot create lnk: folder nodir: No such file or directory\n"},
      {"sub/lnk", "../nodir/out.dat", "Skewmap: cannot create sub/lnk: folder sub/../nodir: No such file or directory\n"},
      {"lnk", "sub/lnk2", "Skewmap: cannot create lnk: folder sub/nodir: No such file or directory\n"},
      {"lnk", "list.txt/out.dat", "Skewmap: cannot create lnk: folder list.txt: Not a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " -> " + c.leads_to);
    ScratchDir dir;
    dir.write("list.txt", chain_list());
    fs::create_directory(dir / "sub");
    fs::create_symlink("nodir/out2.dat", dir / "sub/lnk2");
    fs::create_symlink(c.leads_to, dir / c.link);
    const RunResult r = dir.run_tool("Skewmap", {"missing.txt", "300", "-o", c.link});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
  }
}

// As root: a symbolic link in a sticky folder writable by all is followed only where the system's
// protected_symlinks rule would follow it (the link is the run's user's, or the folder's owner's),
// at every hop; otherwise status 2 naming the link, and nothing is written.
TEST(OutputLinks, LinksInAStickyWorldWritableFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link another owner needs root";
  constexpr uid_t kRoot = 0, kOther = 65534;
  const std::string falloff_3 = [] {
    ScratchDir d;
    d.write("empty.txt", "");
    d.run_tool("Falloff", {"empty.txt", "3"});
    return d.read("Falloff.dat").value_or("");
  }();
  constexpr char kRefused[] = "a symbolic link of another user in a sticky world-writable folder, not followed";
  const struct {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;      // of shared/out.dat -> ../secret.dat
    bool target_exists;
    bool hop;              // shared/out.dat is root's, -> hop, another user's link -> ../secret.dat
    std::string err;       // "" when followed
  } cases[] = {
      {"another user's link to an existing file", 01777, kRoot, kOther, true, false,
       std::string("Falloff: cannot create shared/out.dat: ") + kRefused + "\n"},
      {"another user's dangling link", 01777, kRoot, kOther, false, false,
       std::string("Falloff: cannot create shared/out.dat: ") + kRefused + "\n"},
      {"another user's link at the second hop", 01777, kRoot, kRoot, true, true,
       std::string("Falloff: cannot create shared/out.dat: it leads to shared/hop, ") + kRefused + "\n"},
      {"the run's user's own link", 01777, kRoot, kRoot, true, false, ""},
      {"a link of the folder's owner", 01777, kOther, kOther, true, false, ""},
      {"another user's link in a folder that is not sticky", 0777, kRoot, kOther, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("empty.txt", "");
    fs::create_directory(dir / "shared");
    ASSERT_EQ(::chown((dir / "shared").c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod((dir / "shared").c_str(), c.folder_mode), 0);
    if (c.target_exists) {
      dir.write("secret.dat", kEarlier);
      fs::permissions(dir / "secret.dat", fs::perms(0600));
    }
    fs::create_symlink(c.hop ? "hop" : "../secret.dat", dir / "shared/out.dat");
    ASSERT_EQ(::lchown((dir / "shared/out.dat").c_str(), c.link_owner, c.link_owner), 0);
    if (c.hop) {
      fs::create_symlink("../secret.dat", dir / "shared/hop");
      ASSERT_EQ(::lchown((dir / "shared/hop").c_str(), kOther, kOther), 0);
    }
    const RunResult r = dir.run_tool("Falloff", {"empty.txt", "3", "-o", "shared/out.dat"});
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(holds(dir.read("secret.dat"), falloff_3));
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(holds(dir.read("secret.dat"), c.target_exists ? std::optional<std::string>(kEarlier) : std::nullopt));
    }
    EXPECT_TRUE(fs::is_symlink(dir / "shared/out.dat"));
    for (const fs::path& folder : {dir.path(), dir / "shared"}) {
      for (const std::string& name : entries(folder)) EXPECT_NE(name[0], '.') << "a temporary left in " << folder;
    }
  }
}

}  // namespace
}  // namespace bead
