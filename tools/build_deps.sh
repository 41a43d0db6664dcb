#!/bin/sh
# Checks the build dependencies before CMake runs (the Makefile's configure step).  When one is
# missing: as root, installs the missing Debian packages with apt-get and says so; otherwise prints
# the one apt-get line that installs them and stops with status 1.
#
#   sh tools/build_deps.sh            (NO_DEPS_CHECK=1 skips the check)
set -eu

[ "${NO_DEPS_CHECK:-0}" = 0 ] || exit 0

# The build dependencies, one a line: the Debian package, then what shows it is there, a command
# ("cmd:NAME") or a header under /usr/include or /usr/local/include ("header:PATH").
deps='
cmake               cmd:cmake
g++                 cmd:g++
libgtest-dev        header:gtest/gtest.h
libgmock-dev        header:gmock/gmock.h
libbenchmark-dev    header:benchmark/benchmark.h
libisal-dev         header:isa-l/igzip_lib.h
libzstd-dev         header:zstd.h
libfast-float-dev   header:fast_float/fast_float.h
libhdf5-dev         header:hdf5/serial/hdf5.h
'

present() {
  case $1 in
    cmd:*) command -v "${1#cmd:}" >/dev/null 2>&1 ;;
    header:*) [ -f "/usr/include/${1#header:}" ] || [ -f "/usr/local/include/${1#header:}" ] ;;
    *) return 1 ;;
  esac
}

missing=$(echo "$deps" | while read -r package check; do
  [ -n "$package" ] || continue
  present "$check" || printf '%s ' "$package"
done)
missing=${missing% }
[ -n "$missing" ] || exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "build_deps: installing the missing build dependencies with apt-get: $missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # shellcheck disable=SC2086  # one word a package
  apt-get install -y --no-install-recommends $missing
  exit 0
fi
echo "build_deps: missing build dependencies: $missing" >&2
if command -v apt-get >/dev/null 2>&1; then
  echo "Install them with:" >&2
  echo "  sudo apt-get install $missing" >&2
else
  echo "Install them (these are the Debian package names) and run make again." >&2
fi
exit 1
