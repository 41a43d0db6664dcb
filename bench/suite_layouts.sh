# The layouts suite, sourced by bench/run.sh: the reference list rewritten as numpy.savetxt writes
# it by default ("%.18e" in every column, e18) and as pandas and Python's repr write up to 17
# digits ("%d\t%d\t%.17g", g17), generated once beside it.  Each tool reads the plain list and
# both rewritten ones in every round, so that the ratios compare runs under the same state of the
# machine.  Both layouts must give the plain list's outputs byte for byte.
# Then the list read by columns: Falloff on the plain list, on it with --columns 1,2,3, and on it
# as cooler dump --join lays it out ("chr1 i i+1 chr1 j j+1 value", join) with --columns 2,5,7, at
# --threads 1 and at the default, interleaved; every output the plain list's.

layouts="e18 g17"
for layout in $layouts; do
  file=$data/contacts-N$beads-B$band-s$seed-$layout.txt
  [ -s "$file" ] || { "$bin/gen_inputs" contacts "$file.part" "$beads" "$band" "$seed" "$layout" &&
    mv "$file.part" "$file"; }
  cat "$file" >/dev/null
  eval "list_$layout=\$file; bytes_$layout=$(size_of "$file")"
done
cat "$contacts" >/dev/null
list_join=$data/contacts-N$beads-B$band-s$seed-join.txt
[ -s "$list_join" ] || { "$bin/gen_inputs" contacts "$list_join.part" "$beads" "$band" "$seed" join &&
  mv "$list_join.part" "$list_join"; }
cat "$list_join" >/dev/null
bytes_join=$(size_of "$list_join")

layouts_round() {
  for tool in Falloff Skewmap; do
    timed "${tool}_plain" "$bin/$tool" "$contacts" "$beads"
    for layout in $layouts; do
      eval "timed ${tool}_$layout \"\$bin/\$tool\" \"\$list_$layout\" \"\$beads\""
    done
  done
}
in_rounds "$runs" layouts_round

# cols_run NAME THREADS ARGS...: Falloff on ARGS (THREADS 1 or default), its output compared with
# the plain list's.
cols_run() {
  cols_name=$1 cols_t=$2
  shift 2
  if [ "$cols_t" = default ]; then
    timed "$cols_name" "$bin/Falloff" "$@" "$beads"
  else
    timed "$cols_name" "$bin/Falloff" --threads "$cols_t" "$@" "$beads"
  fi
  if [ ! -f "$res/cols-plain.dat" ]; then
    cp "$run/Falloff.dat" "$res/cols-plain.dat"
  elif ! cmp -s "$run/Falloff.dat" "$res/cols-plain.dat"; then
    check "Falloff.dat of $cols_name" differs "as of the plain list"
  fi
}
columns_round() {
  for t in 1 default; do
    cols_run "cols_plain_$t" "$t" "$contacts"
    cols_run "cols_123_$t" "$t" --columns 1,2,3 "$contacts"
    cols_run "cols_join_$t" "$t" --columns 2,5,7 "$list_join"
  done
}
rm -f "$res/cols-plain.dat"
in_rounds "$runs" columns_round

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
table_head
for tool in Falloff Skewmap; do
  row "$tool, plain" "${tool}_plain" "$bytes1"
  for layout in $layouts; do
    eval "row \"$tool, $layout (\$(div \$bytes_$layout 1e6 1) MB)\" ${tool}_$layout \$bytes_$layout"
    check_status "${tool}_$layout"
  done
done
echo
echo "layout goals (MB/s of the layout / MB/s of the plain list, same rounds):"
for tool in Falloff Skewmap; do
  for layout in $layouts; do
    eval "t=\$t_${tool}_$layout; b=\$b_${tool}_$layout; bytes=\$bytes_$layout; tp=\$t_${tool}_plain; bp=\$b_${tool}_plain"
    goal "$tool $layout rate / plain rate" "$(div "$(div "$bytes" "$t" 6)" "$(div "$bytes1" "$tp" 6)" 2)" \
      layout_rate "$(div "$(div "$bytes" "$b" 6)" "$(div "$bytes1" "$bp" 6)" 2)"
  done
done
echo "  lists: $list_e18"
echo "         $list_g17"

echo
echo "columns: Falloff on the plain list, with --columns 1,2,3, and on the join layout (cooler dump --join," \
  "$(div "$bytes_join" 1e6 1) MB) with --columns 2,5,7; $(cores) cores here"
table_head
for ct in 1 default; do
  row "plain, threads $ct" "cols_plain_$ct" "$bytes1"
  row "1,2,3, threads $ct" "cols_123_$ct" "$bytes1"
  row "join 2,5,7, threads $ct" "cols_join_$ct" "$bytes_join"
  check_status "cols_123_$ct"
  check_status "cols_join_$ct"
done
echo
echo "columns goals (MB/s by columns / MB/s of the plain list, same rounds):"
for ct in 1 default; do
  eval "tp=\$t_cols_plain_$ct; bp=\$b_cols_plain_$ct"
  for c in 123 join; do
    eval "tc=\$t_cols_${c}_$ct; bc=\$b_cols_${c}_$ct"
    bytes=$bytes1
    [ "$c" = 123 ] || bytes=$bytes_join
    goal "$c rate / plain rate, threads $ct" "$(div "$(div "$bytes" "$tc" 6)" "$(div "$bytes1" "$tp" 6)" 2)" \
      columns_rate "$(div "$(div "$bytes" "$bc" 6)" "$(div "$bytes1" "$bp" 6)" 2)"
  done
done
echo "  list: $list_join"
