#!/bin/sh
# Runs the workflow on samples in a scratch folder, locally and on Slurm, against direct runs.
#   sh workflow/test.sh [BUILD_DIR]        (make workflow-test builds first, then runs this)
# Installs the tools with `make install` into a scratch prefix and puts it first on PATH, makes
# samples from the bundled example (plain, gzip and zstd copies of examples/contacts.txt in group
# loops, examples/contacts_noloops.txt in group noloops, and a cooler of the first when the tools
# read coolers), runs Snakemake on them, and checks every results/<sample>/Skewmap.dat and
# Falloff.dat (and their tables, when the tools write them) byte for byte against the tools run
# directly under their fixed names, the logs against those runs' warnings, every profiles.png and
# the comparison figures (results/compare.png, compare_<group>.png) for PNGs, and
# results/compare.tsv against plot_profiles run on every sample's profiles.  A second run must
# find nothing to do.  Bad samples (a gzip stream cut short; with --strict, records skipped and an
# empty list) must fail at their own Skewmap and Falloff steps, each with its log, while
# --keep-going makes the other samples and their groups' figures.  `snakemake --report` must
# write a page that headless Chromium draws (a screenshot that is not blank) with its categories
# and figures; Snakemake 7 downloads the page's scripts when it writes it, so with no network that
# part is SKIPPED and said so (a failure with BEADTOOLS_REQUIRE_REPORT=1).  The Slurm profile runs
# on a one-node cluster the test starts (workflow/slurm_cluster.sh, as root): the plain and
# compressed samples and one whose gzip stream is cut short, every job through sbatch with its
# rule's cores, memory and time as Slurm records them, the good samples' outputs those of the
# direct runs, the bad sample's jobs failed Slurm jobs that Snakemake reports, and a job Slurm
# cancels a failed job to Snakemake.  Not root, or no Slurm and munge packages: the Slurm part is
# SKIPPED and said so (a failure with BEADTOOLS_REQUIRE_SLURM=1).  Sample sheets with faults must
# stop Snakemake before any job with a message naming the fault.  Needs snakemake, gzip, zstd and
# python3-matplotlib (python3-cooler for the cooler sample, chromium for the report, and
# slurmctld, slurmd, slurm-client and munge for the Slurm part).  Exits non-zero on any failure.
set -u

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
failures=0

fail() {
  echo "workflow-test: FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() {
  echo "workflow-test: ok: $*"
}
# stop MESSAGE: a fault that leaves nothing further to check.
stop() {
  echo "workflow-test: FAIL: $*" >&2
  exit 1
}

for command in snakemake gzip zstd; do
  command -v "$command" >/dev/null 2>&1 ||
    stop "no $command on PATH (Debian: apt-get install $command)"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/workflow_test.XXXXXX") || exit 2
