#!/bin/sh
# Builds the libFuzzer targets with clang into build-fuzz and runs each for SECONDS seconds (all at
# once, one core each) over a writable copy of its seed corpus.  Fails if any target finds a
# crash, a sanitizer report, a broken invariant, a timeout or a memory blow-up; the input that
# did it is left in build-fuzz/artifacts/.
#
#   sh fuzz/run.sh [SECONDS]        (default 60; `make fuzz FUZZ_SECONDS=...`)
#   FUZZ_BUILD=<folder>             another build folder than build-fuzz
#   FUZZ_TARGETS="..."              the targets run (default: all but fuzz_cooler, see below)
set -eu

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
# fuzz_cooler (mutated cooler files) is asked for by name, FUZZ_TARGETS=fuzz_cooler: within a minute
# it finds memory errors inside HDF5 1.10's own parsing of corrupt metadata (a use after free under
# H5Dopen2), which no code of the project can prevent.
targets=${FUZZ_TARGETS:-"fuzz_nres fuzz_statement fuzz_contact_list fuzz_contact_line fuzz_plain_number fuzz_writer fuzz_input_source fuzz_contact_blocks fuzz_bgzf fuzz_zstd_frames fuzz_parallel_gzip fuzz_chunk_inflate"}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBEADTOOLS_FUZZ=ON -DBEADTOOLS_TESTS=OFF -DBEADTOOLS_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target fuzzers

rm -rf "$build/corpus" "$build/logs" "$build/artifacts"
mkdir -p "$build/corpus" "$build/logs" "$build/artifacts"
pids=""
for t in $targets; do
  mkdir -p "$build/corpus/$t"
  if [ -d "$root/fuzz/corpus/$t" ]; then cp "$root/fuzz/corpus/$t/"* "$build/corpus/$t/"; fi
  # HDF5 itself keeps some of what it allocated on the error paths of a corrupt file: the cooler
  # target is run without leak detection (its own code holds every HDF5 handle in an owner).
  leaks=""
  [ "$t" != fuzz_cooler ] || leaks=-detect_leaks=0
  "$build/bin/$t" $leaks -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" \
    >"$build/logs/$t.log" 2>&1 &
  pids="$pids $!"
done

failed=""
set -- $pids
for t in $targets; do
  if wait "$1"; then
    echo "fuzz: $t: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz: $t: FAILED (log $build/logs/$t.log)"
    tail -n 40 "$build/logs/$t.log"
    failed="$failed $t"
  fi
  shift
done

if [ -n "$failed" ]; then
  echo "fuzz: failed:$failed; reproduce with build-fuzz/bin/<target> build-fuzz/artifacts/<file>"
  exit 1
fi
echo "fuzz: all targets ran ${seconds} s without a finding"
