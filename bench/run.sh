#!/bin/sh
# The benchmark of the three tools: generated inputs, median wall time, input MB/s and peak
# resident memory per tool, side by side with the yardsticks, and the ratios the goals are stated
# in.  This driver makes the inputs and runs the suites one after another:
#
#   bench/suite_tools.sh       the tools on the reference lists, the pandas yardstick, dd
#   bench/suite_compressed.sh  Falloff on the reference list gzipped and zstd-compressed
#   bench/suite_layouts.sh     the reference list as numpy and pandas write it
#   bench/suite_threads.sh     the list read in blocks on several cores
#   bench/suite_cooler.sh      the tools on a generated cooler, the text route, the cooler yardstick
#
# with the helpers of bench/lib.sh and the goals of bench/goals.sh.
#
#   sh bench/run.sh [BUILD_DIR]        (make bench builds first, then runs this on build/)
#
# Environment:
#   BENCH_RUNS=5        runs of every command; the median wall time is reported
#   BENCH_N=10000       beads of the reference contact list, BENCH_B=500 its band
#   BENCH_VALUES=10000  values of the Outerprod list
#   BENCH_SEED=1        seed of the generated inputs
#   BENCH_YARDSTICK=path  the pandas yardstick (default bench/yardstick_pandas.py)
#   BENCH_PYTHON=path   the interpreter for it (default: /usr/bin/python3, then python3 on PATH,
#                       the first that has numpy and pandas)
#   BENCH_STRICT=1      end with status 1 when a goal is missed
#   BENCH_SMOKE=1       tiny inputs, one run, checks that every tool ends with status 0 and writes
#                       its output; no goal is judged (the CTest test bench_smoke)
#   BENCH_THREADS_RUNS, BENCH_THREADS_BIG: see bench/suite_threads.sh
#   BENCH_SUITES="tools compressed layouts threads cooler"  the suites run, in this order
#   BENCH_COOLER_BP: see bench/suite_cooler.sh
#
# Inputs are generated once into BUILD_DIR/bench-data and reused; the tools run in
# BUILD_DIR/bench-data/run.  Peak memory is the child's ru_maxrss (bench/timed_run.cc).  MB/s and
# the goals use the median wall time; the best wall time and the median CPU time (user + system)
# stand beside it, since a busy machine spreads the wall times.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
bin=$build/bin

smoke=${BENCH_SMOKE:-0}
[ "$smoke" = 0 ] || smoke=1
if [ "$smoke" = 1 ]; then
  runs=${BENCH_RUNS:-1}
  beads=${BENCH_N:-300}
  band=${BENCH_B:-40}
  nvalues=${BENCH_VALUES:-200}
  data=$build/bench-smoke
else
  runs=${BENCH_RUNS:-5}
  beads=${BENCH_N:-10000}
  band=${BENCH_B:-500}
  nvalues=${BENCH_VALUES:-10000}
  data=$build/bench-data
fi
seed=${BENCH_SEED:-1}
beads2=$((2 * beads))

for tool in Skewmap Falloff Outerprod gen_inputs timed_run; do
  if [ ! -x "$bin/$tool" ]; then
    echo "bench: $bin/$tool is missing: build first (make build)" >&2
    exit 2
  fi
done

. "$here/lib.sh"
. "$here/goals.sh"

# The inputs every suite reads, generated once.
mkdir -p "$data"
contacts=$data/contacts-N$beads-B$band-s$seed.txt
contacts2=$data/contacts-N$beads2-B$band-s$seed.txt
values=$data/values-n$nvalues-s$seed.txt
gen_contacts "$contacts" "$beads" "$band"
gen_contacts "$contacts2" "$beads2" "$band"
gen_values "$values" "$nvalues"
bytes1=$(size_of "$contacts")
bytes2=$(size_of "$contacts2")
bytesv=$(size_of "$values")
records1=$(lines_of "$contacts")
records2=$(lines_of "$contacts2")
mb1=$(div "$bytes1" 1e6 1)
mb2=$(div "$bytes2" 1e6 1)
mbv=$(div "$bytesv" 1e6 3)
# Read the inputs once so that every timed run finds them in the page cache.
cat "$contacts" "$contacts2" "$values" >/dev/null

run=$data/run
res=$data/results
rm -rf "$run" "$res"
mkdir -p "$run" "$res"
failed=0
missed=0

for suite in ${BENCH_SUITES:-tools compressed layouts threads cooler}; do
  . "$here/suite_$suite.sh"
done

if [ "$failed" != 0 ]; then
  echo "bench: FAILED (see above)" >&2
  exit 1
fi
if [ "$smoke" = 1 ]; then
  echo "bench: smoke run passed"
fi
if [ "$missed" != 0 ] && [ "${BENCH_STRICT:-0}" = 1 ]; then
  exit 1
fi
exit 0