# The Slurm daemons the test starts are stopped however it ends.
cleanup() {
  [ -f "$scratch/slurm/daemons" ] && sh "$top/workflow/slurm_cluster.sh" stop "$scratch/slurm"
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
prefix="$scratch/prefix"

# --- the installed tools, first on PATH ----------------------------------------------------------
if ! make -C "$top" --no-print-directory install BUILD="$build" PREFIX="$prefix" \
     >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  stop "make install PREFIX=$prefix"
fi
PATH="$prefix/bin:$PATH"
export PATH
for command in Skewmap Falloff plot_profiles; do
  [ "$(command -v "$command")" = "$prefix/bin/$command" ] ||
    stop "$command is not installed in $prefix/bin"
done
# The plot helper stops with status 3 when its Python has no matplotlib; say so before Snakemake.
interpreter=$(sed -n '1s/^#! *//p' "$prefix/bin/plot_profiles")
if ! $interpreter -c 'import matplotlib' 2>/dev/null; then
  stop "the installed plot_profiles runs a Python without matplotlib" \
    "($(head -n 1 "$prefix/bin/plot_profiles")): install python3-matplotlib, then run again"
fi

# What the installed tools take: the workflow uses --table, --strict and the cooler options where
# their --help names them, and the test checks what it uses.
has_option() {
  "$prefix/bin/Skewmap" --help 2>&1 | grep -q -- "--$1\\b" &&
    "$prefix/bin/Falloff" --help 2>&1 | grep -q -- "--$1\\b"
}
tables=0 strict=0 cooler=0 bin_size=0
has_option table && tables=1
has_option strict && strict=1
has_option bin-size && "$prefix/bin/Skewmap" --help 2>&1 | grep -q -- "--window\b" && bin_size=1
has_option region && has_option balance && /usr/bin/python3 -c 'import cooler' 2>/dev/null &&
  cooler=1
[ $tables = 1 ] || echo "workflow-test: SKIPPED: the tables (the installed tools have no --table)"
[ $strict = 1 ] || echo "workflow-test: SKIPPED: the strict runs (the installed tools have no --strict)"
[ $cooler = 1 ] ||
  echo "workflow-test: SKIPPED: the cooler samples (no --region and --balance, or no python3-cooler)"
[ $bin_size = 1 ] ||
  echo "workflow-test: SKIPPED: the positions sample (the installed tools have no --bin-size, --window)"

# --- the samples -------------------------------------------------------------------------------
work="$scratch/work"
mkdir -p "$work/data" "$scratch/direct"
cd "$work" || exit 2
cp "$top/examples/contacts.txt" data/plain.txt
cp "$top/examples/contacts_noloops.txt" data/noloops.txt
gzip -c data/plain.txt >data/plain.txt.gz
zstd -q -c data/plain.txt >data/plain.txt.zst
head -n 2000 data/plain.txt >data/head.txt
gzip -n -c data/plain.txt | head -c 2000 >data/cut.txt.gz
# The list again as positions in base pairs, anywhere in 20 kb bins, for the optional columns.
awk '{print ($1 - 1) * 20000 + 7, ($2 - 1) * 20000 + 19999, $3}' data/plain.txt >data/pos.txt
: >data/empty.txt
# The cooler: the plain list as the pixels of one chromosome of 300 bins of 100 kb.
if [ $cooler = 1 ] && ! /usr/bin/python3 - data/plain.txt data/plain.cool <<'MAKE_COOLER'
import sys
import cooler
import numpy as np
import pandas as pd
i, j, v = np.loadtxt(sys.argv[1], unpack=True)
bins = pd.DataFrame({"chrom": "chr1", "start": np.arange(300) * 100000,
                     "end": np.arange(1, 301) * 100000})
pixels = pd.DataFrame({"bin1_id": i.astype(int) - 1, "bin2_id": j.astype(int) - 1, "count": v})
cooler.create_cooler(sys.argv[2], bins, pixels, dtypes={"count": float}, ordered=True)
# A balanced copy: the bins' weight column, with no bin masked (a pixel of a masked bin is a
# warning, which --strict refuses).
cooler.create_cooler(sys.argv[2] + ".balanced.cool", bins, pixels, dtypes={"count": float},
                     ordered=True)
cooler.balance_cooler(cooler.Cooler(sys.argv[2] + ".balanced.cool"), store=True, ignore_diags=1,
                      mad_max=0, min_nnz=0, min_count=0, max_iters=50)
MAKE_COOLER
then
  stop "python3-cooler could not write data/plain.cool"
fi
# The genome: chr1 the list with loops (300 bins), chr2 the first 150 beads of the list without
# loops, and a chrM of two bins without pixels.
if [ $cooler = 1 ] && [ $tables = 1 ] &&
   ! /usr/bin/python3 - data/plain.txt data/noloops.txt data/genome.cool <<'MAKE_GENOME'
import sys
import cooler
import numpy as np
import pandas as pd
sizes = {"chr1": 300, "chr2": 150, "chrM": 2}
bins = pd.concat([pd.DataFrame({"chrom": name, "start": np.arange(n) * 100000,
                                "end": np.arange(1, n + 1) * 100000})
                  for name, n in sizes.items()], ignore_index=True)
i, j, v = np.loadtxt(sys.argv[1], unpack=True)
k, l, w = np.loadtxt(sys.argv[2], unpack=True)
keep = l <= 150
pixels = pd.DataFrame({"bin1_id": np.concatenate([i - 1, k[keep] + 299]).astype(int),
                       "bin2_id": np.concatenate([j - 1, l[keep] + 299]).astype(int),
                       "count": np.concatenate([v, w[keep]])})
cooler.create_cooler(sys.argv[3], bins, pixels, dtypes={"count": float}, ordered=True)
MAKE_GENOME
then
  stop "python3-cooler could not write data/genome.cool"
fi

tab=$(printf '\t')
# row SAMPLE LIST NRES [REGION BALANCE GROUP BIN_SIZE WINDOW]: a line of the sample sheets, the
# columns not given empty.
row() {
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${4:-}" "${5:-}" "${6:-}" \
    "${7:-}" "${8:-}"
}
# The good samples: plain and compressed copies of the list with loops (group loops), the list
# without loops (group noloops), the list as positions (bin_size, window), the cooler, raw and
# balanced, and the genome of two chromosomes.
{
  row sample list nres region balance group bin_size window
  row plain data/plain.txt 300 "" "" loops
  row gzip data/plain.txt.gz 300 "" "" loops
  row zstd data/plain.txt.zst 300 "" "" loops
  row noloops data/noloops.txt 300 "" "" noloops
  [ $bin_size = 1 ] && row pos data/pos.txt 300 "" "" "" 20000 5
  [ $cooler = 1 ] && row cooler data/plain.cool "" chr1 "" ""
  [ $cooler = 1 ] && row balanced data/plain.cool.balanced.cool 300 chr1 yes ""
  [ $cooler = 1 ] && [ $tables = 1 ] && row genome data/genome.cool "" all "" ""
  # Without --strict, records skipped are warnings of a run that succeeds.
  [ $strict = 1 ] || row head data/head.txt 150 "" "" ""
} >samples.tsv
samples="plain gzip zstd noloops"
[ $bin_size = 1 ] && samples="$samples pos"
[ $cooler = 1 ] && samples="$samples cooler balanced"
[ $strict = 1 ] || samples="$samples head"

# --- the workflow against direct runs ----------------------------------------------------------
snakefile="$top/workflow/Snakefile"

# direct SAMPLE ARGUMENTS...: the installed tools run on ARGUMENTS under their fixed names (with
# --strict and their tables as the workflow runs them; --window N for Skewmap only), in a folder
# of their own that sees data/ as the workflow does, so that their warnings read the same.
direct() {
  name=$1
  shift
  mkdir -p "$scratch/direct/$name"
  ln -s "$work/data" "$scratch/direct/$name/data"
  options=
  [ $strict = 1 ] && options="--strict"
  falloff_arguments=$(printf '%s\n' "$@" | sed '/^--window$/,+1d' | tr '\n' ' ')
  table=
  [ $tables = 1 ] && table="--table=Skewmap.tsv"
  # shellcheck disable=SC2086 # the options are words without blanks
  (cd "$scratch/direct/$name" && "$prefix/bin/Skewmap" $options $table "$@" 2>Skewmap.log) ||
    fail "direct Skewmap run for sample $name"
  [ $tables = 1 ] && table="--table=Falloff.tsv"
  # shellcheck disable=SC2086 # the arguments are words without blanks
  (cd "$scratch/direct/$name" &&
     "$prefix/bin/Falloff" $options $table $falloff_arguments 2>Falloff.log) ||
    fail "direct Falloff run for sample $name"
}
direct plain data/plain.txt 300
direct gzip data/plain.txt 300
direct zstd data/plain.txt 300
direct noloops data/noloops.txt 300
if [ $bin_size = 1 ]; then
  direct pos --bin-size 20000 --window 5 data/pos.txt 300
  # The positions give the beads' profile: Falloff's is the plain list's, byte for byte.
  cmp -s "$scratch/direct/pos/Falloff.dat" "$scratch/direct/plain/Falloff.dat" ||
    fail "Falloff --bin-size 20000 on data/pos.txt is not the plain list's profile"
fi
[ $cooler = 1 ] && direct cooler --region chr1 data/plain.cool
[ $cooler = 1 ] && direct balanced --region chr1 --balance data/plain.cool.balanced.cool 300
if [ $cooler = 1 ] && [ $tables = 1 ]; then
  direct genome/chromosomes/chr1 --region chr1 data/genome.cool
  direct genome/chromosomes/chr2 --region chr2 data/genome.cool
fi
if [ $strict = 0 ]; then
  direct head data/head.txt 150
  grep -q "records skipped" "$scratch/direct/head/Skewmap.log" ||
    fail "the direct Skewmap run on data/head.txt gave no warning to compare"
fi

# is_png FILE [BYTES]: FILE starts with the eight bytes of a PNG, 89 50 4e 47 0d 0a 1a 0a, and
# holds more than BYTES (10000) bytes.
is_png() {
  signature=$(od -A n -t x1 -N 8 "$1" 2>/dev/null | tr -d ' \n')
  [ "$signature" = "89504e470d0a1a0a" ] && [ "$(wc -c <"$1")" -gt "${2:-10000}" ]
}

# check_sample FOLDER SAMPLE: the workflow's outputs in FOLDER against the direct runs.
check_sample() {
  outputs="Skewmap.dat Falloff.dat"
  [ $tables = 1 ] && outputs="$outputs Skewmap.tsv Falloff.tsv"
  for output in $outputs; do
    if cmp "$1/results/$2/$output" "$scratch/direct/$2/$output"; then
      pass "$(basename "$1")/results/$2/$output is the direct run's, byte for byte"
    else
      fail "$(basename "$1")/results/$2/$output differs from the direct run's"
    fi
    log="logs/$2/${output%.*}.log"
    cmp -s "$1/$log" "$scratch/direct/$2/${output%.*}.log" ||
      fail "$(basename "$1")/$log does not hold the direct run's warnings"
  done
  png="$1/results/$2/profiles.png"
  if is_png "$png"; then
    pass "$(basename "$1")/results/$2/profiles.png is a PNG ($(wc -c <"$png") bytes)"
  else
    fail "$(basename "$1")/results/$2/profiles.png is not a PNG of more than 10000 bytes"
  fi
}

if snakemake -s "$snakefile" --cores 2 --config samples=samples.tsv >"$scratch/run.log" 2>&1; then
  pass "snakemake on the samples $samples"
else
  cat "$scratch/run.log" logs/*/*.log >&2
  stop "snakemake on the samples $samples"
fi
for sample in $samples; do
  check_sample "$work" "$sample"
done

# The comparison figures: every sample, and each group, drawn by plot_profiles with the sample
# names as labels; the figure of every sample is the one plot_profiles draws from the samples'
# profiles, with its table of the log-binned curves.
profile=dat
[ $tables = 1 ] && profile=tsv
for figure in compare compare_loops compare_noloops; do
  if is_png "results/$figure.png"; then
    pass "results/$figure.png is a PNG ($(wc -c <"results/$figure.png") bytes)"
  else
    fail "results/$figure.png is not a PNG of more than 10000 bytes"
  fi
done
# The figure of every sample: compare.png of those in base pairs (the positions, the coolers) and
# compare_beads.png of the others when the tools write tables with distances, else compare.png of
# them all; each figure's table plot_profiles' own on its samples' profiles, in the sheet's order.
in_bp="pos cooler balanced genome"
[ $tables = 1 ] || in_bp=
figure_samples() {  # figure_samples bp|beads: the samples of the sheet in base pairs, or not
  for sample in $(tail -n +2 samples.tsv | cut -f 1); do
    case " $in_bp " in
      *" $sample "*) [ "$1" = bp ] && echo "$sample" ;;
      *) [ "$1" = beads ] && echo "$sample" ;;
    esac
  done
}
compared=$(tail -n +2 samples.tsv | cut -f 1)
if [ -n "$(figure_samples bp)" ]; then
  figures="compare:bp compare_beads:beads"
else
  figures="compare:beads"
fi
for entry in $figures; do
  figure=${entry%:*}
  inputs= labels=
  for sample in $(figure_samples "${entry#*:}"); do
    inputs="$inputs results/$sample/Falloff.$profile"
    labels="$labels,$sample"
  done
  for sample in $(figure_samples "${entry#*:}"); do
    inputs="$inputs results/$sample/Skewmap.$profile"
  done
  # shellcheck disable=SC2086 # the inputs are words without blanks
  if is_png "results/$figure.png" &&
     plot_profiles $inputs --labels "${labels#,}" -o "$scratch/$figure.png" \
       --table "$scratch/$figure.tsv" 2>/dev/null &&
     cmp -s "$scratch/$figure.tsv" "results/$figure.tsv"; then
    pass "results/$figure.png and .tsv: plot_profiles' curves of ${labels#,}"
  else
    fail "results/$figure.tsv is not plot_profiles' table of ${labels#,}"
  fi
done
cmp -s results/samples.tsv samples.tsv || fail "results/samples.tsv is not the sample sheet"

# The genome sample (region all): one job per chromosome with pixels, each the direct run's; the
# genome-wide curve the chromosomes' means averaged with their pairs listed as weights, its pairs
# their sum; the chromosomes' bias tracks end to end; in the figure of every sample.
if [ $cooler = 1 ] && [ $tables = 1 ]; then
  for chrom in chr1 chr2; do
    for output in Skewmap.dat Falloff.dat Skewmap.tsv Falloff.tsv; do
      cmp -s "results/genome/chromosomes/$chrom/$output" \
        "$scratch/direct/genome/chromosomes/$chrom/$output" ||
        fail "results/genome/chromosomes/$chrom/$output differs from the direct run's"
    done
  done
  [ -e results/genome/chromosomes/chrM ] && fail "a job ran for chrM, which holds no pixel"
  # separation -> pairs_listed, sum of mean_listed * pairs_listed, from the two chromosomes; then
  # each line of the genome-wide table against them (means to a relative 1e-6).
  if awk -F '\t' '
    FNR == 1 { for (c = 1; c <= NF; c++) at[$c] = c; next }
    FILENAME != last { last = FILENAME }
    FILENAME !~ /results\/genome\/Falloff.tsv$/ {
      s = $at["separation"]; p = $at["pairs_listed"]; m = $at["mean_listed"]
      pairs[s] += p
      if (p > 0 && m != "nan") weighted[s] += m * p
      next
    }
    {
      s = $at["separation"]; seen++
      if ($at["pairs_listed"] != pairs[s]) { print "separation " s ": pairs " $at["pairs_listed"]; bad = 1 }
      if (pairs[s] > 0) {
        want = weighted[s] / pairs[s]; got = $at["mean_listed"]
        if (got - want > 1e-6 * want || want - got > 1e-6 * want) {
          print "separation " s ": mean " got ", not " want; bad = 1
        }
      }
    }
    END { if (seen != 300) { print seen " separations, not 300"; bad = 1 }; exit bad }' \
    results/genome/chromosomes/chr1/Falloff.tsv results/genome/chromosomes/chr2/Falloff.tsv \
    results/genome/Falloff.tsv >"$scratch/genome.txt"; then
    pass "results/genome/Falloff.tsv: the chromosomes' curves averaged with their pairs as weights"
  else
    cat "$scratch/genome.txt" >&2
    fail "results/genome/Falloff.tsv is not the chromosomes' curves weighted by their pairs"
  fi
  beads=$(($(wc -l <results/genome/chromosomes/chr1/Skewmap.tsv) + \
    $(wc -l <results/genome/chromosomes/chr2/Skewmap.tsv) - 1))
  if [ "$(wc -l <results/genome/Skewmap.tsv)" -eq "$beads" ] &&
     [ "$(tail -n 1 results/genome/Skewmap.tsv | cut -f 1)" = 450 ]; then
    pass "results/genome/Skewmap.tsv: the two chromosomes' 450 beads end to end"
  else
    fail "results/genome/Skewmap.tsv does not hold chr1's and chr2's beads end to end"
  fi
  for figure in results/genome/profiles.png results/genome/chromosomes.png; do
    is_png "$figure" || fail "$figure is not a PNG of more than 10000 bytes"
  done
fi

if snakemake -s "$snakefile" --cores 2 --config samples=samples.tsv >"$scratch/rerun.log" 2>&1 &&
   grep -q "Nothing to be done" "$scratch/rerun.log"; then
  pass "a second run finds nothing to do"
else
  cat "$scratch/rerun.log" >&2
  fail "a second run did not find everything up to date"
fi

# --- samples that fail at their own steps, with --keep-going ------------------------------------
# The good samples and bad ones in no group: a gzip stream cut short (the tools end with status 2)
# and, with --strict, a list with records skipped and an empty list (status 3).  Each bad sample
# fails at its Skewmap and Falloff steps, each with its own log; the good samples and their
# groups' figures are made; the figure of every sample is not.
failing="$scratch/failing"
mkdir -p "$failing"
ln -s "$work/data" "$failing/data"
bad_samples="cut"
[ $strict = 1 ] && bad_samples="cut head empty"
{
  cat samples.tsv
  row cut data/cut.txt.gz 300 "" "" ""
  if [ $strict = 1 ]; then
    row head data/head.txt 150 "" "" ""
    row empty data/empty.txt 300 "" "" ""
  fi
} >"$failing/samples.tsv"
(cd "$failing" && snakemake -s "$snakefile" --cores 2 --keep-going --config samples=samples.tsv) \
  >"$scratch/failing.log" 2>&1
status=$?
if [ "$status" -eq 1 ]; then
  pass "snakemake --keep-going with the bad samples $bad_samples: status 1"
else
  fail "snakemake --keep-going with the bad samples $bad_samples: status $status, not 1"
fi
while read -r sample says; do
  case " $bad_samples " in *" $sample "*) ;; *) continue ;; esac
  for step in Skewmap Falloff; do
    rule=$(echo "$step" | tr '[:upper:]' '[:lower:]')
    if grep -q "^Error in rule $rule:" "$scratch/failing.log" &&
       grep -qF "log: logs/$sample/$step.log (check log file(s) for error details)" \
         "$scratch/failing.log" &&
       grep -qF "$says" "$failing/logs/$sample/$step.log" &&
       [ ! -e "$failing/results/$sample/$step.dat" ]; then
      pass "bad sample $sample: its $step step fails, its log says \"$says\""
    else
      fail "bad sample $sample: its $step step did not fail with \"$says\" in" \
        "logs/$sample/$step.log"
    fi
  done
  [ -e "$failing/logs/$sample/profiles.log" ] && fail "bad sample $sample: its plot ran"
done <<'BAD'
cut truncated gzip stream
head records skipped
empty no record
BAD
grep -q "^Error in rule plot:" "$scratch/failing.log" && fail "a plot step failed"
# --strict ends the untrusted sample's steps with status 3 and says so last, writing nothing.
if [ $strict = 1 ]; then
  for step in Skewmap Falloff; do
    reason="$step: --strict: the warnings above about data/head.txt; results/head/$step.dat and"
    reason="$reason results/head/$step.tsv not written (status 3: the input was read but is not trusted)"
    if [ "$(tail -n 1 "$failing/logs/head/$step.log")" = "$reason" ] &&
       [ ! -e "$failing/results/head/$step.tsv" ]; then
      pass "the untrusted sample's $step: status 3, its log says why, no output"
    else
      cat "$failing/logs/head/$step.log" >&2
      fail "the untrusted sample's $step did not end with its reason in its log"
    fi
  done
fi
for sample in $samples; do
  check_sample "$failing" "$sample"
done
for figure in compare_loops compare_noloops; do
  is_png "$failing/results/$figure.png" ||
    fail "with --keep-going, the good group's results/$figure.png is not made"
done
# The bad samples are in beads: the figure of the samples in beads waits for their profiles.
waiting=compare
[ -n "$(figure_samples bp)" ] && waiting=compare_beads
if [ -e "$failing/results/$waiting.png" ]; then
  fail "results/$waiting.png is made without the bad samples' profiles"
else
  pass "results/$waiting.png waits for every sample's profiles"
fi
[ "$failures" -eq 0 ] || cat "$scratch/failing.log" >&2

# --- the report, in headless Chromium ----------------------------------------------------------
# snakemake --report gathers the figures and tables in one web page.  Snakemake 7 builds the page
# with scripts it downloads (React, Tailwind and Vega from their CDNs, and the packages' licences):
# with no network the report cannot be built, and that part is SKIPPED and said so (a failure
# with BEADTOOLS_REQUIRE_REPORT=1).  The page, opened in Chromium, must draw something (a
# screenshot of more than one colour) and name its figures and categories in its rendered text.
report_skipped=
skip_report() {
  report_skipped=$*
  echo "workflow-test: SKIPPED: the report ($*)"
  [ "${BEADTOOLS_REQUIRE_REPORT:-0}" = 1 ] &&
    fail "the report cannot be checked here and BEADTOOLS_REQUIRE_REPORT=1 asks for it"
}
snakemake -s "$snakefile" --config samples=samples.tsv --report report.html \
  >"$scratch/report.log" 2>&1
status=$?
# What Snakemake gathers into the page (it says so before it downloads anything): each sample's
# figure and two tables, the comparison figures and table, and the sheet,
gathered=$(grep -c '^Adding .* MB)\.$' "$scratch/report.log")
figures=$(grep -c '^Adding profiles\.png ' "$scratch/report.log")
wanted=$(($(echo $compared | wc -w) * 3 + 5))
[ -n "$(figure_samples bp)" ] && wanted=$((wanted + 2))  # compare_beads.png and its table
# and the genome's chromosome curves and its two chromosomes' tables
[ $cooler = 1 ] && [ $tables = 1 ] && wanted=$((wanted + 5))
missing=
for name in compare.png compare.tsv compare_loops.png compare_noloops.png samples.tsv; do
  grep -q "^Adding $name " "$scratch/report.log" || missing="$missing $name"
done
if [ "$gathered" -eq "$wanted" ] && [ "$figures" -eq "$(echo $compared | wc -w)" ] &&
   [ -z "$missing" ]; then
  pass "snakemake --report gathers the $gathered figures and tables of the run and the sheet"
else
  fail "snakemake --report gathers $gathered files, not $wanted ($figures profiles.png;" \
    "missing:${missing:- none})"
fi
if [ "$status" -ne 0 ] && grep -q -e "Failed to establish a new connection" \
     -e "Failed to download resource needed for report" -e "Max retries exceeded" \
     "$scratch/report.log"; then
  skip_report "snakemake --report downloads the page's scripts and licences, and this machine" \
    "cannot reach $(grep -o "host='[^']*'" "$scratch/report.log" | head -n 1)"
elif [ "$status" -ne 0 ] || [ ! -s report.html ]; then
  cat "$scratch/report.log" >&2
  fail "snakemake --report report.html: status $status"
elif ! command -v chromium >/dev/null 2>&1; then
  skip_report "no chromium on PATH (Debian: apt-get install chromium)"
else
  pass "snakemake --report report.html ($(wc -c <report.html) bytes)"
  sandbox=
  [ "$(id -u)" -eq 0 ] && sandbox=--no-sandbox
  chromium_run() {
    timeout -k 10 120 chromium --headless --disable-gpu $sandbox --disable-background-networking \
      --disable-component-update --disable-sync --no-first-run \
      --user-data-dir="$(mktemp -d "$scratch/chromium.XXXXXX")" --virtual-time-budget=10000 \
      "$@" "file://$work/report.html"
  }
  chromium_run --screenshot="$scratch/shot.png" --window-size=1280,900 \
    >"$scratch/chromium.log" 2>&1
  chromium_run --dump-dom >"$scratch/dom.html" 2>>"$scratch/chromium.log"
  # The share of the screenshot's pixels that differ from its most common colour.
  drawn=$(/usr/bin/python3 - "$scratch/shot.png" <<'PIXELS'
import sys
import matplotlib.image
import numpy as np
image = matplotlib.image.imread(sys.argv[1])
pixels = image.reshape(-1, image.shape[-1])
colours, counts = np.unique(pixels, axis=0, return_counts=True)
print(f"{1 - counts.max() / len(pixels):.4f} {len(colours)}")
PIXELS
)
  if [ -n "$drawn" ] && /usr/bin/python3 -c "import sys; sys.exit(float('${drawn% *}') < 0.01)"
  then
    pass "the report in headless Chromium: a screenshot with ${drawn#* } colours," \
      "${drawn% *} of it drawn"
  else
    cat "$scratch/chromium.log" >&2
    fail "the report's screenshot in headless Chromium is blank ('$drawn')"
  fi
  # The text the page shows: its DOM after the scripts ran, without the scripts themselves.
  shown=$(/usr/bin/python3 -c '
import re, sys
dom = open(sys.argv[1], encoding="utf-8", errors="replace").read()
print(re.sub(r"(?s)<script[^>]*>.*?</script>", "", dom))' "$scratch/dom.html")
  for name in Comparison Samples "Sample sheet"; do
    printf '%s' "$shown" | grep -qF "$name" ||
      fail "the report as Chromium renders it shows no category '$name'"
  done
  for name in compare.png compare_loops.png compare_noloops.png profiles.png samples.tsv; do
    grep -qF "$name" "$scratch/dom.html" || fail "the report in Chromium names no $name"
  done
  printf '%s' "$shown" | tr -d '\n' | grep -q '<div id="app">[[:space:]]*</div>' &&
    fail "the report in Chromium leaves its page empty (<div id=\"app\"></div>): its scripts did not run"
fi

# --- the Slurm profile, on a one-node cluster of this machine ---------------------------------
# workflow/slurm_cluster.sh starts slurmctld, slurmd and munged in $scratch/slurm; the EXIT trap
# stops them.  Every job goes through the profile's sbatch line to the real scheduler.
slurm="$scratch/slurm"
slurm_skipped=
chmod 755 "$scratch"  # munged's socket needs every folder above it open to all
# slurm_jobs NAME: "JOBID STATE CPUS MEM_MB MINUTES NODE" for each job named NAME in Slurm's job
# records (slurm/log/jobcomp.txt), one line a job:
#   JobId=7 ... Name=NAME JobState=FAILED ... TimeLimit=60 ... NodeList=vm ... ProcCnt=2 ...
#   Tres=cpu=2,mem=1G,node=1 ...                              -> 7 FAILED 2 1024 60 vm
slurm_jobs() {
  awk -v name="$1" '{
    delete field
    for (i = 1; i <= NF; i++) {
      eq = index($i, "=")
      field[substr($i, 1, eq - 1)] = substr($i, eq + 1)
    }
    if (field["Name"] != name) next
    mem = field["Tres"]
    sub(/.*mem=/, "", mem)
    sub(/,.*/, "", mem)
    unit = substr(mem, length(mem))
    mb = mem + 0
    if (unit == "G") mb *= 1024
    if (unit == "T") mb *= 1048576
    print field["JobId"], field["JobState"], field["ProcCnt"], mb, field["TimeLimit"],
      field["NodeList"]
  }' "$slurm/log/jobcomp.txt"
}

