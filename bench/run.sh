#!/bin/sh
# The benchmark suite of the three tools: generated inputs, median wall time, input MB/s and peak
# resident memory per tool, side by side with the yardsticks (the numpy peer, dd), the reference
# list rewritten as numpy and pandas write it beside the plain list, and the ratios the goals are
# stated in.
#
#   sh bench/run.sh [BUILD_DIR]        (make bench builds first, then runs this on build/)
#
# Environment:
#   BENCH_RUNS=5        runs of every command; the median wall time is reported
#   BENCH_N=10000       beads of the reference contact list, BENCH_B=500 its band
#   BENCH_VALUES=10000  values of the Outerprod list
#   BENCH_SEED=1        seed of the generated inputs
#   BENCH_PEER=path     the numpy peer (default ../shared/bench/peer_numpy.py beside the repo)
#   BENCH_PYTHON=path   the interpreter for it (default: python3 on PATH, then /usr/bin/python3,
#                       the first that has numpy and pandas)
#   BENCH_STRICT=1      end with status 1 when a goal is missed
#   BENCH_SMOKE=1       tiny inputs, one run, checks that every tool ends with status 0 and writes
#                       its output; no goal is judged (the CTest test bench_smoke)
#
# Inputs are generated once into BUILD_DIR/bench-data and reused; the tools run in
# BUILD_DIR/bench-data/run.  Peak memory is the child's ru_maxrss (bench/timed_run.cc).  MB/s and
# the goals use the median wall time; the best wall time and the median CPU time (user + system)
# stand beside it, since a busy machine spreads the wall times.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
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

# ---- inputs, generated once ------------------------------------------------------------------
mkdir -p "$data"
contacts=$data/contacts-N$beads-B$band-s$seed.txt
contacts2=$data/contacts-N$beads2-B$band-s$seed.txt
values=$data/values-n$nvalues-s$seed.txt

# gen_inputs takes the kind first and the file second.
gen_contacts() { [ -s "$1" ] || { "$bin/gen_inputs" contacts "$1.part" "$2" "$3" "$seed" && mv "$1.part" "$1"; }; }
gen_values() { [ -s "$1" ] || { "$bin/gen_inputs" values "$1.part" "$2" "$seed" && mv "$1.part" "$1"; }; }
gen_contacts "$contacts" "$beads" "$band"
gen_contacts "$contacts2" "$beads2" "$band"
gen_values "$values" "$nvalues"

size_of() { wc -c <"$1" | tr -d ' '; }
lines_of() { wc -l <"$1" | tr -d ' '; }
bytes1=$(size_of "$contacts")
bytes2=$(size_of "$contacts2")
bytesv=$(size_of "$values")
records1=$(lines_of "$contacts")
records2=$(lines_of "$contacts2")

# Read the inputs once so that every timed run finds them in the page cache.
cat "$contacts" "$contacts2" "$values" >/dev/null

# ---- the yardsticks, when present --------------------------------------------------------------
shared_bench=$(cd "$top/../shared/bench" 2>/dev/null && pwd) || shared_bench=$top/../shared/bench
peer=${BENCH_PEER:-$shared_bench/peer_numpy.py}
python=""
if [ -f "$peer" ]; then
  for p in ${BENCH_PYTHON:-python3 /usr/bin/python3}; do
    if command -v "$p" >/dev/null 2>&1 && "$p" -c 'import numpy, pandas' >/dev/null 2>&1; then
      python=$p
      break
    fi
  done
fi

# ---- the runs ----------------------------------------------------------------------------------
run=$data/run
res=$data/results
rm -rf "$run" "$res"
mkdir -p "$run" "$res"

# timed NAME COMMAND...: runs COMMAND in the run folder, its output into NAME.log, and appends
# "status seconds max_rss_kib" to NAME.times.
timed() {
  name=$1
  shift
  echo "\$ (cd $run && $*)" >>"$res/$name.log"
  (cd "$run" && "$bin/timed_run" "$res/$name.times" "$@") >>"$res/$name.log" 2>&1 || true
  [ -s "$res/$name.times" ] || echo "127 0 0 0" >>"$res/$name.times"
}

