# The compressed-input suite, sourced by bench/run.sh: the reference list gzipped (gzip -c, else
# igzip -c), zstd-compressed (zstd -3), in BGZF (bgzip -@8, Debian's tabix) and in zstd frames
# (pzstd -p 8) once; Falloff reads each as it stands, beside the decoder alone writing to /dev/null
# (bgzip and pzstd on as many threads as there are cores), beside Falloff behind a zcat pipe and
# on the plain list, one round of all of them at a time; the gzip list (one member) also at
# --threads 1, and the reference list 10 times gzipped (made once from the threads suite's list 10
# times, made here if the threads suite has not yet; BENCH_COMPRESSED_BIG=0 leaves it out) beside
# igzip -dc; and the BGZF list and the zstd frames on 2 cores too (taskset -c 0,1, where there are
# more), the figures to hold against a former build's on a small machine.  Runs in its own folder,
# run-compressed; the decoded lists must give the plain list's output byte for byte.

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
bgz=$contacts.bgz
pzst=$contacts.pzst
if have bgzip; then
  [ -s "$bgz" ] || { bgzip -@8 -c "$contacts" >"$bgz.part" && mv "$bgz.part" "$bgz"; }
fi
if have pzstd; then
  [ -s "$pzst" ] || { pzstd -q -p 8 -c "$contacts" >"$pzst.part" && mv "$pzst.part" "$pzst"; }
fi
gz10=""
x10=$data/contacts-N$beads-B$band-s$seed-x10.txt
if [ "${BENCH_COMPRESSED_BIG:-1}" = 1 ] && [ "$smoke" = 0 ] && [ -s "$gz" ]; then
  # The list 10 times (the threads suite's), made here when it is not there yet and there is room.
  if [ ! -s "$x10" ] && [ "$(df -Pk "$data" | awk 'NR == 2 { print $4 }')" -gt $((bytes1 / 1024 * 16)) ]; then
    for i in 1 2 3 4 5 6 7 8 9 10; do cat "$contacts"; done >"$x10.part" && mv "$x10.part" "$x10"
  fi
fi
if [ "${BENCH_COMPRESSED_BIG:-1}" = 1 ] && [ "$smoke" = 0 ] && [ -s "$x10" ] && [ -s "$gz" ]; then
  gz10=$x10.gz
  if [ ! -s "$gz10" ]; then
    if have gzip; then gzip -c "$x10" >"$gz10.part"; else igzip -c "$x10" >"$gz10.part"; fi && mv "$gz10.part" "$gz10"
  fi
  [ -s "$gz10" ] || gz10=""
fi
n=$(cores)
two=0
if have taskset && [ "$n" -gt 2 ] && taskset -c 0,1 true 2>/dev/null; then two=1; fi
plain_run=$run
run=$data/run-compressed
rm -rf "$run"
mkdir -p "$run"
[ ! -s "$gz" ] || cat "$gz" >/dev/null
[ -z "$gz10" ] || cat "$gz10" >/dev/null
[ ! -s "$zst" ] || cat "$zst" >/dev/null
[ ! -s "$bgz" ] || cat "$bgz" >/dev/null
[ ! -s "$pzst" ] || cat "$pzst" >/dev/null