sh "$top/workflow/slurm_cluster.sh" start "$slurm" >"$scratch/slurm_start.log" 2>&1
slurm_status=$?
if [ "$slurm_status" -eq 77 ]; then
  slurm_skipped=$(cat "$scratch/slurm_start.log")
  echo "workflow-test: SKIPPED: the Slurm part ($slurm_skipped)"
  [ "${BEADTOOLS_REQUIRE_SLURM:-0}" = 1 ] &&
    fail "the Slurm part cannot run here and BEADTOOLS_REQUIRE_SLURM=1 asks for it"
elif [ "$slurm_status" -ne 0 ]; then
  cat "$scratch/slurm_start.log" >&2
  fail "the one-node Slurm cluster did not start"
else
  pass "$(sed 's/^slurm_cluster: //' "$scratch/slurm_start.log")"
  failures_before_slurm=$failures
  SLURM_CONF="$slurm/slurm.conf"
  export SLURM_CONF
  node=$(sinfo -h -N -o %N)
  # Skewmap and Falloff ask for two cores where the node has them.
  threads=2
  [ "$(sinfo -h -N -o %c)" -ge 2 ] || threads=1

  # Plain and compressed samples, and one whose gzip stream is cut short: its Skewmap and Falloff
  # stop with status 2, so their jobs fail and its plot is never submitted.  SBATCH_EXPORT=NONE
  # asks sbatch for a clean environment: the jobs still find the tools through the profile's
  # --export=ALL.
  cluster="$scratch/cluster"
  mkdir -p "$cluster"
  ln -s "$work/data" "$cluster/data"
  { grep -e '^sample' -e '^plain' -e '^gzip' -e '^zstd' samples.tsv
    row cut data/cut.txt.gz 300 "" "" ""; } >"$cluster/samples.tsv"
  (cd "$cluster" && SBATCH_EXPORT=NONE timeout -k 10 300 \
      snakemake -s "$snakefile" --profile "$top/workflow/slurm" --latency-wait 5 --keep-going \
      --set-threads skewmap=$threads falloff=$threads --config samples=samples.tsv) \
      >"$scratch/cluster.log" 2>&1
  status=$?
  if [ "$status" -eq 1 ]; then
    pass "snakemake --profile workflow/slurm --keep-going on four samples, one bad: status 1"
  else
    fail "snakemake --profile workflow/slurm on four samples, one bad: status $status, not 1"
  fi
  for sample in plain gzip zstd; do
    check_sample "$cluster" "$sample"
  done

  # Every job a Slurm job: as many submitted as Snakemake ran, each recorded once by Slurm as
  # finished on the node with the cores, memory (MB) and minutes of its rule.
  ran=$(grep -c -E '^rule (skewmap|falloff|plot):' "$scratch/cluster.log")
  submitted=$(grep -c "^Submitted job .* with external jobid '[0-9]*'" "$scratch/cluster.log")
  if [ "$ran" -eq 11 ] && [ "$submitted" -eq 11 ]; then
    pass "all 11 jobs submitted to Slurm"
  else
    fail "$ran jobs run and $submitted submitted to Slurm, not 11 and 11"
  fi
  while read -r rule sample state cpus mem_mb minutes; do
    [ "$cpus" = T ] && cpus=$threads
    name="beadtools.$rule.$sample"
    jobs=$(slurm_jobs "$name")
    if [ "$(printf '%s\n' "$jobs" | grep -c .)" -eq 1 ] &&
       [ "${jobs#* }" = "$state $cpus $mem_mb $minutes $node" ]; then
      pass "Slurm job $name: $state on $node, CPUs $cpus, $mem_mb MB, $minutes minutes"
    else
      fail "Slurm's records of $name are not one job $state on $node with $cpus CPUs," \
        "$mem_mb MB and $minutes minutes: '$jobs' (job, state, CPUs, MB, minutes, node)"
    fi
  done <<'JOBS'
