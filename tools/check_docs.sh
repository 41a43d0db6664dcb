#!/bin/sh
# Checks what a user gets beyond the tests: the install, the man pages and the plot helper.
#   sh tools/check_docs.sh [BUILD_DIR]
# Installs into a scratch prefix with `make install`, checks the three tools, their man pages and
# the plot helper `plot_profiles` are there, renders every page with man and groff and fails on
# any warning, runs the installed tools on the bundled example and has the installed plot helper
# draw it (a real PNG) and the example's two conditions in one picture with their table, and
# checks that the helper stops with status 2 and a clear message on a missing file and on a file
# with nothing to plot.  Needs man-db, groff-base and
# python3-matplotlib.  Exits non-zero on any failure.
set -u

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
tools="Skewmap Falloff Outerprod"
failures=0

fail() {
  echo "check_docs: FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() {
  echo "check_docs: ok: $*"
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/check_docs.XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT INT TERM
prefix="$scratch/prefix"

# --- install -----------------------------------------------------------------------------------
if ! make -C "$top" --no-print-directory install BUILD="$build" PREFIX="$prefix" \
     >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  fail "make install PREFIX=$prefix"
fi
for tool in $tools; do
  if [ -x "$prefix/bin/$tool" ]; then pass "installed bin/$tool"; else fail "no $prefix/bin/$tool"; fi
  page="$prefix/share/man/man1/$tool.1"
  if [ -f "$page" ]; then pass "installed share/man/man1/$tool.1"; else fail "no $page"; fi
done
if [ -x "$prefix/bin/plot_profiles" ]; then
  pass "installed bin/plot_profiles ($(head -n 1 "$prefix/bin/plot_profiles"))"
else
  fail "no $prefix/bin/plot_profiles"
fi

# --- man pages ---------------------------------------------------------------------------------
for tool in $tools; do
  page="$prefix/share/man/man1/$tool.1"
  [ -f "$page" ] || continue
  # groff with every warning on, no output: any line on standard error is a fault in the page.
  if ! groff -man -ww -z "$page" 2>"$scratch/groff.err" || [ -s "$scratch/groff.err" ]; then
    cat "$scratch/groff.err" >&2
    fail "groff -man -ww -z $tool.1"
  else
    pass "groff -man -ww -z $tool.1"
  fi
  # man as a reader would run it, at two widths; warnings and errors go to standard error.
  for width in 80 60; do
    if ! MANWIDTH=$width MAN_KEEP_FORMATTING= man --warnings -l "$page" \
         >"$scratch/man.out" 2>"$scratch/man.err" || [ -s "$scratch/man.err" ]; then
      cat "$scratch/man.err" >&2
      fail "man -l $tool.1 at width $width"
    elif ! grep -q "$tool" "$scratch/man.out"; then
      fail "man -l $tool.1 rendered without the tool's name"
    else
      pass "man -l $tool.1 at width $width"
    fi
  done
done

# --- plot helper -------------------------------------------------------------------------------
# The installed helper, run as a command: its first line must name a Python with matplotlib.
. "$top/tools/matplotlib_python.sh"
plot="$prefix/bin/plot_profiles"
work="$scratch/run"
mkdir -p "$work"

# expect_failure NAME MESSAGE ARGS...: the helper must stop with status 2, say MESSAGE on standard
# error and write no picture.
expect_failure() {
  name=$1
  message=$2
  shift 2
  rm -f "$work/bad.png"
  (cd "$work" && "$plot" "$@" -o bad.png) >"$scratch/plot.out" 2>"$scratch/plot.err"
  status=$?
  if [ "$status" -ne 2 ]; then
    fail "plot helper, $name: status $status, expected 2"
  elif ! grep -q "$message" "$scratch/plot.err"; then
    cat "$scratch/plot.err" >&2
    fail "plot helper, $name: standard error does not say '$message'"
  elif [ -e "$work/bad.png" ]; then
    fail "plot helper, $name: a picture was written"
  else
    pass "plot helper, $name: status 2, $(head -n 1 "$scratch/plot.err")"
  fi
}

if [ -z "$python" ]; then
  fail "no Python 3 with matplotlib (tried python3 and /usr/bin/python3): install python3-matplotlib"
else
  # The installed tools on the bundled example, then the picture of their outputs.
  (cd "$work" &&
     "$prefix/bin/Skewmap" "$top/examples/contacts.txt" 300 &&
     "$prefix/bin/Falloff" "$top/examples/contacts.txt" 300) 2>"$scratch/tools.err" ||
    { cat "$scratch/tools.err" >&2; fail "installed Skewmap and Falloff on examples/contacts.txt"; }
  if [ -s "$work/Skewmap.dat" ] && [ -s "$work/Falloff.dat" ]; then
    if (cd "$work" && "$plot" Skewmap.dat Falloff.dat -o profiles.png) \
         2>"$scratch/plot.err"; then
      # A PNG starts with the eight bytes 89 50 4e 47 0d 0a 1a 0a.
      signature=$(od -A n -t x1 -N 8 "$work/profiles.png" 2>/dev/null | tr -d ' \n')
      if [ "$signature" = "89504e470d0a1a0a" ] && [ "$(wc -c < "$work/profiles.png")" -gt 10000 ]; then
        pass "plot helper drew profiles.png ($(wc -c < "$work/profiles.png") bytes)"
      else
        fail "plot helper: profiles.png is not a PNG (starts with '$signature')"
      fi
    else
      cat "$scratch/plot.err" >&2
      fail "plot helper on the example's Skewmap.dat and Falloff.dat"
    fi
  else
    fail "the installed tools wrote no Skewmap.dat or Falloff.dat"
  fi

  # The two conditions of the example, the chain with loops and without, in one picture.
  mkdir -p "$work/noloops"
  (cd "$work" &&
     "$prefix/bin/Skewmap" -o noloops/Skewmap.dat "$top/examples/contacts_noloops.txt" 300 &&
     "$prefix/bin/Falloff" -o noloops/Falloff.dat "$top/examples/contacts_noloops.txt" 300) \
    2>"$scratch/tools.err" ||
    { cat "$scratch/tools.err" >&2; fail "installed Skewmap and Falloff on examples/contacts_noloops.txt"; }
  if (cd "$work" && "$plot" Falloff.dat noloops/Falloff.dat Skewmap.dat noloops/Skewmap.dat \
        --labels "with loops,without loops" --bin-size 100000 --table compare.tsv \
        -o compare.svg) 2>"$scratch/plot.err" &&
     head -c 5 "$work/compare.svg" | grep -q '^<?xml' &&
     [ "$(head -n 1 "$work/compare.tsv")" = "$(printf 'sample\tbin\tdistance_bp\tseparations\tpairs\tmean\tslope')" ] &&
     [ "$(cut -f 1 "$work/compare.tsv" | sort -u | tr '\n' ,)" = "sample,with loops,without loops," ]
  then
    pass "plot helper drew the two conditions in compare.svg, their curves in compare.tsv"
  else
    cat "$scratch/plot.err" >&2
    fail "plot helper on the two conditions of the example (compare.svg, compare.tsv)"
  fi

  if "$plot" --help 2>&1 | grep -q '^usage: plot_profiles '; then
    pass "plot_profiles --help names the command as installed"
  else
    fail "plot_profiles --help does not begin 'usage: plot_profiles '"
  fi

  # Files with nothing to plot: NaN and infinite values only, text that holds no numbers.
  printf '           2             NaN\n           3        Infinity\n' >"$work/nan.dat"
  printf '  0.100000001       1.00000000    \n  0.200000003      0.500000000    \n' \
    >"$work/falloff.dat"
  printf '  0.100000001                  NaN\n  0.200000003       -Infinity\n' >"$work/nanfall.dat"
  printf '           2   1.00000000    \n' >"$work/bias.dat"
  printf 'not a number\n' >"$work/words.dat"
  : >"$work/empty.dat"
  expect_failure "missing bias file" "missing.dat: No such file or directory" missing.dat falloff.dat
  expect_failure "missing separation file" "missing.dat: No such file or directory" bias.dat missing.dat
  expect_failure "bias file of NaN and Infinity" "nan.dat: no plottable line" nan.dat falloff.dat
  expect_failure "separation file of NaN and -Infinity" "nanfall.dat: no plottable line" \
    bias.dat nanfall.dat
  expect_failure "separation file of words" "words.dat: no plottable line" bias.dat words.dat
  expect_failure "empty bias file" "empty.dat: no plottable line" empty.dat falloff.dat
  printf '  0.100000001       1.00000000    \n' >"$work/fixed.dat"
  expect_failure "separation file of the fixed first line only" "fixed.dat: no plottable line" \
    bias.dat fixed.dat
fi

if [ "$failures" -ne 0 ]; then
  echo "check_docs: $failures check(s) failed" >&2
  exit 1
fi
echo "check_docs: all checks passed"