# The numpy peer runs with OpenBLAS on its own choice of kernel (these two are set on some
# machines here for old OpenBLAS builds and only slow a current numpy).
peer_env="env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE"

echo "bench: $runs run(s) each; inputs in $data"
# One round runs every command of a group once, so that each tool and its yardstick meet the same
# state of the machine.  The contact tools go first: the 400 MB outputs of the second group would
# otherwise leave their write-back running under them.
r=1
while [ "$r" -le "$runs" ]; do
  timed Skewmap "$bin/Skewmap" "$contacts" "$beads"
  [ -z "$python" ] || timed peer_skewmap $peer_env "$python" "$peer" skewmap "$contacts" "$beads"
  timed Falloff "$bin/Falloff" "$contacts" "$beads"
  [ -z "$python" ] || timed peer_falloff $peer_env "$python" "$peer" falloff "$contacts" "$beads"
  timed Skewmap_2x "$bin/Skewmap" "$contacts2" "$beads2"
  timed Falloff_2x "$bin/Falloff" "$contacts2" "$beads2"
  r=$((r + 1))
done
# Each writer starts with no dirty pages left by the one before it (the smoke run times nothing).
settle() { [ "$smoke" = 1 ] || sync; }
r=1
while [ "$r" -le "$runs" ]; do
  settle
  timed Outerprod "$bin/Outerprod" "$values"
  settle
  timed dd dd if=/dev/zero of=fdata.bin bs=$((4 * nvalues)) count="$nvalues"
  r=$((r + 1))
done
# The last Outerprod output was replaced by dd's: write it once more for the output check.
timed Outerprod_check "$bin/Outerprod" "$values"

# ---- figures -----------------------------------------------------------------------------------
# summary NAME: "status median_s max_rss_kib best_s median_cpu_s": the worst status, the median
# and the best wall time, the peak RSS, the median CPU time (user + system).
summary() {
  awk 'function median(a, n,   i, j, x) {
         for (i = 2; i <= n; i++) { x = a[i]; j = i - 1; while (j > 0 && a[j] > x) { a[j + 1] = a[j]; j-- } a[j + 1] = x }
         return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
       }
       { if ($1 != 0) bad = $1; t[NR] = $2; c[NR] = $4 + 0; if ($3 > m) m = $3 }
       END {
         n = NR
         med = median(t, n)
         printf "%d %.6f %d %.6f %.6f\n", bad, med, m, t[1], median(c, n)
       }' "$res/$1.times"
}
field() { echo "$2" | awk -v k="$1" '{ print $k }'; }
# div A B DIGITS: A / B to DIGITS decimals; "-" when B is zero.
div() {
  awk -v a="$1" -v b="$2" -v d="${3:-2}" \
    'BEGIN { if (b + 0 == 0) print "-"; else printf("%." d "f\n", a / b) }'
}

failed=0
missed=0
mb1=$(div "$bytes1" 1e6 1)
mb2=$(div "$bytes2" 1e6 1)
mbv=$(div "$bytesv" 1e6 3)
echo
echo "contact list  N=$beads B=$band: $records1 records, $mb1 MB ($contacts)"
echo "twice as long N=$beads2 B=$band: $records2 records, $mb2 MB"
echo "value list    n=$nvalues: $mbv MB, output $(div $((4 * nvalues * nvalues)) 1e6 1) MB"
echo
printf '%-26s %9s %9s %9s %9s %9s %12s %7s\n' "command" "median s" "best s" "cpu s" "in MB/s" \
  "out MB/s" "peak RSS MB" "status"