skewmap plain COMPLETED T 256 60
falloff plain COMPLETED T 256 60
plot plain COMPLETED 1 1024 30
skewmap gzip COMPLETED T 256 60
falloff gzip COMPLETED T 256 60
plot gzip COMPLETED 1 1024 30
skewmap zstd COMPLETED T 256 60
falloff zstd COMPLETED T 256 60
plot zstd COMPLETED 1 1024 30
skewmap cut FAILED T 256 60
falloff cut FAILED T 256 60
JOBS

  # The bad sample: each step's Slurm job failed with the tool's status, and Snakemake names it.
  for step in Skewmap Falloff; do
    rule=$(echo "$step" | tr '[:upper:]' '[:lower:]')
    job=$(slurm_jobs "beadtools.$rule.cut" | cut -d ' ' -f 1)
    if [ -n "$job" ] &&
       grep -q "^Error executing rule $rule on cluster (jobid: [0-9]*, external: $job," \
         "$scratch/cluster.log" &&
       grep -qF "cannot read data/cut.txt.gz: truncated gzip stream" \
         "$cluster/logs/cut/$step.log" &&
       [ ! -e "$cluster/results/cut/$step.dat" ]; then
      pass "the bad sample's $step: Slurm job $job failed, Snakemake reports it, the log says why"
    else
      fail "the bad sample's $step job (Slurm job '$job') is not reported as failed"
    fi
  done
  if [ -z "$(slurm_jobs beadtools.plot.cut)" ] && [ ! -e "$cluster/results/cut/profiles.png" ]
  then
    pass "the bad sample's plot is never submitted"
  else
    fail "the bad sample's plot was submitted"
  fi
  if ls "$cluster"/logs/slurm/skewmap.cut.*.out >/dev/null 2>&1; then
    pass "the Slurm logs are in logs/slurm/"
  else
    fail "no Slurm log logs/slurm/skewmap.cut.*.out"
  fi

  if [ "$failures" -gt "$failures_before_slurm" ]; then
    echo "--- snakemake --profile workflow/slurm:" >&2
    cat "$scratch/cluster.log" >&2
    echo "--- Slurm's job records:" >&2
    cat "$slurm/log/jobcomp.txt" >&2
  fi

  # A job Slurm cancels before it runs is a failed job to Snakemake, which ends: the node is
  # drained while the two jobs of one sample wait, Skewmap's is cancelled, the node resumed.
  cancelled="$scratch/cancelled"
  mkdir -p "$cancelled"
  ln -s "$work/data" "$cancelled/data"
  grep -e '^sample' -e '^plain' samples.tsv >"$cancelled/samples.tsv"
  scontrol update nodename="$node" state=drain reason=workflow-test
  (cd "$cancelled" && timeout -k 10 120 \
      snakemake -s "$snakefile" --profile "$top/workflow/slurm" --latency-wait 5 --keep-going \
      --config samples=samples.tsv) >"$scratch/cancelled.log" 2>&1 &
  snakemake_pid=$!
  waited=0
  pending() {
    squeue -h -t PENDING -n beadtools.skewmap.plain,beadtools.falloff.plain -o %A | grep -c .
  }
  while [ "$(pending)" -lt 2 ] && [ $waited -lt 60 ]; do
    sleep 0.5
    waited=$((waited + 1))
  done
  job=$(squeue -h -n beadtools.skewmap.plain -o %A)
  [ -n "$job" ] && scancel "$job"
  scontrol update nodename="$node" state=resume
  wait "$snakemake_pid"
  status=$?
  if [ -n "$job" ] && [ "$status" -eq 1 ] &&
     grep -q "^Error executing rule skewmap on cluster (jobid: [0-9]*, external: $job," \
       "$scratch/cancelled.log" &&
     cmp -s "$cancelled/results/plain/Falloff.dat" "$scratch/direct/plain/Falloff.dat"; then
    pass "a job Slurm cancels (job $job): Snakemake reports it failed and ends, the other completes"
  else
    cat "$scratch/cancelled.log" >&2
    fail "a job Slurm cancels (job '$job'): snakemake status $status" \
      "(124 or 137: still waiting after 120 s)"
  fi
  if [ "$("$top/workflow/slurm/status.sh" 999999 2>/dev/null)" = failed ]; then
    pass "status.sh: a job Slurm does not know is failed"
  else
    fail "status.sh 999999 does not say failed"
  fi
