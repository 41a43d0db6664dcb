# The tools suite, sourced by bench/run.sh: Skewmap and Falloff on the reference list and on the
# list of twice as many beads, beside the pandas yardstick (bench/yardstick_pandas.py); Outerprod
# on the value list, beside dd writing as many zero bytes; the outputs checked, the goals judged.

# The pandas yardstick runs when an interpreter with numpy and pandas is there: BENCH_PYTHON, else
# Debian's /usr/bin/python3 (python3-pandas), else python3 on PATH.
yardstick=${BENCH_YARDSTICK:-$here/yardstick_pandas.py}
python=""
if [ -f "$yardstick" ]; then
  for p in ${BENCH_PYTHON:-/usr/bin/python3 python3}; do
    if have "$p" && "$p" -c 'import numpy, pandas' >/dev/null 2>&1; then
      python=$p
      break
    fi
  done
fi
# The yardstick runs with OpenBLAS on its own choice of kernel (these two are set on some machines
# here for old OpenBLAS builds and only slow a current numpy).
yardstick_env="env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE"

# The contact tools go first: the 400 MB outputs of the writers would otherwise leave their
# write-back running under them.
tools_contact_round() {
  timed Skewmap "$bin/Skewmap" "$contacts" "$beads"
  [ -z "$python" ] || timed peer_skewmap $yardstick_env "$python" "$yardstick" skewmap "$contacts" "$beads"
  timed Falloff "$bin/Falloff" "$contacts" "$beads"
  [ -z "$python" ] || timed peer_falloff $yardstick_env "$python" "$yardstick" falloff "$contacts" "$beads"
  timed Skewmap_2x "$bin/Skewmap" "$contacts2" "$beads2"
  timed Falloff_2x "$bin/Falloff" "$contacts2" "$beads2"
}
tools_writer_round() {
  settle
  timed Outerprod "$bin/Outerprod" "$values"
  settle
  timed dd dd if=/dev/zero of=fdata.bin bs=$((4 * nvalues)) count="$nvalues"
}

echo "bench: $runs run(s) each; inputs in $data"
in_rounds "$runs" tools_contact_round
in_rounds "$runs" tools_writer_round
# The last Outerprod output was replaced by dd's: write it once more for the output check.
timed Outerprod_check "$bin/Outerprod" "$values"

echo
echo "contact list  N=$beads B=$band: $records1 records, $mb1 MB ($contacts)"
echo "twice as long N=$beads2 B=$band: $records2 records, $mb2 MB"
echo "value list    n=$nvalues: $mbv MB, output $(div $((4 * nvalues * nvalues)) 1e6 1) MB"
echo
table_head
row "Skewmap" Skewmap "$bytes1"
[ -z "$python" ] || row "  numpy peer skewmap" peer_skewmap "$bytes1"
row "Falloff" Falloff "$bytes1"
[ -z "$python" ] || row "  numpy peer falloff" peer_falloff "$bytes1"
row "Outerprod" Outerprod "$bytesv" $((4 * nvalues * nvalues))
row "  dd (same bytes)" dd 0 $((4 * nvalues * nvalues))
row "Skewmap, list 2x" Skewmap_2x "$bytes2"
row "Falloff, list 2x" Falloff_2x "$bytes2"
[ -n "$python" ] || echo "(numpy peer not run: needs $yardstick and a python3 with numpy and pandas, e.g. Debian's python3-pandas)"

# Every bead but the first and the last has both windows filled in the generated list; Falloff
# writes one line per separation; fdata.bin holds n x n binary32 values.
for name in Skewmap Falloff Outerprod Skewmap_2x Falloff_2x Outerprod_check; do
  check_status "$name"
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
  # The yardstick keeps working: it ends with status 0 and writes a line per profile line.
  if [ -n "$python" ]; then
    check_status peer_skewmap
    check_status peer_falloff
    check "Skewmap.yardstick.dat lines" "$(lines_of "$run/Skewmap.yardstick.dat")" "$((beads - 2))"
    check "Falloff.yardstick.dat lines" "$(lines_of "$run/Falloff.yardstick.dat")" "$beads"
  fi
fi
rm -f "$run/fdata.bin"

echo
echo "goals:"
if [ -n "$python" ] && { [ "$st_peer_skewmap" != 0 ] || [ "$st_peer_falloff" != 0 ]; }; then
  echo "  (the numpy peer failed: no speedup is given; see $res/peer_*.log)"
elif [ -n "$python" ]; then
  goal "Skewmap speedup over the numpy peer (x)" "$(div "$t_peer_skewmap" "$t_Skewmap" 1)" yardstick_speedup \
    "$(div "$b_peer_skewmap" "$b_Skewmap" 1)"
  goal "Falloff speedup over the numpy peer (x)" "$(div "$t_peer_falloff" "$t_Falloff" 1)" yardstick_speedup \
    "$(div "$b_peer_falloff" "$b_Falloff" 1)"
fi
goal "Skewmap reading rate (MB/s)" "$(div "$mb1" "$t_Skewmap" 0)" read_rate "$(div "$mb1" "$b_Skewmap" 0)"
goal "Falloff reading rate (MB/s)" "$(div "$mb1" "$t_Falloff" 0)" read_rate "$(div "$mb1" "$b_Falloff" 0)"
goal "Outerprod time / dd time" "$(div "$t_Outerprod" "$t_dd" 2)" outerprod_vs_dd "$(div "$b_Outerprod" "$b_dd" 2)"
goal "Skewmap peak RSS (MB)" "$(div "$rss_Skewmap" 1024 1)" skewmap_rss
# The tools run at the default thread count here; the threads suite judges --threads 1.
goal "Falloff peak RSS (MB, list 2x: $(div "$rss_Falloff_2x" 1024 1))" "$(div "$rss_Falloff" 1024 1)" falloff_rss
goal "Outerprod peak RSS (MB)" "$(div "$rss_Outerprod" 1024 1)" outerprod_rss
goal "Skewmap time, list 2x / list 1x" "$(div "$t_Skewmap_2x" "$t_Skewmap" 2)" twice_as_long \
  "$(div "$b_Skewmap_2x" "$b_Skewmap" 2)"
goal "Falloff time, list 2x / list 1x" "$(div "$t_Falloff_2x" "$t_Falloff" 2)" twice_as_long \
  "$(div "$b_Falloff_2x" "$b_Falloff" 2)"

echo
echo "commands (in $run; logs and raw times in $res):"
echo "  $bin/Skewmap $contacts $beads"
echo "  $bin/Falloff $contacts $beads"
echo "  $bin/Outerprod $values"
echo "  dd if=/dev/zero of=fdata.bin bs=$((4 * nvalues)) count=$nvalues"
if [ -n "$python" ]; then
  echo "  $yardstick_env $python $yardstick skewmap $contacts $beads"
  echo "  $yardstick_env $python $yardstick falloff $contacts $beads"
fi