# row LABEL NAME INPUT_BYTES [OUTPUT_BYTES]: one line of the table; sets t_NAME, rss_NAME, st_NAME.
row() {
  s=$(summary "$2")
  st=$(field 1 "$s")
  t=$(field 2 "$s")
  kib=$(field 3 "$s")
  rate="-"
  [ "$3" = 0 ] || rate=$(div "$(div "$3" 1e6 6)" "$t" 0)
  out="-"
  [ "${4:-0}" = 0 ] || out=$(div "$(div "$4" 1e6 6)" "$t" 0)
  printf '%-26s %9.3f %9.3f %9.3f %9s %9s %12s %7s\n' "$1" "$t" "$(field 4 "$s")" "$(field 5 "$s")" \
    "$rate" "$out" "$(div "$kib" 1024 1)" "$st"
  eval "t_$2=$t; b_$2=$(field 4 "$s"); rss_$2=$kib; st_$2=$st"
  if [ "$st" != 0 ]; then
    echo "bench: $1 ended with status $st; see $res/$2.log" >&2
  fi
}
row "Skewmap" Skewmap "$bytes1"
[ -z "$python" ] || row "  numpy peer skewmap" peer_skewmap "$bytes1"
row "Falloff" Falloff "$bytes1"
[ -z "$python" ] || row "  numpy peer falloff" peer_falloff "$bytes1"
row "Outerprod" Outerprod "$bytesv" $((4 * nvalues * nvalues))
row "  dd (same bytes)" dd 0 $((4 * nvalues * nvalues))
row "Skewmap, list 2x" Skewmap_2x "$bytes2"
row "Falloff, list 2x" Falloff_2x "$bytes2"
[ -n "$python" ] || echo "(numpy peer not run: needs $peer and a python3 with numpy and pandas, e.g. Debian's python3-pandas)"

# ---- output checks -----------------------------------------------------------------------------
# Every bead but the first and the last has both windows filled in the generated list; Falloff
# writes one line per separation; fdata.bin holds n x n binary32 values.
check() {
  if [ "$2" != "$3" ]; then
    echo "bench: FAILED: $1: $2, expected $3" >&2
    failed=1
  fi
}
for name in Skewmap Falloff Outerprod Skewmap_2x Falloff_2x Outerprod_check; do
  check "$name exit status" "$(summary "$name" | awk '{ print $1 }')" 0
done
check "Skewmap_2x.dat lines" "$(lines_of "$run/Skewmap.dat")" "$((beads2 - 2))"
check "Falloff.dat lines (list 2x)" "$(lines_of "$run/Falloff.dat")" "$beads2"
check "fdata.bin bytes" "$(size_of "$run/fdata.bin")" "$((4 * nvalues * nvalues))"
if [ "$smoke" = 1 ]; then
  # The reference list's outputs, written last so that their lines can be counted too.
  (cd "$run" && "$bin/Skewmap" "$contacts" "$beads" && "$bin/Falloff" "$contacts" "$beads") \
    >>"$res/check.log" 2>&1 || check "Skewmap and Falloff rerun" failed ok
  check "Skewmap.dat lines" "$(lines_of "$run/Skewmap.dat")" "$((beads - 2))"
  check "Falloff.dat lines" "$(lines_of "$run/Falloff.dat")" "$beads"
fi
rm -f "$run/fdata.bin"

# ---- goals -------------------------------------------------------------------------------------
# goal TEXT VALUE OP LIMIT [BEST]: one line, "ok" or "MISSED", judged on VALUE (from median
# times); BEST, the same figure from the best times, is shown beside it.
goal() {
  verdict=$(awk -v v="$2" -v l="$4" -v op="$3" 'BEGIN {
    if (v == "-") { print "MISSED"; exit }
    ok = (op == ">=") ? (v + 0 >= l + 0) : (v + 0 <= l + 0); print ok ? "ok" : "MISSED" }')
  [ "$smoke" = 0 ] || verdict="(smoke: not judged)"
  [ "$verdict" != MISSED ] || missed=1
  best=""
  [ -z "${5:-}" ] || best="(best $5)"
  printf '  %-44s %8s %-13s goal %s %-5s %s\n' "$1" "$2" "$best" "$3" "$4" "$verdict"
}
echo
echo "goals:"
if [ -n "$python" ] && { [ "$st_peer_skewmap" != 0 ] || [ "$st_peer_falloff" != 0 ]; }; then
  echo "  (the numpy peer failed: no speedup is given; see $res/peer_*.log)"