fi

# --- sample sheets with faults -----------------------------------------------------------------
# Each case: a name, the sheet's lines (\t between fields), and what the error must say.  Snakemake
# runs in a folder of its own, so a job that ran anyway would leave results/ behind.
bad="$scratch/bad"
mkdir -p "$bad/data"
cp data/head.txt "$bad/data/head.txt"
while IFS='|' read -r name sheet message; do
  printf "$sheet" >"$bad/sheet.tsv"
  (cd "$bad" && snakemake -s "$snakefile" --cores 1 --config samples=sheet.tsv) \
    >"$scratch/bad.log" 2>&1
  status=$?
  if [ "$status" -eq 0 ]; then
    fail "sheet with $name: snakemake ended with status 0"
  elif ! grep -qF "$message" "$scratch/bad.log"; then
    cat "$scratch/bad.log" >&2
    fail "sheet with $name: the error does not say \"$message\""
  elif [ -e "$bad/results" ]; then
    fail "sheet with $name: a job ran"
  else
    pass "sheet with $name: status $status, \"$message\""
  fi
  rm -rf "$bad/results" "$bad/logs"
done <<'CASES'
no nres column|sample\tlist\na\tdata/head.txt\n|sheet.tsv:1: the header names no column nres
two faults in the header|list\tsize\n|the header names no column sample, nres
a sample twice|sample\tlist\tnres\na\tdata/head.txt\t150\nb\tdata/head.txt\t150\na\tdata/head.txt\t100\n|sheet.tsv:4: sample 'a' again (first on line 2)
nres 0|sample\tlist\tnres\na\tdata/head.txt\t0\n|sheet.tsv:2: nres '0' of sample 'a' is not a whole number
nres 1.5|sample\tlist\tnres\na\tdata/head.txt\t1.5\n|nres '1.5' of sample 'a' is not
nres -5|sample\tlist\tnres\na\tdata/head.txt\t-5\n|nres '-5' of sample 'a' is not
nres 2147483648|sample\tlist\tnres\na\tdata/head.txt\t2147483648\n|nres '2147483648' of sample 'a' is not
nres missing|sample\tlist\tnres\na\tdata/head.txt\t\n|nres '' of sample 'a' is not
a list not found|sample\tlist\tnres\na\tdata/head.txt\t150\nb\tdata/missing.txt\t150\n|sheet.tsv:3: list 'data/missing.txt' of sample 'b' not found
a folder as the list|sample\tlist\tnres\na\tdata\t150\n|list 'data' of sample 'a' not found
a short line|sample\tlist\tnres\na\tdata/head.txt\n|sheet.tsv:2: 2 tab-separated fields, the header has 3
blanks in place of tabs|sample list nres\na data/head.txt 150\n|the header names no column sample, list, nres
a sample name with a slash|sample\tlist\tnres\na/b\tdata/head.txt\t150\n|sample name 'a/b' cannot name a folder
no sample|sample\tlist\tnres\n|sheet.tsv: no sample below the header line
an empty sheet||sample sheet sheet.tsv is empty
a region of a plain list|sample\tlist\tnres\tregion\na\tdata/head.txt\t150\tchr1\n|sheet.tsv:2: region 'chr1' of sample 'a': a region is for a cooler input
balance of a plain list|sample\tlist\tnres\tbalance\na\tdata/head.txt\t150\tyes\n|sheet.tsv:2: balance of sample 'a': balancing is for a cooler input
a balance that is no column|sample\tlist\tnres\tbalance\na\tdata/head.txt\t150\tw;x\n|balance 'w;x' of sample 'a' is not yes, no or a weight column
bin_size 0|sample\tlist\tnres\tbin_size\na\tdata/head.txt\t150\t0\n|bin_size '0' of sample 'a' is not a whole number from 1 to 2147483647
bin_size 10kb|sample\tlist\tnres\tbin_size\na\tdata/head.txt\t150\t10kb\n|sheet.tsv:2: bin_size '10kb' of sample 'a' is not a whole number from 1 to 2147483647
window 0|sample\tlist\tnres\twindow\na\tdata/head.txt\t150\t0\n|sheet.tsv:2: window '0' of sample 'a' is not a whole number from 1 to 1000
window 1001|sample\tlist\tnres\twindow\na\tdata/head.txt\t150\t1001\n|window '1001' of sample 'a' is not a whole number from 1 to 1000
two columns|sample\tlist\tnres\tcolumns\na\tdata/head.txt\t150\t1,2\n|columns '1,2' of sample 'a' are not I,J,V
a group with a slash|sample\tlist\tnres\tgroup\na\tdata/head.txt\t150\tx/y\n|group 'x/y' of sample 'a' cannot name a file
a comma in a sample name|sample\tlist\tnres\na,b\tdata/head.txt\t150\n|sample name 'a,b' holds a comma
a cooler not found|sample\tlist\tnres\na\tdata/none.mcool::resolutions/10\t\n|list 'data/none.mcool' of sample 'a' not found
CASES

