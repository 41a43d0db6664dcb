// Where a reader's bytes come from: a file or pipe, a text in memory, or a decoder stacked on one
// of them.  The reader's buffer logic is one whatever the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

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

  // A source that decodes into buffers of its own hands them over whole, in place of copying
  // them out: the bytes of buffers of handover_capacity() bytes; 0 for a source that does not.
  virtual std::size_t handover_capacity() const { return 0; }
  // The next bytes of the source, as read(buf.get(), most) gives them, into buf, which holds
  // handover_capacity() bytes at least (and is not kept) when that is above 0.  A source with a
  // handover capacity may instead swap buf for a buffer of its own of that capacity, holding its
  // next bytes (at most `most`), and keep the caller's buffer; it delivers no more than the rest of
  // the buffer it decoded into, so that the takes after a partial one get whole buffers again.
  //   decoded buffers "abc", "de": take(buf, 2) -> "ab" (copied), take -> "c", take -> "de" (swapped)
  virtual SourceRead take(std::unique_ptr<char[]>& buf, std::size_t most) { return read(buf.get(), most); }

  // The regular file a source reads in turn, for a reader that reads it at offsets beside: its
  // descriptor, with *next the file offset of the byte the next read() gives and *size_at_open the
  // file's size when the source was made; -1 for any other source, and once a read has ended.
  //   a file of 1000 bytes, 300 read -> fd, next 300, size_at_open 1000
  virtual int regular_file(std::uint64_t* next, std::uint64_t* size_at_open) const {
    (void)next;
    (void)size_at_open;
    return -1;
  }

  // The threads a decoder decodes its stream on (as it stands when asked), 0 for a source that is
  // not a decoder: with few of them, their pace, not a parse's, sets how fast the text comes.
  virtual int decoding_threads() const { return 0; }
  // The threads that parse a decoder's text about as fast as it comes, 0 for a source that does not
  // set the pace: one for one decoding thread (a reader's own), else one more than its threads.
  virtual int parse_threads_at_pace() const {
    const int d = decoding_threads();
    return d > 1 ? d + 1 : d;
  }
};

// The bytes of a file descriptor (not owned, not closed), read with read(2).  A regular file that
// ends before the size it had when the source was made was cut short while it was read: that end
// is a failure, "the file shrank while it was read".  A file that grows is read to its end.
//   file of 1000 bytes, truncated to 400 after 300 were read -> 400 bytes, then kError
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd);
  SourceRead read(char* buf, std::size_t n) override;
  std::string failure() const override;
  int regular_file(std::uint64_t* next, std::uint64_t* size_at_open) const override;
  // errno of the failed read(2), 0 while none failed.
  int error() const { return err_; }

 private:
  int fd_;
  int err_ = 0;
  bool done_ = false;
  bool shrank_ = false;
  // The size of a regular file when the source was made; -1 for anything else.
  std::int64_t size_at_open_ = -1;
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

// The bytes `head`, then the rest of a source that outlives this one (not owned): what a reader
// looked at before choosing how to read gives back to it.  ("ab", rest "cd") -> "abcd".
class ReplaySource final : public ByteSource {
 public:
  ReplaySource(std::string head, ByteSource& rest) : head_(std::move(head)), rest_(rest) {}
  SourceRead read(char* buf, std::size_t n) override;
  std::string failure() const override { return rest_.failure(); }
  // The rest's, less the bytes of head still to come.
  int regular_file(std::uint64_t* next, std::uint64_t* size_at_open) const override;

 private:
  std::string head_;
  std::size_t pos_ = 0;
  ByteSource& rest_;
};

}  // namespace bead
