// Small texts every layer's diagnostics are made of.
#include "common/base/text.h"

#include <cstring>

namespace bead {

std::string file_reason(std::string_view name, int err) {
  std::string s(name);
  s += ": ";
  s += std::strerror(err);
  return s;
}

}  // namespace bead