compressed_round() {
  if [ -s "$gz" ]; then
    timed Falloff_gz "$bin/Falloff" "$gz" "$beads"
    timed Falloff_gz_t1 "$bin/Falloff" --threads 1 "$gz" "$beads"
    ! have igzip || timed igzip_dc sh -c 'igzip -dc "$1" >/dev/null' sh "$gz"
    ! have zcat || timed Falloff_zcat sh -c 'zcat "$1" | "$2" /dev/stdin "$3"' sh "$gz" "$bin/Falloff" "$beads"
  fi
  if [ -n "$gz10" ]; then
    timed Falloff_gz10 "$bin/Falloff" "$gz10" "$beads"
    ! have igzip || timed igzip_dc10 sh -c 'igzip -dc "$1" >/dev/null' sh "$gz10"
  fi
  if [ -s "$zst" ]; then
    timed Falloff_zst "$bin/Falloff" "$zst" "$beads"
    timed zstd_dc sh -c 'zstd -q -dc "$1" >/dev/null' sh "$zst"
  fi
  if [ -s "$bgz" ] || [ -s "$pzst" ]; then
    timed Falloff_plain "$bin/Falloff" "$contacts" "$beads"
  fi
  if [ -s "$bgz" ]; then
    timed Falloff_bgz "$bin/Falloff" "$bgz" "$beads"
    timed bgzip_dc sh -c 'bgzip -@"$2" -dc "$1" >/dev/null' sh "$bgz" "$n"
    [ "$two" = 0 ] || timed Falloff_bgz_2c taskset -c 0,1 "$bin/Falloff" "$bgz" "$beads"
  fi
  if [ -s "$pzst" ]; then
    timed Falloff_pzst "$bin/Falloff" "$pzst" "$beads"
    timed pzstd_dc sh -c 'pzstd -q -p "$2" -dc "$1" >/dev/null' sh "$pzst" "$n"
    [ "$two" = 0 ] || timed Falloff_pzst_2c taskset -c 0,1 "$bin/Falloff" "$pzst" "$beads"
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
  row "  Falloff --threads 1" Falloff_gz_t1 "$bytes1"
  ! have igzip || row "  igzip -dc list.gz" igzip_dc "$bytes1"
  ! have zcat || row "  Falloff <(zcat list.gz)" Falloff_zcat "$bytes1"
else
  echo "  (no gzip list: needs gzip or igzip)"
fi
if [ -n "$gz10" ]; then
  echo "  list x10.gz $(div "$(size_of "$gz10")" 1e6 1) MB"
  row "Falloff list x10.gz" Falloff_gz10 "$((bytes1 * 10))"
  ! have igzip || row "  igzip -dc list x10.gz" igzip_dc10 "$((bytes1 * 10))"
fi
if [ -s "$zst" ]; then
  row "Falloff list.zst" Falloff_zst "$bytes1"
  row "  zstd -dc list.zst" zstd_dc "$bytes1"
else
  echo "  (no zstd list: needs zstd)"
fi
if [ -s "$bgz" ] || [ -s "$pzst" ]; then
  row "Falloff list (plain)" Falloff_plain "$bytes1"
fi
if [ -s "$bgz" ]; then
  echo "  list.bgz $(div "$(size_of "$bgz")" 1e6 1) MB"
  row "Falloff list.bgz" Falloff_bgz "$bytes1"
  row "  bgzip -@$n -dc list.bgz" bgzip_dc "$bytes1"
  [ "$two" = 0 ] || row "  Falloff list.bgz, 2 cores" Falloff_bgz_2c "$bytes1"
else
  echo "  (no BGZF list: needs bgzip, Debian's tabix)"
fi
if [ -s "$pzst" ]; then
  echo "  list.pzst $(div "$(size_of "$pzst")" 1e6 1) MB"
  row "Falloff list.pzst" Falloff_pzst "$bytes1"
  row "  pzstd -p $n -dc list.pzst" pzstd_dc "$bytes1"
  [ "$two" = 0 ] || row "  Falloff list.pzst, 2 cores" Falloff_pzst_2c "$bytes1"
else
  echo "  (no zstd list of frames: needs pzstd)"
fi
(cd "$plain_run" && "$bin/Falloff" "$contacts" "$beads") >>"$res/check.log" 2>&1 || check "Falloff rerun" failed ok
for packed in "$gz" "$zst" "$bgz" "$pzst" "$gz10"; do
  [ -s "$packed" ] || continue
  (cd "$run" && "$bin/Falloff" "$packed" "$beads") >>"$res/check.log" 2>&1 || check "Falloff $packed" failed ok
  if [ "$packed" = "$gz10" ]; then
    (cd "$run" && "$bin/Falloff" "$x10" "$beads" && mv Falloff.dat Falloff.x10.dat) >>"$res/check.log" 2>&1 || check "Falloff $x10" failed ok
    (cd "$run" && "$bin/Falloff" "$packed" "$beads") >>"$res/check.log" 2>&1 || check "Falloff $packed" failed ok
    cmp -s "$run/Falloff.dat" "$run/Falloff.x10.dat" || check "Falloff.dat from $packed" differs same
    check "Falloff exit status on $packed" "$(summary Falloff_gz10 | awk '{ print $1 }')" 0
    continue
  fi
  cmp -s "$run/Falloff.dat" "$plain_run/Falloff.dat" || check "Falloff.dat from $packed" differs same
  check "Falloff exit status on $packed" "$(summary "Falloff_${packed##*.}" | awk '{ print $1 }')" 0
done
echo "goals:"
if [ -s "$gz" ] && have igzip; then
  goal "Falloff list.gz / igzip -dc alone" "$(div "$t_Falloff_gz" "$t_igzip_dc" 2)" gzip_vs_decoder \
    "$(div "$b_Falloff_gz" "$b_igzip_dc" 2)"
fi
if [ -s "$gz" ]; then
  goal "Falloff list.gz / --threads 1" "$(div "$t_Falloff_gz" "$t_Falloff_gz_t1" 2)" gzip_member_vs_one_thread \
    "$(div "$b_Falloff_gz" "$b_Falloff_gz_t1" 2)"
  goal "Falloff list.gz peak RSS (MB)" "$(div "$rss_Falloff_gz" 1024 1)" parallel_decoding_rss
fi
# One member decoded on every core: 3x faster than igzip alone from 8 cores on.
if [ -s "$gz" ] && have igzip && [ "$n" -ge 8 ]; then
  goal "Falloff list.gz / igzip -dc alone (8+ cores)" "$(div "$t_Falloff_gz" "$t_igzip_dc" 2)" gzip_member_vs_igzip \
    "$(div "$b_Falloff_gz" "$b_igzip_dc" 2)"
  if [ -n "$gz10" ]; then
    goal "Falloff list x10.gz / igzip -dc alone" "$(div "$t_Falloff_gz10" "$t_igzip_dc10" 2)" gzip_member_vs_igzip \
      "$(div "$b_Falloff_gz10" "$b_igzip_dc10" 2)"
  fi
fi
if [ -s "$gz" ] && have zcat; then
  goal "Falloff <(zcat) / Falloff list.gz (x)" "$(div "$t_Falloff_zcat" "$t_Falloff_gz" 1)" gzip_vs_zcat \
    "$(div "$b_Falloff_zcat" "$b_Falloff_gz" 1)"
fi
if [ -s "$zst" ]; then
  goal "Falloff list.zst / zstd -dc alone" "$(div "$t_Falloff_zst" "$t_zstd_dc" 2)" zstd_vs_decoder \
    "$(div "$b_Falloff_zst" "$b_zstd_dc" 2)"
fi
if [ -s "$bgz" ]; then
  goal "Falloff list.bgz / bgzip -@$n -dc alone" "$(div "$t_Falloff_bgz" "$t_bgzip_dc" 2)" bgzf_vs_decoder \
    "$(div "$b_Falloff_bgz" "$b_bgzip_dc" 2)"
  goal "Falloff list.bgz / the plain list" "$(div "$t_Falloff_bgz" "$t_Falloff_plain" 2)" bgzf_vs_plain \
    "$(div "$b_Falloff_bgz" "$b_Falloff_plain" 2)"
  goal "Falloff list.bgz peak RSS (MB)" "$(div "$rss_Falloff_bgz" 1024 1)" parallel_decoding_rss
fi
if [ -s "$pzst" ]; then
  goal "Falloff list.pzst / pzstd -p $n -dc alone" "$(div "$t_Falloff_pzst" "$t_pzstd_dc" 2)" frames_vs_decoder \
    "$(div "$b_Falloff_pzst" "$b_pzstd_dc" 2)"
  goal "Falloff list.pzst peak RSS (MB)" "$(div "$rss_Falloff_pzst" 1024 1)" parallel_decoding_rss
fi
echo "  commands (in $run):"
echo "    $bin/Falloff $gz $beads;  $bin/Falloff --threads 1 $gz $beads;  igzip -dc $gz >/dev/null;  zcat $gz | $bin/Falloff /dev/stdin $beads"
[ -z "$gz10" ] || echo "    $bin/Falloff $gz10 $beads;  igzip -dc $gz10 >/dev/null"
echo "    $bin/Falloff $zst $beads;  zstd -dc $zst >/dev/null"
echo "    $bin/Falloff $bgz $beads;  bgzip -@$n -dc $bgz >/dev/null"
echo "    $bin/Falloff $pzst $beads;  pzstd -p $n -dc $pzst >/dev/null"
[ "$two" = 0 ] || echo "    taskset -c 0,1 $bin/Falloff $bgz $beads;  taskset -c 0,1 $bin/Falloff $pzst $beads"
run=$plain_run
