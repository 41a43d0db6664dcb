#!/bin/sh
# Checks the layering of the library: fails, naming file and line, on any #include in common/ that
# runs up the layers or out of the library.
#
#   sh tools/check_layers.sh [SOURCE_DIR]        (run by .ci/run and by ctest as layers_check)
#
# The layers, bottom to top: base < input < parse < contacts < output < tool.  A file in
# common/LAYER/ may include its own layer and those below.  No file in common/ includes anything
# else of the project (Skewmap/, Falloff/, Outerprod/, tests/, bench/, ...), except that a unit test
# beside its code (a *_test.cc) may include the test support, tests/support/.
#
# tools/layers_allowed.txt lists includes that are let through for the time being, one a line:
# "FILE INCLUDED", e.g. "common/output/output_file.cc common/tool/frame.h"; "#" starts a comment.
# A line there that matches no include of the tree fails the check too, so the list only shrinks.
set -eu

top=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$top"
allowed=tools/layers_allowed.txt
[ -f "$allowed" ] || allowed=/dev/null

files=$(find common -type f \( -name '*.h' -o -name '*.hh' -o -name '*.hpp' -o -name '*.cc' \
  -o -name '*.cpp' -o -name '*.inc' \) | LC_ALL=C sort)
if [ -z "$files" ]; then
  echo "check_layers: no sources under $top/common" >&2
  exit 2
fi

# The folders at the top of the project: an included path that starts with one is the project's.
roots=$(find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')

# shellcheck disable=SC2086  # one word a file; the names hold no blanks
LC_ALL=C awk -v allowed="$allowed" -v roots="$roots" '
BEGIN {
  order = "base input parse contacts output tool"
  order_text = "base < input < parse < contacts < output < tool"
  nlayers = split(order, names, " ")
  for (i = 1; i <= nlayers; i++) rank[names[i]] = i
  while ((status = (getline entry < allowed)) > 0) {
    ++allowed_line
    sub(/#.*/, "", entry)
    if (split(entry, w, " ") == 0) continue
    if (split(entry, w, " ") != 2) {
      printf "%s:%d: expected \"FILE INCLUDED\", not \"%s\"\n", allowed, allowed_line, entry
      bad++
      continue
    }
    key = w[1] " " w[2]
    allow[key] = allowed_line
    used[key] = 0
  }
  if (status < 0) {
    printf "check_layers: cannot read %s\n", allowed
    unreadable = 1
    exit 2
  }
  close(allowed)
  nroots = split(roots, r, " ")
  for (i = 1; i <= nroots; i++) root[r[i]] = 1
  # Every file sits in a layer folder.
  nfiles = ARGC - 1
  for (i = 1; i < ARGC; i++) {
    n = split(ARGV[i], part, "/")
    if (n < 3) {
      printf "%s:1: not in a layer folder (common/LAYER/, LAYER one of %s)\n", ARGV[i], order
      bad++
    } else if (!(part[2] in rank)) {
      printf "%s:1: common/%s is not a layer: add it to the order in tools/check_layers.sh (%s)\n", ARGV[i], part[2], order
      bad++
    }
  }
}

# The path with "." and ".." segments taken out: "common/tool/../base/io.h" -> "common/base/io.h".
function normal(p,   n, seg, out, k, i) {
  n = split(p, seg, "/")
  k = 0
  for (i = 1; i <= n; i++) {
    if (seg[i] == "" || seg[i] == ".") continue
    if (seg[i] == ".." && k > 0 && out[k] != "..") { k--; continue }
    out[++k] = seg[i]
  }
  p = ""
  for (i = 1; i <= k; i++) p = p (i > 1 ? "/" : "") out[i]
  return p
}
function readable(p,   line, r) {
  r = (getline line < p)
  close(p)
  return r >= 0
}
function report(what) {
  if ((FILENAME " " path) in allow) { used[FILENAME " " path] = 1; return }
  printf "%s:%d: #include \"%s\": %s\n", FILENAME, FNR, inc, what
  bad++
}

FNR == 1 {
  n = split(FILENAME, part, "/")
  layer = n >= 3 ? part[2] : ""
  base = part[n]
  dir = FILENAME
  sub(/\/[^\/]*$/, "", dir)
}

/^[ \t]*#[ \t]*include[ \t]*["<]/ {
  line = $0
  sub(/^[ \t]*#[ \t]*include[ \t]*/, "", line)
  close_char = substr(line, 1, 1) == "\"" ? "\"" : ">"
  inc = substr(line, 2)
  end = index(inc, close_char)
  if (end == 0) next
  inc = substr(inc, 1, end - 1)
  # A path of the project, from its top or from the including file.
  top_dir = inc
  sub(/\/.*/, "", top_dir)
  path = ""
  if (index(inc, "/") > 0 && (top_dir in root)) {
    path = normal(inc)
  } else if (readable(dir "/" inc)) {
    path = normal(dir "/" inc)
  }
  if (path == "") next  # a system or library header
  nincludes++
  if (path ~ /^common\//) {
    n = split(path, target, "/")
    to = n >= 3 ? target[2] : ""
    if (!(to in rank)) {
      report("common/" to " is not a layer (" order ")")
    } else if ((layer in rank) && rank[to] > rank[layer]) {
      report(to " is above " layer " (a file includes its own layer and those below: " order_text ")")
    }
    next
  }
  if (path ~ /^tests\/support\// && base ~ /_test\.cc$/) next
  if (path ~ /^tests\/support\//) {
    report("only a unit test (*_test.cc) includes the test support")
  } else {
    report("the library includes nothing of the project outside common/")
  }
}

END {
  if (unreadable) exit 2
  let_through = 0
  for (key in used) {
    let_through += used[key]
    if (!used[key]) {
      split(key, w, " ")
      printf "%s:%d: %s does not include %s against the layers: remove the line\n", allowed, allow[key], w[1], w[2]
      bad++
    }
  }
  if (bad) {
    printf "check_layers: %d problem(s) in %d files\n", bad, nfiles
    exit 1
  }
  printf "check_layers: ok: %d files, %d includes of the project within the layers", nfiles, nincludes - let_through
  if (let_through) printf ", %d let through by %s", let_through, allowed
  printf "\n"
}
' $files