# No sheet given, and a sheet that is not there.
(cd "$bad" && snakemake -s "$snakefile" --cores 1) >"$scratch/bad.log" 2>&1
if [ $? -ne 0 ] && grep -qF "give it with --config samples=SHEET" "$scratch/bad.log"; then
  pass "no sample sheet given: the error says how to give one"
else
  cat "$scratch/bad.log" >&2
  fail "no sample sheet given"
fi
(cd "$bad" && snakemake -s "$snakefile" --cores 1 --config samples=nothere.tsv) >"$scratch/bad.log" 2>&1
if [ $? -ne 0 ] && grep -qF "sample sheet nothere.tsv: No such file or directory" "$scratch/bad.log"; then
  pass "a sample sheet not there: named with the system's reason"
else
  cat "$scratch/bad.log" >&2
  fail "a sample sheet not there"
fi

if [ "$failures" -ne 0 ]; then
  echo "workflow-test: $failures check(s) failed" >&2
  exit 1
fi
skipped=
[ -n "$slurm_skipped" ] && skipped="$skipped; the Slurm part SKIPPED ($slurm_skipped)"
[ -n "$report_skipped" ] && skipped="$skipped; the report SKIPPED ($report_skipped)"
if [ -n "$skipped" ]; then
  echo "workflow-test: the checks run passed${skipped}"
else
  echo "workflow-test: all checks passed"
fi
