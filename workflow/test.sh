#!/bin/sh
# Runs the workflow on four samples in a scratch folder and compares its outputs with direct runs.
#   sh workflow/test.sh [BUILD_DIR]        (make workflow-test builds first, then runs this)
# Installs the tools with `make install` into a scratch prefix and puts it first on PATH, makes
# samples from examples/contacts.txt (a plain copy, a gzip copy and a zstd copy, all with Nres 300,
# and the list's first 2000 lines with Nres 150), runs Snakemake on them, and checks every
# results/<sample>/Skewmap.dat and Falloff.dat byte for byte against the tools run on the plain
# list under their fixed names, the logs against those runs' warnings, and every profiles.png for
# a PNG.  A second run must find nothing to do; the Slurm profile runs one sample through a
# stand-in for sbatch; and sample sheets with faults must stop Snakemake before any job with a
# message naming the fault.  Needs snakemake, gzip, zstd and python3-matplotlib.  Exits non-zero
# on any failure.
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
trap 'rm -rf "$scratch"' EXIT INT TERM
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

# --- the samples -------------------------------------------------------------------------------
work="$scratch/work"
mkdir -p "$work/data" "$scratch/direct"
cd "$work" || exit 2
cp "$top/examples/contacts.txt" data/plain.txt
gzip -c data/plain.txt >data/plain.txt.gz
zstd -q -c data/plain.txt >data/plain.txt.zst
head -n 2000 data/plain.txt >data/head.txt

tab=$(printf '\t')
{
  echo "sample${tab}list${tab}nres"
  echo "plain${tab}data/plain.txt${tab}300"
  echo "gzip${tab}data/plain.txt.gz${tab}300"
  echo "zstd${tab}data/plain.txt.zst${tab}300"
  echo "head${tab}data/head.txt${tab}150"
} >samples.tsv

# --- the workflow against direct runs ----------------------------------------------------------
snakefile="$top/workflow/Snakefile"

# direct SAMPLE LIST NRES: the installed tools run on LIST under their fixed names, in a folder of
# their own that sees data/ as the workflow does, so that their warnings read the same.
direct() {
  mkdir -p "$scratch/direct/$1"
  ln -s "$work/data" "$scratch/direct/$1/data"
  (cd "$scratch/direct/$1" &&
     "$prefix/bin/Skewmap" "$2" "$3" 2>Skewmap.log && "$prefix/bin/Falloff" "$2" "$3" 2>Falloff.log) ||
    fail "direct runs for sample $1"
}
direct plain data/plain.txt 300
direct gzip data/plain.txt 300
direct zstd data/plain.txt 300
direct head data/head.txt 150
grep -q "records skipped" "$scratch/direct/head/Skewmap.log" ||
  fail "the direct Skewmap run on data/head.txt gave no warning to compare"

# check_sample FOLDER SAMPLE: the workflow's outputs in FOLDER against the direct runs.
check_sample() {
  for output in Skewmap.dat Falloff.dat; do
    if cmp "$1/results/$2/$output" "$scratch/direct/$2/$output"; then
      pass "$(basename "$1")/results/$2/$output is the direct run's, byte for byte"
    else
      fail "$(basename "$1")/results/$2/$output differs from the direct run's"
    fi
    log="logs/$2/${output%.dat}.log"
    cmp -s "$1/$log" "$scratch/direct/$2/${output%.dat}.log" ||
      fail "$(basename "$1")/$log does not hold the direct run's warnings"
  done
  png="$1/results/$2/profiles.png"
  # A PNG starts with the eight bytes 89 50 4e 47 0d 0a 1a 0a.
  signature=$(od -A n -t x1 -N 8 "$png" 2>/dev/null | tr -d ' \n')
  if [ "$signature" = "89504e470d0a1a0a" ] && [ "$(wc -c <"$png")" -gt 10000 ]; then
    pass "$(basename "$1")/results/$2/profiles.png is a PNG ($(wc -c <"$png") bytes)"
  else
    fail "$(basename "$1")/results/$2/profiles.png is not a PNG (starts with '$signature')"
  fi
}

if snakemake -s "$snakefile" --cores 2 --config samples=samples.tsv >"$scratch/run.log" 2>&1; then
  pass "snakemake on four samples"
else
  cat "$scratch/run.log" logs/*/*.log >&2
  stop "snakemake on four samples"
fi
for sample in plain gzip zstd head; do
  check_sample "$work" "$sample"
done

if snakemake -s "$snakefile" --cores 2 --config samples=samples.tsv >"$scratch/rerun.log" 2>&1 &&
   grep -q "Nothing to be done" "$scratch/rerun.log"; then
  pass "a second run finds nothing to do"
else
  cat "$scratch/rerun.log" >&2
  fail "a second run did not find everything up to date"
fi

# --- the Slurm profile, through a stand-in for sbatch ------------------------------------------
# The stand-in records its arguments, runs the job script at once and prints a job id, as
# `sbatch --parsable` does; so every job goes the way it goes on a cluster, through the profile's
# sbatch line with the rule's resources filled in.
cluster="$scratch/cluster"
mkdir -p "$cluster" "$scratch/fakebin"
ln -s "$work/data" "$cluster/data"
grep -e '^sample' -e '^zstd' samples.tsv >"$cluster/samples.tsv"
cat >"$scratch/fakebin/sbatch" <<'SBATCH'
#!/bin/sh
printf '%s\n' "$*" >>"$SBATCH_ARGUMENTS"
for script; do :; done
sh "$script" >/dev/null 2>&1
echo 4242
SBATCH
chmod +x "$scratch/fakebin/sbatch"
if (cd "$cluster" && SBATCH_ARGUMENTS="$scratch/sbatch.args" PATH="$scratch/fakebin:$PATH" \
      snakemake -s "$snakefile" --profile "$top/workflow/slurm" --latency-wait 5 \
      --set-threads skewmap=2 falloff=2 --config samples=samples.tsv) >"$scratch/cluster.log" 2>&1
then
  pass "snakemake --profile workflow/slurm on one sample"
  check_sample "$cluster" zstd
  # Three jobs (Skewmap and Falloff with two cores, the plot with one), each with a number of MB
  # and minutes.
  cores='(skewmap|falloff)\.zstd --cpus-per-task=2|plot\.zstd --cpus-per-task=1'
  pattern="--job-name=beadtools\\.($cores) --mem=[0-9]+ --time=[0-9]+ "
  jobs=$(grep -c -E -e "$pattern" "$scratch/sbatch.args")
  if [ "$jobs" -eq 3 ]; then
    pass "three sbatch calls, each with its cores, memory and time"
  else
    cat "$scratch/sbatch.args" >&2
    fail "the sbatch calls are not one per step with its cores, memory and time"
  fi
else
  cat "$scratch/cluster.log" "$cluster"/logs/*/*.log >&2
  fail "snakemake --profile workflow/slurm on one sample"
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
echo "workflow-test: all checks passed"
