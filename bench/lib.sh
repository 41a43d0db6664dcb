# The shared helpers of the benchmark suites, sourced by bench/run.sh: inputs made once, timed runs
# in interleaved rounds, medians, the rows of the tables, the output checks and the goals.
#
# They use what the driver sets: bin (the built tools), seed, run (the folder the tools run in),
# res (logs and raw times), smoke (1 for the smoke run), and set failed=1 on a failed check and
# missed=1 on a missed goal.

size_of() { wc -c <"$1" | tr -d ' '; }
lines_of() { wc -l <"$1" | tr -d ' '; }
have() { command -v "$1" >/dev/null 2>&1; }

# The cores of this machine, as the tables print them.
cores() { nproc 2>/dev/null || echo 1; }

# gen_contacts FILE N B, gen_values FILE n: the generated lists, made once (gen_inputs takes the
# kind first and the file second).
gen_contacts() { [ -s "$1" ] || { "$bin/gen_inputs" contacts "$1.part" "$2" "$3" "$seed" && mv "$1.part" "$1"; }; }
gen_values() { [ -s "$1" ] || { "$bin/gen_inputs" values "$1.part" "$2" "$seed" && mv "$1.part" "$1"; }; }

# timed NAME COMMAND...: runs COMMAND in the run folder, its output into NAME.log, and appends
# "status seconds max_rss_kib cpu_seconds" to NAME.times.
timed() {
  name=$1
  shift
  echo "\$ (cd $run && $*)" >>"$res/$name.log"
  (cd "$run" && "$bin/timed_run" "$res/$name.times" "$@") >>"$res/$name.log" 2>&1 || true
  [ -s "$res/$name.times" ] || echo "127 0 0 0" >>"$res/$name.times"
}

# in_rounds N FUNCTION: calls FUNCTION N times.  One round runs every command of a group once, so
# that each tool and its yardstick meet the same state of the machine.
in_rounds() {
  rounds_left=$1
  while [ "$rounds_left" -gt 0 ]; do
    "$2"
    rounds_left=$((rounds_left - 1))
  done
}

# Each writer starts with no dirty pages left by the one before it (the smoke run times nothing).
settle() { [ "$smoke" = 1 ] || sync; }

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
# field K TEXT: the K-th word of TEXT.
field() { echo "$2" | awk -v k="$1" '{ print $k }'; }
# div A B DIGITS: A / B to DIGITS decimals; "-" when B is zero.
div() {
  awk -v a="$1" -v b="$2" -v d="${3:-2}" \
    'BEGIN { if (b + 0 == 0) print "-"; else printf("%." d "f\n", a / b) }'
}

# The heading of a table of rows.
table_head() {
  printf '%-26s %9s %9s %9s %9s %9s %12s %7s\n' "command" "median s" "best s" "cpu s" "in MB/s" \
    "out MB/s" "peak RSS MB" "status"
}

# row LABEL NAME INPUT_BYTES [OUTPUT_BYTES]: one line of the table; sets t_NAME (median s), b_NAME
# (best s), rss_NAME and st_NAME.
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

# check TEXT GOT EXPECTED: an output check; a difference is a failure of the suite.
check() {
  if [ "$2" != "$3" ]; then
    echo "bench: FAILED: $1: $2, expected $3" >&2
    failed=1
  fi
}
# check_status NAME: every run of NAME ended with status 0.
check_status() { check "$1 exit status" "$(summary "$1" | awk '{ print $1 }')" 0; }

# goal TEXT VALUE GOAL [BEST]: one line, "ok" or "MISSED", VALUE (from median times) judged by
# the comparison and limit of goal_GOAL in bench/goals.sh; BEST, the same figure from the best
# times, is shown beside it.  The smoke run judges nothing.
goal() {
  eval "goal_spec=\$goal_$3"
  goal_op=${goal_spec% *}
  goal_limit=${goal_spec#* }
  verdict=$(awk -v v="$2" -v l="$goal_limit" -v op="$goal_op" 'BEGIN {
    if (v == "-") { print "MISSED"; exit }
    ok = (op == ">=") ? (v + 0 >= l + 0) : (v + 0 <= l + 0); print ok ? "ok" : "MISSED" }')
  [ "$smoke" = 0 ] || verdict="(smoke: not judged)"
  [ "$verdict" != MISSED ] || missed=1
  best=""
  [ -z "${4:-}" ] || best="(best $4)"
  printf '  %-44s %8s %-13s goal %s %-5s %s\n' "$1" "$2" "$best" "$goal_op" "$goal_limit" "$verdict"
}
