# The layouts suite, sourced by bench/run.sh: the reference list rewritten as numpy.savetxt writes
# it by default ("%.18e" in every column, e18) and as pandas and Python's repr write up to 17
# digits ("%d\t%d\t%.17g", g17), generated once beside it.  Each tool reads the plain list and
# both rewritten ones in every round, so that the ratios compare runs under the same state of the
# machine.  Both layouts must give the plain list's outputs byte for byte.

layouts="e18 g17"
for layout in $layouts; do
  file=$data/contacts-N$beads-B$band-s$seed-$layout.txt
  [ -s "$file" ] || { "$bin/gen_inputs" contacts "$file.part" "$beads" "$band" "$seed" "$layout" &&
    mv "$file.part" "$file"; }
  cat "$file" >/dev/null
  eval "list_$layout=\$file; bytes_$layout=$(size_of "$file")"
done
cat "$contacts" >/dev/null

layouts_round() {
  for tool in Falloff Skewmap; do
    timed "${tool}_plain" "$bin/$tool" "$contacts" "$beads"
    for layout in $layouts; do
      eval "timed ${tool}_$layout \"\$bin/\$tool\" \"\$list_$layout\" \"\$beads\""
    done
  done
}
in_rounds "$runs" layouts_round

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
