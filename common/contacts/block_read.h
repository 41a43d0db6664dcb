// Filling a block and parsing its plain lines: from bytes already in it, or from a plain file at
// the block's offset, read (pread(2)) and parsed a chunk at a time.
//
//   blocks of 8 bytes at offset 8 of "1 2 0.5\n0.25\n5 6 1\n7 8 1\n": bytes "0.25\n5 6", parsed
//   from "5 6", which takes no record: start 5, stop 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/contacts/block.h"
#include "common/input/byte_source.h"

namespace bead {

// Reads up to n bytes of the file fd at offset into to: all n, fewer at the file's end (status
// kEnd) or on a failure (status kError, failure the system's reason).  status and failure are left
// as they are when all n bytes come.
std::size_t read_file_at(int fd, char* to, std::size_t n, std::uint64_t offset, SourceStatus& status,
                         std::string& failure);

// Parses the plain lines of b's size bytes from its first line start: start, stop, parsed and the
// parse (cleared first) are set; the bytes after size get the NUL and the padding.
void parse_block(Block& b);

// Reads the block of block_size bytes at offset of the plain file fd into b and parses it, as
// read_file_at and parse_block would, but chunk_size bytes at a time through the calling thread's
// own window, each chunk parsed while it is in the caches (a line left over at a chunk's end moves to
// the window's start before the next chunk).  b.bytes gets only the block's head (up to its
// parse's start) and its tail (from where the parse stops): b is hollow when the parse took
// anything.  b.size, b.status and b.failure are those of the read.
// `window` is the thread's own, of read_window_bytes(chunk_size) bytes at least.
void read_and_parse_at(Block& b, int fd, std::uint64_t offset, std::size_t block_size, std::size_t chunk_size,
                       char* window);
// The bytes of a window for read_and_parse_at with chunks of up to chunk_size bytes.
std::size_t read_window_bytes(std::size_t chunk_size);

// Reads the middle of a hollow block again from the file fd, for a statement reader that needs it
// after all.  False with failure set when the read fails or the file has shrunk below it.
bool read_middle_again(Block& b, int fd, std::string& failure);

}  // namespace bead
