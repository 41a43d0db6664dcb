// The contact list: records of two bead indices and a contact value, read by Skewmap and Falloff.
//
// Each record is one free-form statement of three reals ("12 40 0.25", "12,40,0.25", or spread
// over lines); text after the third number on a line is ignored.  The indices are rounded to whole
// numbers with halves away from zero ("2.5" -> 3, "-2.5" -> -3, "0.3e1" -> 3).  The three holders
// start at 0 and keep their numbers between records, so a null value repeats the previous record's
// number ("1 2 0.5" then "4,,0.25" -> (4, 2, 0.25)).
//
// Reading ends at the end of the file or at the first malformed or cut-short record; the tool goes
// on with what came before, and one warning line says where reading stopped.  A record whose index
// is NaN, infinite or outside the signed 32-bit range after rounding is skipped and counted.
#pragma once

#include <cstdint>
#include <string>

#include "common/frame.h"
#include "common/freeform_read.h"

namespace bead {

struct ContactRecord {
  std::int32_t first;
  std::int32_t second;
  float value;
};

// Rounds a binary32 index to a whole number, halves away from zero; false when the result is NaN,
// infinite or outside the signed 32-bit range.
bool round_index(float x, std::int32_t& out);

class ContactListReader {
 public:
  // Opens the named contact list (a missing or unreadable file is the fatal stop, status 2).
  ContactListReader(const ToolFrame& frame, const std::string& name);

  // The next record in file order; false once reading has ended.
  bool next(ContactRecord& record);
  // Closes the list.  Ends the run if a read(2) failed; otherwise writes the warning line when
  // reading stopped at a malformed or cut-short record.
  void close();

  // Records handed over by next().
  std::int64_t records() const { return records_; }
  // Records skipped because an index had no 32-bit whole-number value.
  std::int64_t unrepresentable() const { return unrepresentable_; }

 private:
  const ToolFrame& frame_;
  InputFile file_;
  FreeFormReader reader_;
  float holder_[3] = {0.0f, 0.0f, 0.0f};
  ReadStatus last_ = ReadStatus::kOk;
  std::int64_t records_ = 0;
  std::int64_t unrepresentable_ = 0;
};

// Reads the whole named list, handing each record to consume(const ContactRecord&) in file order,
// then closes it.  Returns the number of records skipped as unrepresentable.
template <class Consume>
std::int64_t read_contact_list(const ToolFrame& frame, const std::string& name, Consume&& consume) {
  ContactListReader reader(frame, name);
  ContactRecord record;
  while (reader.next(record)) consume(record);
  reader.close();
  return reader.unrepresentable();
}

}  // namespace bead
