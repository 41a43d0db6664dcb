// The bytes of an input list as the tools read them: recognised by its first bytes, decoded when
// it is compressed, less a leading UTF-8 byte-order mark.
//
// The first bytes of the plain source choose the path of the data, whatever the file's name and
// from a pipe as from a file (nothing seeks; the bytes read to look are replayed):
//   1f 8b 08 04 ... 'B' 'C' ...  BGZF  -> ParallelSource(bgzf_codec(), plain), on every core
//   1f 8b ...         other gzip    -> ThreadedSource(GzipSource(plain))
//   28 b5 2f fd ...   zstd          -> ParallelSource(zstd_frame_codec(), plain): the frames on up
//                                      to 4 threads (one large frame: ZstdSource on a thread)
//   5? 2a 4d 18 ...   zstd (a skippable frame first)
//   anything else     plain text, read as it stands (a file shorter than a magic number too)
// Then a byte-order mark (ef bb bf) at the very start of the text, after decoding, is dropped; one
// anywhere else is text like any other:
//   "\xef\xbb\xbf1 2 0.5\n" -> "1 2 0.5\n";   gzip of "\xef\xbb\xbf1 2\n" -> "1 2\n";
//   "1 2\xef\xbb\xbf" -> unchanged;   "\xef\xbb" -> unchanged
// A compressed stream that is corrupt or cut short is a failure of the source (kError), with the
// decoder's reason ("truncated gzip stream") and, for a valid stream it refuses, its decoding
// filter ("zstd -dc --long=31"); an empty compressed stream is an empty text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/input/byte_source.h"

namespace bead {

enum class InputFormat { kPlain, kGzip, kZstd };

// The format the first bytes show (fewer bytes than a magic number: kPlain).
InputFormat sniff_format(std::string_view first_bytes);

class InputSource final : public ByteSource {
 public:
  // Bytes looked at to choose the format.
  static constexpr std::size_t kSniffBytes = 4;

  // Reads the first bytes of `plain` and sets up the path of the data; a compressed stream starts
  // decoding at once, on at most `thread_limit` decoding threads (0: as many as the process has
  // cores; 1: the one-thread decoder).
  explicit InputSource(std::unique_ptr<ByteSource> plain, int thread_limit = 0);
  ~InputSource() override;

  InputFormat format() const { return format_; }
  // The bytes of the leading byte-order mark dropped from the text: 3 after one, else 0.  For a
  // plain input that is where its text starts in the plain source ("\xef\xbb\xbf1 2 0.5\n" -> 3).
  std::size_t text_start() const { return text_start_; }

  SourceRead read(char* buf, std::size_t n) override;
  std::string failure() const override;
  std::string decoding_filter() const override;
  // The decoder's (0 for a plain input, and once closed).
  std::size_t handover_capacity() const override;
  SourceRead take(std::unique_ptr<char[]>& buf, std::size_t most) override;
  int decoding_threads() const override { return !closed_ && decoder_ != nullptr ? decoder_->decoding_threads() : 0; }
  int parse_threads_at_pace() const override {
    return !closed_ && decoder_ != nullptr ? decoder_->parse_threads_at_pace() : 0;
  }
  // Reads the rest of a compressed stream's text and drops it, which checks the stream to its end:
  // kEnd for a sound one, kError for one corrupt or cut short (failure() says why).  A plain input
  // is not read (kEnd at once).  From a pipe whose writer stays open it waits until that writer
  // closes.
  SourceStatus check_to_end();
  // Stops the decoding, if any, and joins its thread: the rest of the stream is not read, and the
  // plain source's file may be closed.  Later reads give kEnd, or kError had the source failed.
  void close();

 private:
  // Looks at the first bytes of plain_, builds decoder_ and drops a leading byte-order mark.
  void open();

  std::unique_ptr<ByteSource> plain_;
  std::unique_ptr<ByteSource> decoder_;  // when the input is compressed; reads plain_
  ByteSource* text_ = nullptr;           // where the text comes from: decoder_ or plain_
  int thread_limit_ = 0;
  InputFormat format_ = InputFormat::kPlain;
  std::size_t text_start_ = 0;
  std::string ahead_;                    // text read to look at it, still to be delivered
  std::size_t ahead_pos_ = 0;
  bool closed_ = false;
  SourceStatus closed_status_ = SourceStatus::kEnd;
  std::string closed_failure_;
  std::string closed_filter_;
};

// The input source over a file descriptor (not owned, not closed).
std::unique_ptr<InputSource> open_byte_source(int fd, int thread_limit = 0);

}  // namespace bead
