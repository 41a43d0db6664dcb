// A failure below the tool layer, as a value: what went wrong, for the tool to report.
//
// Readers, the input file and the output file never end the run: an operation that can fail
// returns a Status, and the tool frame turns a failed one into its message and exit status.
//   Status s = out.write(bytes, n);   // s.message(): "cannot write out.dat: No space left on device"
#pragma once

#include <string>
#include <utility>

namespace bead {

class [[nodiscard]] Status {
 public:
  // What kind of failure: the tool maps it to its exit status.
  enum class Kind { kOk, kFailure, kMemory };

  Status() = default;
  static Status ok() { return Status(); }
  // A failure with its whole message, the text after "<tool>: ".
  static Status failure(std::string message) { return Status(Kind::kFailure, std::move(message)); }
  // Storage that could not be obtained.
  static Status memory(std::string message) { return Status(Kind::kMemory, std::move(message)); }

  bool is_ok() const { return kind_ == Kind::kOk; }
  explicit operator bool() const { return is_ok(); }
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Status(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_ = Kind::kOk;
  std::string message_;
};

}  // namespace bead