elif [ -n "$python" ]; then
  goal "Skewmap speedup over the numpy peer (x)" "$(div "$t_peer_skewmap" "$t_Skewmap" 1)" ">=" 10 \
    "$(div "$b_peer_skewmap" "$b_Skewmap" 1)"
  goal "Falloff speedup over the numpy peer (x)" "$(div "$t_peer_falloff" "$t_Falloff" 1)" ">=" 10 \
    "$(div "$b_peer_falloff" "$b_Falloff" 1)"
fi
goal "Skewmap reading rate (MB/s)" "$(div "$mb1" "$t_Skewmap" 0)" ">=" 600 "$(div "$mb1" "$b_Skewmap" 0)"
goal "Falloff reading rate (MB/s)" "$(div "$mb1" "$t_Falloff" 0)" ">=" 600 "$(div "$mb1" "$b_Falloff" 0)"
goal "Outerprod time / dd time" "$(div "$t_Outerprod" "$t_dd" 2)" "<=" 1.2 "$(div "$b_Outerprod" "$b_dd" 2)"
goal "Skewmap peak RSS (MB)" "$(div "$rss_Skewmap" 1024 1)" "<=" 120
# The tools run at the default thread count here: the blocks in flight are bounded by 32 MB; the
# threads section below judges 16 MB at --threads 1.
goal "Falloff peak RSS (MB, list 2x: $(div "$rss_Falloff_2x" 1024 1))" "$(div "$rss_Falloff" 1024 1)" "<=" 32
goal "Outerprod peak RSS (MB)" "$(div "$rss_Outerprod" 1024 1)" "<=" 16
goal "Skewmap time, list 2x / list 1x" "$(div "$t_Skewmap_2x" "$t_Skewmap" 2)" "<=" 2.2 \
  "$(div "$b_Skewmap_2x" "$b_Skewmap" 2)"
goal "Falloff time, list 2x / list 1x" "$(div "$t_Falloff_2x" "$t_Falloff" 2)" "<=" 2.2 \
  "$(div "$b_Falloff_2x" "$b_Falloff" 2)"

# ==== compressed input (gzip, zstd) =====================================================
# The reference list gzipped (gzip -c, else igzip -c) and zstd-compressed (zstd -3) once; Falloff
# reads each as it stands, beside the decoder alone writing to /dev/null and beside Falloff behind
# a zcat pipe, one round of all five at a time.  Runs in its own folder, run-compressed.
echo
echo "compressed input ($(nproc 2>/dev/null || echo '?') cores):"
have() { command -v "$1" >/dev/null 2>&1; }
gz=$contacts.gz
zst=$contacts.zst
if have gzip; then
  [ -s "$gz" ] || { gzip -c "$contacts" >"$gz.part" && mv "$gz.part" "$gz"; }
elif have igzip; then
  [ -s "$gz" ] || { igzip -c "$contacts" >"$gz.part" && mv "$gz.part" "$gz"; }
fi
if have zstd; then
  [ -s "$zst" ] || { zstd -q -3 -c "$contacts" >"$zst.part" && mv "$zst.part" "$zst"; }
