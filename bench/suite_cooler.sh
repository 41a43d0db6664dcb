# The cooler suite, sourced by bench/run.sh: Falloff and Skewmap reading a generated cooler
# (bench/gen_cooler.py: 5 kb bins over a 250 Mb chr1 and a small chr2, pixels up to 2 Mb apart,
# about 20 million in chr1, balanced), raw and balanced, beside the same pixels as a plain text
# list read by the tool, the text route (cooler dump | awk | Falloff -) and the yardstick of
# cooler and pandas (bench/yardstick_cooler.py).  Needs python3-cooler (Debian's /usr/bin/python3);
# skipped without it.
#
#   BENCH_COOLER_BP=250000000  chr1's length (smoke: 2000000)

# The yardstick's environment, as in the tools suite (set there when it runs first).
yardstick_env=${yardstick_env:-env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE}
cooler_python=""
for p in ${BENCH_PYTHON:-/usr/bin/python3 python3}; do
  if have "$p" && "$p" -c 'import cooler, pandas' >/dev/null 2>&1; then
    cooler_python=$p
    break
  fi
done

if [ -z "$cooler_python" ] || ! have cooler; then
  echo
  echo "cooler suite: skipped (needs python3-cooler and its cooler command)"
else
  if [ "$smoke" = 1 ]; then cooler_bp=${BENCH_COOLER_BP:-2000000}; else cooler_bp=${BENCH_COOLER_BP:-250000000}; fi
  cool=$data/cooler-$cooler_bp-s$seed.cool
  if [ ! -s "$cool" ]; then
    echo "cooler suite: generating $cool (python3-cooler; a few minutes at full size)"
    "$cooler_python" "$here/gen_cooler.py" "$cool.part" "$cooler_bp" 5000 2000000 "$seed" 2>"$res/gen_cooler.log"
    mv "$cool.part" "$cool"
  fi
  cooler_bins=$("$cooler_python" -c "import cooler, sys; e = cooler.Cooler(sys.argv[1]).extent('chr1'); print(e[1] - e[0])" "$cool")
  # The same pixels as a plain text list, beads from 1, made once.
  cool_list=$data/cooler-$cooler_bp-s$seed.chr1.txt
  if [ ! -s "$cool_list" ]; then
    cooler dump -r chr1 "$cool" | awk '{ print $1 + 1, $2 + 1, $3 }' >"$cool_list.part"
    mv "$cool_list.part" "$cool_list"
  fi
  cool_pixels=$(lines_of "$cool_list")
  cat "$cool" "$cool_list" >/dev/null

  cooler_round() {
    timed cool_Falloff "$bin/Falloff" "$cool" --region chr1 -o f.dat
    timed cool_Falloff_bal "$bin/Falloff" "$cool" --region chr1 --balance -o fb.dat
    timed cool_Falloff_text "$bin/Falloff" "$cool_list" "$cooler_bins" -o ft.dat
    timed cool_Skewmap "$bin/Skewmap" "$cool" --region chr1 -o s.dat
    timed cool_Skewmap_bal "$bin/Skewmap" "$cool" --region chr1 --balance -o sb.dat
    timed cool_Skewmap_text "$bin/Skewmap" "$cool_list" "$cooler_bins" -o st.dat
    timed cool_route sh -c "cooler dump -r chr1 '$cool' | awk '{ print \$1 + 1, \$2 + 1, \$3 }' | '$bin/Falloff' - $cooler_bins -o fr.dat"
    timed cool_yard $yardstick_env "$cooler_python" "$here/yardstick_cooler.py" "$cool" chr1 raw
    timed cool_yard_bal $yardstick_env "$cooler_python" "$here/yardstick_cooler.py" "$cool" chr1 balanced
  }
  in_rounds "$runs" cooler_round

  echo
  echo "cooler $(basename "$cool"): chr1 of $cooler_bins bins, $cool_pixels pixels; $(div "$(size_of "$cool")" 1e6 1) MB"
  table_head
  row "Falloff cooler" cool_Falloff 0
  row "Falloff cooler --balance" cool_Falloff_bal 0
  row "Falloff text list" cool_Falloff_text "$(size_of "$cool_list")"
  row "Skewmap cooler" cool_Skewmap 0
  row "Skewmap cooler --balance" cool_Skewmap_bal 0
  row "Skewmap text list" cool_Skewmap_text "$(size_of "$cool_list")"
  row "  cooler dump|awk|Falloff" cool_route 0
  row "  yardstick raw" cool_yard 0
  row "  yardstick balanced" cool_yard_bal 0
  for n in cool_Falloff cool_Falloff_bal cool_Falloff_text cool_Skewmap cool_Skewmap_bal cool_route cool_yard cool_yard_bal; do
    check_status "$n"
  done
  check "Falloff on the cooler and on its text list" "$(cmp -s "$run/f.dat" "$run/ft.dat" && echo same)" same
  check "Skewmap on the cooler and on its text list" "$(cmp -s "$run/s.dat" "$run/st.dat" && echo same)" same

  goal "Falloff cooler: yardstick / tool (x)" "$(div "$t_cool_yard" "$t_cool_Falloff" 1)" cooler_vs_yardstick
  goal "Falloff --balance: yardstick / tool (x)" "$(div "$t_cool_yard_bal" "$t_cool_Falloff_bal" 1)" cooler_vs_yardstick
  goal "Falloff cooler: dump|awk|Falloff / tool (x)" "$(div "$t_cool_route" "$t_cool_Falloff" 1)" cooler_vs_route
  goal "Falloff cooler / text list (time)" "$(div "$t_cool_Falloff" "$t_cool_Falloff_text" 2)" cooler_vs_text
  goal "Skewmap cooler / text list (time)" "$(div "$t_cool_Skewmap" "$t_cool_Skewmap_text" 2)" cooler_vs_text
  goal "Skewmap cooler: yardstick / tool (x)" "$(div "$t_cool_yard" "$t_cool_Skewmap" 1)" cooler_vs_yardstick
  goal "Falloff cooler peak RSS (MB)" "$(div "$rss_cool_Falloff" 1024 1)" cooler_rss
  goal "Falloff --balance peak RSS (MB)" "$(div "$rss_cool_Falloff_bal" 1024 1)" cooler_rss
  echo "commands (in $run):"
  echo "  $bin/Falloff $cool --region chr1 [--balance]"
  echo "  cooler dump -r chr1 $cool | awk '{ print \$1 + 1, \$2 + 1, \$3 }' | $bin/Falloff - $cooler_bins"
  echo "  $cooler_python $here/yardstick_cooler.py $cool chr1 raw|balanced"
  # The inflate of the pixel chunks alone, one thread: ISA-L against the project's chunk inflater.
  if [ -x "$bin/chunk_inflate_bench" ]; then
    echo
    "$bin/chunk_inflate_bench" "$cool" chr1 "$(if [ "$smoke" = 1 ]; then echo 1; else echo 5; fi)" ||
      check "chunk_inflate_bench on $(basename "$cool")" failed ok
  fi
fi
