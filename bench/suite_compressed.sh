# The compressed-input suite, sourced by bench/run.sh: the reference list gzipped (gzip -c, else
# igzip -c) and zstd-compressed (zstd -3) once; Falloff reads each as it stands, beside the decoder
# alone writing to /dev/null and beside Falloff behind a zcat pipe, one round of all five at a
# time.  Runs in its own folder, run-compressed; the decoded lists must give the plain list's
# output byte for byte.

echo
echo "compressed input ($(cores) cores):"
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

compressed_round() {
  if [ -s "$gz" ]; then
    timed Falloff_gz "$bin/Falloff" "$gz" "$beads"
    ! have igzip || timed igzip_dc sh -c 'igzip -dc "$1" >/dev/null' sh "$gz"
    ! have zcat || timed Falloff_zcat sh -c 'zcat "$1" | "$2" /dev/stdin "$3"' sh "$gz" "$bin/Falloff" "$beads"
  fi
  if [ -s "$zst" ]; then
    timed Falloff_zst "$bin/Falloff" "$zst" "$beads"
    timed zstd_dc sh -c 'zstd -q -dc "$1" >/dev/null' sh "$zst"
  fi
}
in_rounds "$runs" compressed_round

gzbytes=0
zstbytes=0
[ ! -s "$gz" ] || gzbytes=$(size_of "$gz")
[ ! -s "$zst" ] || zstbytes=$(size_of "$zst")
echo "  list.gz $(div "$gzbytes" 1e6 1) MB, list.zst $(div "$zstbytes" 1e6 1) MB (MB/s below: of the plain list, $mb1 MB)"
table_head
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
(cd "$plain_run" && "$bin/Falloff" "$contacts" "$beads") >>"$res/check.log" 2>&1 || check "Falloff rerun" failed ok
for packed in "$gz" "$zst"; do
  [ -s "$packed" ] || continue
  (cd "$run" && "$bin/Falloff" "$packed" "$beads") >>"$res/check.log" 2>&1 || check "Falloff $packed" failed ok
  cmp -s "$run/Falloff.dat" "$plain_run/Falloff.dat" || check "Falloff.dat from $packed" differs same
  check "Falloff exit status on $packed" "$(summary "Falloff_${packed##*.}" | awk '{ print $1 }')" 0
done
echo "goals:"
if [ -s "$gz" ] && have igzip; then
  goal "Falloff list.gz / igzip -dc alone" "$(div "$t_Falloff_gz" "$t_igzip_dc" 2)" gzip_vs_decoder \
    "$(div "$b_Falloff_gz" "$b_igzip_dc" 2)"
fi
if [ -s "$gz" ] && have zcat; then
  goal "Falloff <(zcat) / Falloff list.gz (x)" "$(div "$t_Falloff_zcat" "$t_Falloff_gz" 1)" gzip_vs_zcat \
    "$(div "$b_Falloff_zcat" "$b_Falloff_gz" 1)"
fi
if [ -s "$zst" ]; then
  goal "Falloff list.zst / zstd -dc alone" "$(div "$t_Falloff_zst" "$t_zstd_dc" 2)" zstd_vs_decoder \
    "$(div "$b_Falloff_zst" "$b_zstd_dc" 2)"
fi
echo "  commands (in $run):"
echo "    $bin/Falloff $gz $beads;  igzip -dc $gz >/dev/null;  zcat $gz | $bin/Falloff /dev/stdin $beads"
echo "    $bin/Falloff $zst $beads;  zstd -dc $zst >/dev/null"
run=$plain_run
