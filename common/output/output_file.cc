// The output file: resolving the name, writing, and replacing the target by the temporary.
#include "common/output/output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "common/base/io.h"
#include "common/base/text.h"
#include "common/output/temporary.h"

namespace bead {

namespace {

// ---------------------------------------------------------------------------------------------
// Resolving the output's name.

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Where the output's bytes go.
struct Resolution {
  enum class Way { kReplace, kThrough, kDescriptor } way = Way::kThrough;
  std::string target;     // kReplace: the file to put in place (the name with its links followed)
  bool exists = false;    // kReplace: the target exists (a regular file)
  struct stat st = {};    // kReplace and exists: the target's status
  int descriptor = -1;    // kDescriptor: the run's descriptor the name stands for
};

// Links followed before the name is refused as a loop, as the system counts them.
constexpr int kMaxLinks = 40;

// The folder a path puts its file in: "a/b/x.dat" -> "a/b", "/x" -> "/", "x.dat" -> "".
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The folder for a system call: "" -> ".".
const char* folder_path(const std::string& folder) { return folder.empty() ? "." : folder.c_str(); }

// The descriptor a name stands for, as a shell's redirection takes it: "/dev/stdout" -> 1,
// "/dev/stderr" -> 2, "/dev/stdin" -> 0, "/dev/fd/5" and "/proc/self/fd/5" -> 5; -1 for any other
// name ("/dev/fd/", "/dev/fd/5x", "/proc/1/fd/5", "out.dat").
int descriptor_named(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  std::size_t digits = 0;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (starts_with(path, prefix)) digits = std::string(prefix).size();
  }
  if (digits == 0 || path.size() == digits || path.size() - digits > 9) return -1;
  int fd = 0;
  for (std::size_t i = digits; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return -1;
    fd = fd * 10 + (path[i] - '0');
  }
  return fd;
}

// Whether descriptor fd can take the output: ok, or the failure naming the output ("cannot create
// /dev/fd/7: descriptor 7 is not open", "... is open for reading only").
Status writable_descriptor(const std::string& name, int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  const std::string descriptor = "cannot create " + name + ": descriptor " + std::to_string(fd);
  if (flags < 0) return Status::failure(descriptor + " is not open");
  if ((flags & O_ACCMODE) == O_RDONLY) return Status::failure(descriptor + " is open for reading only");
  return Status::ok();
}

// The system's protected_symlinks rule, applied to each link the resolution follows itself: a
// link in a folder that is sticky and writable by all is followed only when it is the run's
// user's own or its owner owns the folder, so that another user's link in a shared folder such as
// /tmp cannot steer the output onto a file of the run's user.
bool may_follow(const std::string& link, const struct stat& link_st) {
  if (link_st.st_uid == ::geteuid()) return true;
  struct stat folder;
  if (::stat(folder_path(folder_of(link)), &folder) != 0) return false;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return folder.st_uid == link_st.st_uid;
}

// Whether a link is one of /proc's, which stand for files already open ("/dev/./fd/1").
bool on_proc(const std::string& link) {
  struct statfs fs;
  return ::statfs(folder_path(folder_of(link)), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Follows the name's symbolic links to a regular file, a name not taken yet or a descriptor of
// the run; anything else is written through under the name itself, so the system gives the same
// result and reason as a plain open would.  "out.dat" -> replace "out.dat"; "link" ->
// "../d/out.dat" gives replace "../d/out.dat"; "/dev/stdout" -> descriptor 1; "/dev/null" ->
// through; "folder" -> through (the open refuses it).  Fails on a link may_follow refuses
// ("cannot create shared/out.dat: a symbolic link of another user in a sticky world-writable
// folder, not followed") and on more than kMaxLinks links.
Status resolve(const std::string& name, Resolution& r) {
  r = Resolution();
  if (name.empty() || name.back() == '/') return Status::ok();
  std::string path = name;
  for (int links = 0; links <= kMaxLinks; ++links) {
    r.descriptor = descriptor_named(path);
    if (r.descriptor >= 0) {
      r.way = Resolution::Way::kDescriptor;
      return Status::ok();
    }
    // Other names under /proc stand for files already open too.
    if (starts_with(path, "/proc/")) return Status::ok();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      // A name not taken, in a folder that may not exist: the folder check and the create say so.
      if (errno != ENOENT && errno != ENOTDIR) return Status::ok();
      r.way = Resolution::Way::kReplace;
      r.target = path;
      return Status::ok();
    }
    if (S_ISREG(st.st_mode)) {
      r.way = Resolution::Way::kReplace;
      r.target = path;
      r.exists = true;
      r.st = st;
      return Status::ok();
    }
    if (!S_ISLNK(st.st_mode) || on_proc(path)) return Status::ok();
    if (!may_follow(path, st)) {
      return Status::failure("cannot create " + name + ": " + (path == name ? "" : "it leads to " + path + ", ") +
                             "a symbolic link of another user in a sticky world-writable folder, not followed");
    }
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return Status::ok();
    link.resize(static_cast<std::size_t>(n));
    // A relative link is taken from the folder the link is in.
    if (link.front() != '/') {
      const std::size_t slash = path.rfind('/');
      link = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
    }
    path = std::move(link);
  }
  return Status::failure("cannot create " + file_reason(name, ELOOP));
}

// The folder refuses a new file (as against a missing folder, a full disk, a name too long).
bool creation_refused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// OutputFile

OutputFile::OutputFile(std::string name, int fd, bool owned) : name_(std::move(name)), fd_(fd), owned_(owned) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      owned_(other.owned_),
      target_(std::exchange(other.target_, {})),
      temporary_(std::exchange(other.temporary_, {})),
      failure_(std::move(other.failure_)) {}

OutputFile::~OutputFile() {
  if (fd_ >= 0 && owned_) ::close(fd_);
  if (!temporary_.empty()) remove_open_temporary();
}

OutputFile OutputFile::standard_output() { return OutputFile("standard output", STDOUT_FILENO, false); }

Status OutputFile::check_name(const std::string& name) {
  Resolution r;
  const Status resolved = resolve(name, r);
  if (!resolved.is_ok()) return resolved;
  if (r.way == Resolution::Way::kDescriptor) return writable_descriptor(name, r.descriptor);
  struct stat st;
  if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::failure("cannot create " + file_reason(name, EISDIR));
  const std::string folder = folder_of(r.way == Resolution::Way::kReplace ? r.target : name);
  if (folder.empty()) return Status::ok();  // the current folder
  if (::stat(folder.c_str(), &st) != 0) return Status::failure("cannot create " + name + ": folder " + file_reason(folder, errno));
  if (!S_ISDIR(st.st_mode)) return Status::failure("cannot create " + name + ": folder " + file_reason(folder, ENOTDIR));
  return Status::ok();
}

Status OutputFile::open(std::string name, std::optional<OutputFile>& out) {
  out.reset();
  Resolution r;
  const Status resolved = resolve(name, r);
  if (!resolved.is_ok()) return resolved;
  if (r.way == Resolution::Way::kDescriptor) {
    // The descriptor as the run was given it, written where it stands (an appended file at its
    // end); the duplicate is closed at the close, the descriptor itself stays open.
    const Status usable = writable_descriptor(name, r.descriptor);
    if (!usable.is_ok()) return usable;
    const int fd = ::fcntl(r.descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Status::failure("cannot create " + file_reason(name, errno));
    out.emplace(OutputFile(std::move(name), fd, true));
    return Status::ok();
  }
  // A target the run may not write is left to the plain open, which refuses it with its reason.
  const bool replace = r.way == Resolution::Way::kReplace &&
                       (!r.exists || ::faccessat(AT_FDCWD, r.target.c_str(), W_OK, AT_EACCESS) == 0);
  if (replace) {
    std::string temporary;
    const int fd = create_temporary(r.target, temporary);
    if (fd >= 0) {
      OutputFile file(std::move(name), fd, true);
      file.target_ = r.target;
      file.temporary_ = std::move(temporary);
      if (r.exists) {
        // The owner and group where the system allows it (they clear set-id bits, so first),
        // then the permission bits.
        const uid_t uid = r.st.st_uid == ::geteuid() ? static_cast<uid_t>(-1) : r.st.st_uid;
        if (::fchown(fd, uid, r.st.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), r.st.st_gid);
        // On the failure, file goes out of scope and takes its temporary with it.
        if (::fchmod(fd, r.st.st_mode & 07777) != 0) return Status::failure("cannot create " + file_reason(file.name_, errno));
      }
      out.emplace(std::move(file));
      return Status::ok();
    }
    if (!r.exists || !creation_refused(errno)) return Status::failure("cannot create " + file_reason(name, errno));
    // A folder that refuses new files, holding an output the run may write: written through.
  }
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Status::failure("cannot create " + file_reason(name, errno));
  out.emplace(OutputFile(std::move(name), fd, true));
  return Status::ok();
}

Status OutputFile::abandon(Status failure) {
  if (fd_ >= 0 && owned_) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) remove_open_temporary();
  temporary_.clear();
  failure_ = failure;
  return failure;
}

Status OutputFile::write(const void* data, std::size_t n) {
  if (!failure_.is_ok()) return failure_;
  // A write that takes nothing without an error cannot go on: write_all calls it a full device.
  const int err = write_all(fd_, data, n);
  if (err != 0) return abandon(Status::failure("cannot write " + file_reason(name_, err)));
  return Status::ok();
}

Status OutputFile::close() {
  if (!failure_.is_ok()) return failure_;
  if (fd_ < 0) return Status::ok();
  const int fd = std::exchange(fd_, -1);
  if (!owned_) return Status::ok();
  if (::close(fd) != 0) return abandon(Status::failure("cannot complete " + file_reason(name_, errno)));
  if (temporary_.empty()) return Status::ok();
  const int err = rename_temporary(temporary_, target_);
  if (err != 0) return abandon(Status::failure("cannot replace " + file_reason(name_, err)));
  temporary_.clear();
  return Status::ok();
}

}  // namespace bead
