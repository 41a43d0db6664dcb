// Fuzzes the plain contact line reader on any bytes.
//
// Input: the text, placed in a buffer like the reader's: a NUL after it and exactly the bytes the
// line reader may look at past that, so that AddressSanitizer catches a read any further.
// Checked: a line is taken only when the text holds a line feed, the returned start of the next
// line is just after the first one, and the record is the statement's for that line (read one
// byte at a time, so through the general scanner alone; indices rounded by round_index).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/parse/contact_line.h"
#include "common/contacts/contact_list.h"
#include "common/parse/freeform_read.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t room = size + 1 + bead::kPlainLineLookAhead;
  const std::unique_ptr<char[]> buffer(new char[room]);
  if (size != 0) std::memcpy(buffer.get(), data, size);
  std::memset(buffer.get() + size, 0, room - size);
  const char* text = buffer.get();

  bead::ContactRecord record{-7, -8, -9.0f};
  const char* next = bead::plain_contact_line(text, record);
  const void* feed = size == 0 ? nullptr : std::memchr(text, '\n', size);
  if (next == nullptr) {
    FUZZ_CHECK(record.first == -7 && record.second == -8 && record.value == -9.0f,
               "a line not taken changed the record");
    return 0;
  }
  FUZZ_CHECK(feed != nullptr && next == static_cast<const char*>(feed) + 1,
             "taken up to byte %td, first line feed at %td", next - text,
             feed == nullptr ? std::ptrdiff_t{-1} : static_cast<const char*>(feed) - text);

  // The statement on the same line, seen one byte at a time: every token through the general
  // scanner.
  const std::string_view line(text, static_cast<std::size_t>(next - text));
  bead::FreeFormReader reader = bead::FreeFormReader::from_text(line, 1);
  float x[3] = {0.0f, 0.0f, 0.0f};
  const bead::ReadStatus status = reader.read_reals(x);
  FUZZ_CHECK(status == bead::ReadStatus::kOk && reader.assigned() == 3, "taken a line the statement reads as status %d with %d values",
             static_cast<int>(status), reader.assigned());
  std::int32_t first = 0, second = 0;
  FUZZ_CHECK(bead::round_index(x[0], first) && bead::round_index(x[1], second), "taken an unrepresentable index");
  FUZZ_CHECK(record.first == first && record.second == second, "indices %d %d, the statement gives %d %d",
             record.first, record.second, first, second);
  FUZZ_CHECK(std::bit_cast<std::uint32_t>(record.value) == std::bit_cast<std::uint32_t>(x[2]),
             "value %a, the statement gives %a", static_cast<double>(record.value), static_cast<double>(x[2]));
  return 0;
}
