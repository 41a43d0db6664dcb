// The repeat symbols of a deflate code length code (RFC 1951, 3.2.7), as both inflaters read them.
#pragma once

namespace bead::deflate {

// Symbol 16, 17 or 18 of a code length code, with the next 7 bits of the stream after it: the
// lengths it stands for, the extra bits it takes, and whether it repeats the length before it (16)
// or zero (17, 18).
//   16, bits ...01      -> {4, 2, true}     (the length before, 3 + 1 times)
//   18, bits 1111111    -> {138, 7, false}  (zero, 11 + 127 times)
struct LengthRepeat {
  unsigned count;
  unsigned bits;
  bool previous;
};

inline LengthRepeat length_repeat(unsigned symbol, unsigned next7) {
  if (symbol == 16) return {3 + (next7 & 3), 2, true};
  if (symbol == 17) return {3 + (next7 & 7), 3, false};
  return {11 + (next7 & 127), 7, false};
}

}  // namespace bead::deflate
