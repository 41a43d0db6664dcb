# The threads suite, sourced by bench/run.sh: the contact list read in blocks on several cores.
# Skewmap and Falloff at 1, 2, 4 and 8 workers and the default, on the reference list and on the
# reference list 10 times (made once by concatenation), all commands of a round interleaved,
# medians; then the default against one thread on two cores (taskset -c 0,1) and on two short
# lists, one below the break-even (read on one thread at the default) and one just above it.
# Every output must be byte-identical to the one-thread output of the same list.
#   BENCH_THREADS_RUNS=3   runs of every command here
#   BENCH_THREADS_BIG=0    leaves out the list 10 times (it needs 11 x the reference list on disk)

th_runs=${BENCH_THREADS_RUNS:-3}
th_cores=$(cores)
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
threads_round() {
  for l in $th_lists; do
    key=$(echo "$l" | cut -d: -f1) list=$(echo "$l" | cut -d: -f2) n=$(echo "$l" | cut -d: -f3)
    for tool in Skewmap Falloff; do
      for t in $th_counts; do th_run "th_${tool}_${key}_$t" "$tool" "$t" "$list" "$n"; done
      if [ "$key" = ref ] && have taskset && [ "$th_cores" -ge 2 ]; then
        th_run "th_${tool}_two_1" "$tool" 1 "$list" "$n" taskset -c 0,1
        th_run "th_${tool}_two_default" "$tool" default "$list" "$n" taskset -c 0,1
      fi
    done
  done
}
in_rounds "$th_runs" threads_round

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
  if [ "$th_cores" -ge "$threads_goal_cores" ]; then
    [ "$th_big" = 0 ] || eval "goal \"$tool x10 list, default speedup (x)\" \"\$(div \$th_t_${tool}_x10_1 \$th_t_${tool}_x10_default 2)\" threads_x10"
    eval "goal \"$tool reference list, default speedup (x)\" \"\$(div \$th_t_${tool}_ref_1 \$th_t_${tool}_ref_default 2)\" threads_ref"
  else
    echo "  (speedup goals judged on $threads_goal_cores or more cores only: $th_cores here)"
  fi
  if [ -f "$res/th_${tool}_two_1.times" ]; then
    goal "$tool on 2 cores, default / 1 thread" \
      "$(div "$(field 2 "$(summary "th_${tool}_two_default")")" "$(field 2 "$(summary "th_${tool}_two_1")")" 2)" \
      threads_two_cores
  fi
  eval "goal \"$tool list below break-even, default / 1 thread\" \"\$(div \$th_t_${tool}_below_default \$th_t_${tool}_below_1 2)\" threads_short"
  eval "goal \"$tool list above break-even, default / 1 thread\" \"\$(div \$th_t_${tool}_above_default \$th_t_${tool}_above_1 2)\" threads_short"
  th_big_key=ref
  [ "$th_big" = 0 ] || th_big_key=x10
  eval "goal \"$tool peak RSS at the default (MB)\" \"\$(div \$th_rss_${tool}_${th_big_key}_default 1024 1)\" threads_rss_default"
  eval "goal \"$tool peak RSS at 1 thread (MB)\" \"\$(div \$th_rss_${tool}_${th_big_key}_1 1024 1)\" threads_rss_one"
done
echo "  (commands: $bin/<tool> [--threads N] <list> <Nres>; taskset -c 0,1 before it for the two-core runs)"