fi
plain_run=$run
run=$data/run-compressed
rm -rf "$run"
mkdir -p "$run"
[ ! -s "$gz" ] || cat "$gz" >/dev/null
[ ! -s "$zst" ] || cat "$zst" >/dev/null
r=1
while [ "$r" -le "$runs" ]; do
  if [ -s "$gz" ]; then
    timed Falloff_gz "$bin/Falloff" "$gz" "$beads"
    ! have igzip || timed igzip_dc sh -c 'igzip -dc "$1" >/dev/null' sh "$gz"
    ! have zcat || timed Falloff_zcat sh -c 'zcat "$1" | "$2" /dev/stdin "$3"' sh "$gz" "$bin/Falloff" "$beads"
  fi
  if [ -s "$zst" ]; then
    timed Falloff_zst "$bin/Falloff" "$zst" "$beads"
    timed zstd_dc sh -c 'zstd -q -dc "$1" >/dev/null' sh "$zst"
  fi
  r=$((r + 1))
done
gzbytes=0
zstbytes=0
[ ! -s "$gz" ] || gzbytes=$(size_of "$gz")
[ ! -s "$zst" ] || zstbytes=$(size_of "$zst")
echo "  list.gz $(div "$gzbytes" 1e6 1) MB, list.zst $(div "$zstbytes" 1e6 1) MB (MB/s below: of the plain list, $mb1 MB)"
printf '%-26s %9s %9s %9s %9s %9s %12s %7s\n' "command" "median s" "best s" "cpu s" "in MB/s" \
  "out MB/s" "peak RSS MB" "status"
if [ -s "$gz" ]; then
  row "Falloff list.gz" Falloff_gz "$bytes1"
  ! have igzip || row "  igzip -dc list.gz" igzip_dc "$bytes1"
  ! have zcat || row "  Falloff <(zcat list.gz)" Falloff_zcat "$bytes1"
else
  echo "  (no gzip list: needs gzip or igzip)"
fi
if [ -s "$zst" ]; then
  row "Falloff list.zst" Falloff_zst "$bytes1"
  row "  zstd -dc list.zst" zstd_dc "$bytes1"
else
  echo "  (no zstd list: needs zstd)"
