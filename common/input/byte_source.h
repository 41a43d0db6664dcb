// Where a reader's bytes come from: a file or pipe, a text in memory, or a decoder stacked on one
// of them.  The reader's buffer logic is one whatever the source.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bead {

// Outcome of one read from a source.
enum class SourceStatus {
  kOk,     // at least one byte was delivered
  kEnd,    // the source is exhausted: nothing more will come
  kError,  // the source failed (a read(2) error, a corrupt or truncated compressed stream)
};

struct SourceRead {
  std::size_t bytes = 0;  // bytes delivered, >= 1 exactly when the status is kOk
  SourceStatus status = SourceStatus::kEnd;
};

// A sequence of bytes read front to back.  After kEnd or kError every later read gives the same
// status again with no bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Delivers up to n >= 1 bytes into buf.
  virtual SourceRead read(char* buf, std::size_t n) = 0;
  // Why the source failed, for a diagnostic after "cannot read <name>: "; empty while it has not.
  virtual std::string failure() const = 0;
  // A command that decodes what the source refused though it is valid, for advice after
  // failure(): "zstd -dc --long=31" for a zstd frame whose window is above this tool's limit;
  // empty for any other failure, and while there is none.
  virtual std::string decoding_filter() const { return {}; }
};

// The bytes of a file descriptor (not owned, not closed), read with read(2).
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  SourceRead read(char* buf, std::size_t n) override;
  std::string failure() const override;
  // errno of the failed read(2), 0 while none failed.
  int error() const { return err_; }

 private:
  int fd_;
  int err_ = 0;
  bool done_ = false;
};

// The bytes of a text kept alive by the caller, as a file holding them would give them.
class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  SourceRead read(char* buf, std::size_t n) override;
  std::string failure() const override { return {}; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace bead
