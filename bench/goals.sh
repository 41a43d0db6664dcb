# The goals of the benchmark suites, sourced by bench/run.sh: each a comparison and a limit that a
# figure of `make bench` is judged on (goal in bench/lib.sh).  Times are medians of interleaved
# rounds; "ok" or "MISSED" is printed beside each figure, and BENCH_STRICT=1 makes a missed goal
# end the run with status 1.

# The tools (bench/suite_tools.sh), on the reference list: N = 10000 beads, B = 500, 109 MB.
goal_yardstick_speedup='>= 10'  # x: the pandas yardstick's time over the tool's
goal_read_rate='>= 600'         # MB/s of the list read by Skewmap and by Falloff
goal_outerprod_vs_dd='<= 1.2'   # Outerprod's time over dd's writing as many zero bytes
goal_skewmap_rss='<= 120'       # MB, Skewmap's peak resident memory
goal_falloff_rss='<= 32'        # MB, Falloff's at the default thread count: the blocks in flight
goal_outerprod_rss='<= 16'      # MB, Outerprod's on 10000 values
goal_twice_as_long='<= 2.2'     # the time on the list of twice as many beads over the time on it

# Compressed input (bench/suite_compressed.sh): Falloff on the reference list gzipped and zstd'ed.
goal_gzip_vs_decoder='<= 1.3'   # Falloff list.gz over igzip -dc list.gz >/dev/null
goal_gzip_vs_zcat='>= 4'        # x: Falloff <(zcat list.gz) over Falloff list.gz
goal_zstd_vs_decoder='<= 1.3'   # Falloff list.zst over zstd -dc list.zst >/dev/null
# The lists that decode on every core: BGZF (bgzip -@8) and zstd frames (pzstd -p 8).
goal_bgzf_vs_decoder='<= 1.0'   # Falloff list.bgz over bgzip -@N -dc list.bgz >/dev/null, N the cores
goal_bgzf_vs_plain='<= 2'       # Falloff list.bgz over Falloff on the plain list
goal_frames_vs_decoder='<= 1.0' # Falloff list.pzst over pzstd -p N -dc list.pzst >/dev/null
goal_parallel_decoding_rss='<= 64' # MB, Falloff's peak on list.bgz and on list.pzst

# Layouts (bench/suite_layouts.sh): the list as numpy.savetxt and pandas write it.
goal_layout_rate='>= 0.67'      # MB/s of the rewritten list over MB/s of the plain list
goal_columns_rate='>= 0.67'     # MB/s read by --columns (1,2,3; 2,5,7 of the join layout) over the plain list's

# Threads (bench/suite_threads.sh): the list read in blocks on several cores.
threads_goal_cores=8            # the speedups are judged on this many cores or more
goal_threads_x10='>= 5'         # x: 1 thread over the default, on the reference list 10 times
goal_threads_ref='>= 2.5'       # x: 1 thread over the default, on the reference list
goal_threads_two_cores='<= 1.1' # the default over 1 thread under taskset -c 0,1
goal_threads_short='<= 1.1'     # the default over 1 thread on lists below and above break-even
goal_threads_rss_default='<= 32' # MB at the default, on the largest list
goal_threads_rss_one='<= 16'    # MB at --threads 1, on the largest list

# Coolers (bench/suite_cooler.sh): a 5 kb cooler of a 250 Mb chromosome, ~20 M pixels, balanced.
goal_cooler_vs_yardstick='>= 20' # x: the cooler+pandas yardstick's time over the tool's
goal_cooler_vs_route='>= 10'     # x: cooler dump | awk | Falloff - over Falloff on the cooler
goal_cooler_vs_text='<= 1.0'     # the tool on the cooler over the tool on its pixels as a text list
goal_cooler_rss='<= 64'          # MB, peak resident memory on the cooler