fi
# The decoded lists give the plain list's output, byte for byte.
(cd "$plain_run" && "$bin/Falloff" "$contacts" "$beads") >>"$res/check.log" 2>&1 || check "Falloff rerun" failed ok
for packed in "$gz" "$zst"; do
  [ -s "$packed" ] || continue
  (cd "$run" && "$bin/Falloff" "$packed" "$beads") >>"$res/check.log" 2>&1 || check "Falloff $packed" failed ok
  cmp -s "$run/Falloff.dat" "$plain_run/Falloff.dat" || check "Falloff.dat from $packed" differs same
  check "Falloff exit status on $packed" "$(summary "Falloff_${packed##*.}" | awk '{ print $1 }')" 0
done
echo "goals:"
if [ -s "$gz" ] && have igzip; then
  goal "Falloff list.gz / igzip -dc alone" "$(div "$t_Falloff_gz" "$t_igzip_dc" 2)" "<=" 1.3 \
    "$(div "$b_Falloff_gz" "$b_igzip_dc" 2)"
fi
if [ -s "$gz" ] && have zcat; then
  goal "Falloff <(zcat) / Falloff list.gz (x)" "$(div "$t_Falloff_zcat" "$t_Falloff_gz" 1)" ">=" 4 \
    "$(div "$b_Falloff_zcat" "$b_Falloff_gz" 1)"
fi
if [ -s "$zst" ]; then
  goal "Falloff list.zst / zstd -dc alone" "$(div "$t_Falloff_zst" "$t_zstd_dc" 2)" "<=" 1.3 \
    "$(div "$b_Falloff_zst" "$b_zstd_dc" 2)"
fi
echo "  commands (in $run):"
echo "    $bin/Falloff $gz $beads;  igzip -dc $gz >/dev/null;  zcat $gz | $bin/Falloff /dev/stdin $beads"
echo "    $bin/Falloff $zst $beads;  zstd -dc $zst >/dev/null"
run=$plain_run
# ==== end of compressed input ====================================================================

# ==== layouts: the reference list as numpy and pandas write it ==================================
# The same list rewritten as numpy.savetxt writes it by default ("%.18e" in every column, e18) and
# as pandas and Python's repr write up to 17 digits ("%d\t%d\t%.17g", g17), generated once beside
# it.  Each tool reads the plain list and both rewritten ones in every round, so that the ratios
# compare runs under the same state of the machine.  Both layouts must give the plain list's
# outputs byte for byte, and each must be read at 2/3 of the plain list's MB/s or more.
layouts="e18 g17"
for layout in $layouts; do
  file=$data/contacts-N$beads-B$band-s$seed-$layout.txt
  [ -s "$file" ] || { "$bin/gen_inputs" contacts "$file.part" "$beads" "$band" "$seed" "$layout" &&
    mv "$file.part" "$file"; }
  cat "$file" >/dev/null
  eval "list_$layout=\$file; bytes_$layout=$(size_of "$file")"
done
cat "$contacts" >/dev/null
r=1
while [ "$r" -le "$runs" ]; do
  for tool in Falloff Skewmap; do
    timed "${tool}_plain" "$bin/$tool" "$contacts" "$beads"
    for layout in $layouts; do
      eval "timed ${tool}_$layout \"\$bin/\$tool\" \"\$list_$layout\" \"\$beads\""
    done
  done
  r=$((r + 1))
done
# The outputs of the last round of each list, compared with the plain list's.
for tool in Falloff Skewmap; do
  (cd "$run" && "$bin/$tool" "$contacts" "$beads" && mv "$tool.dat" "$tool-plain.dat") \
    >>"$res/layouts.log" 2>&1 || check "$tool on the plain list" failed ok
  for layout in $layouts; do
    eval "list=\$list_$layout"
    (cd "$run" && "$bin/$tool" "$list" "$beads") >>"$res/layouts.log" 2>&1 ||
      check "$tool on the $layout list" failed ok
    cmp -s "$run/$tool-plain.dat" "$run/$tool.dat" || check "$tool.dat of the $layout list" differs "as of the plain list"
  done
  rm -f "$run/$tool-plain.dat"
done
echo
printf '%s\n' 'layouts: the reference list as numpy.savetxt writes it (e18, "%.18e %.18e %.18e") and as' \
  'pandas writes it (g17, "%d\t%d\t%.17g"), interleaved with the plain list'
printf '%-26s %9s %9s %9s %9s %9s %12s %7s\n' "command" "median s" "best s" "cpu s" "in MB/s" \
  "out MB/s" "peak RSS MB" "status"
for tool in Falloff Skewmap; do
  row "$tool, plain" "${tool}_plain" "$bytes1"
  for layout in $layouts; do
    eval "row \"$tool, $layout (\$(div \$bytes_$layout 1e6 1) MB)\" ${tool}_$layout \$bytes_$layout"
    check "${tool}_$layout exit status" "$(summary "${tool}_$layout" | awk '{ print $1 }')" 0
  done
done
echo
echo "layout goals (MB/s of the layout / MB/s of the plain list, same rounds):"
for tool in Falloff Skewmap; do
  for layout in $layouts; do
    eval "t=\$t_${tool}_$layout; b=\$b_${tool}_$layout; bytes=\$bytes_$layout; tp=\$t_${tool}_plain; bp=\$b_${tool}_plain"
    goal "$tool $layout rate / plain rate" "$(div "$(div "$bytes" "$t" 6)" "$(div "$bytes1" "$tp" 6)" 2)" \
      ">=" 0.67 "$(div "$(div "$bytes" "$b" 6)" "$(div "$bytes1" "$bp" 6)" 2)"
  done
done
echo "  lists: $list_e18"
echo "         $list_g17"
# ==== end of layouts =============================================================================

echo
echo "commands (in $run; logs and raw times in $res):"
echo "  $bin/Skewmap $contacts $beads"
echo "  $bin/Falloff $contacts $beads"
echo "  $bin/Outerprod $values"
echo "  dd if=/dev/zero of=fdata.bin bs=$((4 * nvalues)) count=$nvalues"
if [ -n "$python" ]; then
  echo "  $peer_env $python $peer skewmap $contacts $beads"
  echo "  $peer_env $python $peer falloff $contacts $beads"
fi

# ==== threads: the contact list read in blocks on several cores ===================================
# Skewmap and Falloff at 1, 2, 4 and 8 workers and the default, on the reference list and on the
# reference list 10 times (made once by concatenation), all commands of a round interleaved,
# medians; then the default against one thread on two cores (taskset -c 0,1) and on two short
# lists, one below the break-even (read on one thread at the default) and one just above it.
# Every output must be byte-identical to the one-thread output of the same list.
#   BENCH_THREADS_RUNS=3   runs of every command here
#   BENCH_THREADS_BIG=0    leaves out the list 10 times (it needs 11 x the reference list on disk)
th_runs=${BENCH_THREADS_RUNS:-3}
th_cores=$(nproc 2>/dev/null || echo 1)
# The tools' default: every core but the caller's thread's (both of two), at most 10.
th_default=$th_cores
[ "$th_default" -le 2 ] || th_default=$((th_default - 1))
[ "$th_default" -le 10 ] || th_default=10
th_counts="1 2 4 8 default"
th_prefix=""
if [ "$smoke" = 1 ]; then
  th_runs=1
  th_counts="1 2 default"
  th_prefix="env BEADTOOLS_TEST_BLOCK_BYTES=512"  # the blocks path on the tiny lists too
fi
th_x10=$data/contacts-N$beads-B$band-s$seed-x10.txt
th_big=${BENCH_THREADS_BIG:-1}
[ "$smoke" = 0 ] || th_big=0
if [ "$th_big" = 1 ] && [ ! -s "$th_x10" ]; then
  th_free=$(df -Pk "$data" | awk 'NR == 2 { print $4 }')
  if [ "$th_free" -gt $((bytes1 / 1024 * 12)) ]; then
    for i in 1 2 3 4 5 6 7 8 9 10; do cat "$contacts"; done >"$th_x10.part" && mv "$th_x10.part" "$th_x10"
  else
    echo "bench: threads: no room for the list 10 times in $data; left out" >&2
    th_big=0
  fi
fi
th_nbelow=$((beads / 20))
th_nabove=$((beads / 5))
th_below=$data/contacts-N$th_nbelow-B$band-s$seed.txt
th_above=$data/contacts-N$th_nabove-B$band-s$seed.txt
gen_contacts "$th_below" "$th_nbelow" "$band"
gen_contacts "$th_above" "$th_nabove" "$band"
th_lists="ref:$contacts:$beads below:$th_below:$th_nbelow above:$th_above:$th_nabove"
[ "$th_big" = 0 ] || th_lists="$th_lists x10:$th_x10:$beads"
for l in $th_lists; do cat "$(echo "$l" | cut -d: -f2)" >/dev/null; done

# th_run NAME TOOL THREADS LIST NRES [PREFIX...]: one timed run; its output is compared with the
# one-thread output of the list (kept as NAME's reference under the list's key).
th_run() {
  th_name=$1 th_tool=$2 th_t=$3 th_list=$4 th_n=$5
  shift 5
  if [ "$th_t" = default ]; then
    timed "$th_name" "$@" $th_prefix "$bin/$th_tool" "$th_list" "$th_n"
  else
    timed "$th_name" "$@" $th_prefix "$bin/$th_tool" --threads "$th_t" "$th_list" "$th_n"
  fi
  th_ref=$res/ref-$th_tool-$(basename "$th_list").dat
  if [ ! -f "$th_ref" ]; then
    cp "$run/$th_tool.dat" "$th_ref"
  elif ! cmp -s "$run/$th_tool.dat" "$th_ref"; then
    echo "bench: FAILED: $th_name: $th_tool.dat differs from the one-thread output" >&2
    failed=1
  fi
}
r=1
while [ "$r" -le "$th_runs" ]; do
  for l in $th_lists; do
    key=$(echo "$l" | cut -d: -f1) list=$(echo "$l" | cut -d: -f2) n=$(echo "$l" | cut -d: -f3)
    for tool in Skewmap Falloff; do
      for t in $th_counts; do th_run "th_${tool}_${key}_$t" "$tool" "$t" "$list" "$n"; done
      if [ "$key" = ref ] && command -v taskset >/dev/null 2>&1 && [ "$th_cores" -ge 2 ]; then
        th_run "th_${tool}_two_1" "$tool" 1 "$list" "$n" taskset -c 0,1
        th_run "th_${tool}_two_default" "$tool" default "$list" "$n" taskset -c 0,1
      fi
    done
  done
  r=$((r + 1))
done

echo
echo "threads: $th_cores cores here (nproc), default $th_default workers; $th_runs run(s) each, median s, speedup over 1 thread, peak RSS MB"
printf '%-28s' "list, tool"
for t in $th_counts; do printf ' %16s' "$t"; done
printf '\n'
for l in $th_lists; do
  key=$(echo "$l" | cut -d: -f1) list=$(echo "$l" | cut -d: -f2)
  for tool in Skewmap Falloff; do
    printf '%-28s' "$key $(div "$(size_of "$list")" 1e6 0) MB, $tool"
    one=$(field 2 "$(summary "th_${tool}_${key}_1")")
    for t in $th_counts; do
      s=$(summary "th_${tool}_${key}_$t")
      printf ' %6.3f x%-4s %3.0f' "$(field 2 "$s")" "$(div "$one" "$(field 2 "$s")" 1)" "$(div "$(field 3 "$s")" 1024 0)"
      eval "th_t_${tool}_${key}_$t=$(field 2 "$s") th_rss_${tool}_${key}_$t=$(field 3 "$s")"
      check "th_${tool}_${key}_$t exit status" "$(field 1 "$s")" 0
    done
    printf '\n'
  done
done
echo
echo "threads goals:"
for tool in Skewmap Falloff; do
  if [ "$th_cores" -ge 8 ]; then
    [ "$th_big" = 0 ] || eval "goal \"$tool x10 list, default speedup (x)\" \"\$(div \$th_t_${tool}_x10_1 \$th_t_${tool}_x10_default 2)\" \">=\" 5"
    eval "goal \"$tool reference list, default speedup (x)\" \"\$(div \$th_t_${tool}_ref_1 \$th_t_${tool}_ref_default 2)\" \">=\" 2.5"
  else
    echo "  (speedup goals judged on 8 or more cores only: $th_cores here)"
  fi
  if [ -f "$res/th_${tool}_two_1.times" ]; then
    goal "$tool on 2 cores, default / 1 thread" \
      "$(div "$(field 2 "$(summary "th_${tool}_two_default")")" "$(field 2 "$(summary "th_${tool}_two_1")")" 2)" "<=" 1.1
  fi
  eval "goal \"$tool list below break-even, default / 1 thread\" \"\$(div \$th_t_${tool}_below_default \$th_t_${tool}_below_1 2)\" \"<=\" 1.1"
  eval "goal \"$tool list above break-even, default / 1 thread\" \"\$(div \$th_t_${tool}_above_default \$th_t_${tool}_above_1 2)\" \"<=\" 1.1"
  th_big_key=ref
  [ "$th_big" = 0 ] || th_big_key=x10
  eval "goal \"$tool peak RSS at the default (MB)\" \"\$(div \$th_rss_${tool}_${th_big_key}_default 1024 1)\" \"<=\" 32"
  eval "goal \"$tool peak RSS at 1 thread (MB)\" \"\$(div \$th_rss_${tool}_${th_big_key}_1 1024 1)\" \"<=\" 16"
done
echo "  (commands: $bin/<tool> [--threads N] <list> <Nres>; taskset -c 0,1 before it for the two-core runs)"
# ==== end of threads =============================================================================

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
