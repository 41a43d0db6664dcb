// The output file: resolving the name, writing, and replacing the target by the temporary.
#include "common/output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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
  enum class Way { kReplace, kThrough } way = Way::kThrough;
  std::string target;     // kReplace: the file to put in place (the name with its links followed)
  bool exists = false;    // kReplace: the target exists (a regular file)
  struct stat st = {};    // kReplace and exists: the target's status
};

// Follows the name's symbolic links to a regular file or a name not taken yet; anything else is
// written through under the name itself, so the system gives the same result and reason as a
// plain open would.  "out.dat" -> replace "out.dat"; "link" -> "../d/out.dat" gives replace
// "../d/out.dat"; "/dev/stdout" -> through; "folder" -> through (the open refuses it).
Resolution resolve(const std::string& name) {
  Resolution r;
  if (name.empty() || name.back() == '/') return r;
  std::string path = name;
  for (int hops = 0; hops <= 40; ++hops) {
    // Names under /proc stand for files already open (/dev/stdout -> /proc/self/fd/1).
    if (starts_with(path, "/proc/")) return r;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return r;
      r.way = Resolution::Way::kReplace;
      r.target = path;
      return r;
    }
    if (S_ISREG(st.st_mode)) {
      r.way = Resolution::Way::kReplace;
      r.target = path;
      r.exists = true;
      r.st = st;
      return r;
    }
    if (!S_ISLNK(st.st_mode)) return r;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return r;
    link.resize(static_cast<std::size_t>(n));
    // A relative link is taken from the folder the link is in.
    if (link.front() != '/') {
      const std::size_t slash = path.rfind('/');
      link = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
    }
    path = std::move(link);
  }
  return r;  // too many links: the open says so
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

Status OutputFile::open(std::string name, std::optional<OutputFile>& out) {
  out.reset();
  const Resolution r = resolve(name);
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
