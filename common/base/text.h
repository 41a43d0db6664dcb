// Small texts every layer's diagnostics are made of.
#pragma once

#include <string>
#include <string_view>

namespace bead {

// s in double quotes, as it stands: "a.txt" -> "\"a.txt\"".
inline std::string quoted(std::string_view s) {
  std::string q = "\"";
  q.append(s);
  q.push_back('"');
  return q;
}

// "<name>: <the system's reason for err>", for a diagnostic about a file.
std::string file_reason(std::string_view name, int err);

}  // namespace bead
