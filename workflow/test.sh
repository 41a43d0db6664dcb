#!/bin/sh
# Runs the workflow on samples in a scratch folder, locally and on Slurm, against direct runs.
#   sh workflow/test.sh [BUILD_DIR]        (make workflow-test builds first, then runs this)
# Installs the tools with `make install` into a scratch prefix and puts it first on PATH, makes
# samples from examples/contacts.txt (a plain copy, a gzip copy and a zstd copy, all with Nres 300,
# and the list as positions in base pairs with the sheet's bin_size and window columns), runs
# Snakemake on them, and checks every results/<sample>/Skewmap.dat, Falloff.dat and their tables
# Skewmap.tsv and Falloff.tsv byte for byte against the tools run on the plain list under their
# fixed names, the logs against those runs' warnings, and every profiles.png for a PNG.  A second
# run must find nothing to do.  A sample the tools warn about (the list's first 2000 lines with
# Nres 150) fails its steps under the workflow's --strict with status 3, the reason in their logs.  The Slurm profile runs on a one-node cluster the
# test starts (workflow/slurm_cluster.sh, as root): the plain and compressed samples and one whose
# gzip stream is cut short, every job through sbatch with its rule's cores, memory and time as
# Slurm records them, the good samples' outputs those of the direct runs, the bad sample's jobs
# failed Slurm jobs that Snakemake reports, and a job Slurm cancels a failed job to Snakemake.
# Not root, or no Slurm and munge packages: the Slurm part is SKIPPED and said so (a failure with
# BEADTOOLS_REQUIRE_SLURM=1).  Sample sheets with faults must stop Snakemake before any job with a
# message naming the fault.  Needs snakemake, gzip, zstd and python3-matplotlib (and slurmctld,
# slurmd, slurm-client and munge for the Slurm part).  Exits non-zero on any failure.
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

# --- the samples -------------------------------------------------------------------------------
work="$scratch/work"
mkdir -p "$work/data" "$scratch/direct"
cd "$work" || exit 2
cp "$top/examples/contacts.txt" data/plain.txt
gzip -c data/plain.txt >data/plain.txt.gz
zstd -q -c data/plain.txt >data/plain.txt.zst
head -n 2000 data/plain.txt >data/head.txt
gzip -n -c data/plain.txt | head -c 2000 >data/cut.txt.gz

# The list again as positions in base pairs, anywhere in 20 kb bins, for the optional columns.
awk '{print ($1 - 1) * 20000 + 7, ($2 - 1) * 20000 + 19999, $3}' data/plain.txt >data/pos.txt

tab=$(printf '\t')
{
  echo "sample${tab}list${tab}nres${tab}bin_size${tab}window"
  echo "plain${tab}data/plain.txt${tab}300${tab}${tab}"
  echo "gzip${tab}data/plain.txt.gz${tab}300${tab}${tab}"
  echo "zstd${tab}data/plain.txt.zst${tab}300${tab}${tab}"
  echo "pos${tab}data/pos.txt${tab}300${tab}20000${tab}5"
} >samples.tsv

# --- the workflow against direct runs ----------------------------------------------------------
snakefile="$top/workflow/Snakefile"

# direct SAMPLE LIST NRES [OPTION...]: the installed tools run on LIST under their fixed names, with
# their tables, in a folder of their own that sees data/ as the workflow does, so that their
# warnings read the same; the options after NRES go to both, --window to Skewmap only.
direct() {
  mkdir -p "$scratch/direct/$1"
  ln -s "$work/data" "$scratch/direct/$1/data"
  sample=$1 list=$2 nres=$3
  shift 3
  falloff_options=$(printf '%s\n' "$@" | sed '/^--window$/,+1d' | tr '\n' ' ')
  # shellcheck disable=SC2086
  (cd "$scratch/direct/$sample" &&
     "$prefix/bin/Skewmap" "$list" "$nres" --table Skewmap.tsv "$@" 2>Skewmap.log &&
     "$prefix/bin/Falloff" "$list" "$nres" --table Falloff.tsv $falloff_options 2>Falloff.log) ||
    fail "direct runs for sample $sample"
}
direct plain data/plain.txt 300
direct gzip data/plain.txt 300
direct zstd data/plain.txt 300
direct pos data/pos.txt 300 --bin-size 20000 --window 5
direct head data/head.txt 150
grep -q "records skipped" "$scratch/direct/head/Skewmap.log" ||
  fail "the direct Skewmap run on data/head.txt gave no warning to compare"
# The positions give the beads' profile: Falloff's is the plain list's, byte for byte.
cmp -s "$scratch/direct/pos/Falloff.dat" "$scratch/direct/plain/Falloff.dat" ||
  fail "Falloff --bin-size 20000 on data/pos.txt is not the plain list's profile"

# check_sample FOLDER SAMPLE: the workflow's outputs in FOLDER against the direct runs.
check_sample() {
  for output in Skewmap.dat Falloff.dat Skewmap.tsv Falloff.tsv; do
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
for sample in plain gzip zstd pos; do
  check_sample "$work" "$sample"
done

# --strict: a sample whose list the tools warn about fails at its own steps with status 3, the
# warnings and the reason in their logs, no output and no table; the plot is never run.
strict="$scratch/strict"
mkdir -p "$strict"
ln -s "$work/data" "$strict/data"
{ grep -e '^sample' -e '^plain' samples.tsv; echo "head${tab}data/head.txt${tab}150${tab}${tab}"; } \
  >"$strict/samples.tsv"
(cd "$strict" && snakemake -s "$snakefile" --cores 2 --keep-going --config samples=samples.tsv) \
  >"$scratch/strict.log" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "snakemake on a sample the tools warn about: status $status, not 1"
check_sample "$strict" plain
for step in Skewmap Falloff; do
  log="$strict/logs/head/$step.log"
  reason="$step: --strict: the warnings above about data/head.txt; results/head/$step.dat and"
  reason="$reason results/head/$step.tsv not written (status 3: the input was read but is not trusted)"
  if grep -q "skipped" "$log" && [ "$(tail -n 1 "$log")" = "$reason" ] &&
     [ ! -e "$strict/results/head/$step.dat" ] && [ ! -e "$strict/results/head/$step.tsv" ]; then
    pass "the untrusted sample's $step: status 3, its log says why, no output"
  else
    cat "$scratch/strict.log" "$log" >&2
    fail "the untrusted sample's $step did not fail with its reason in its log"
  fi
done
[ ! -e "$strict/results/head/profiles.png" ] || fail "the untrusted sample was plotted"

if snakemake -s "$snakefile" --cores 2 --config samples=samples.tsv >"$scratch/rerun.log" 2>&1 &&
   grep -q "Nothing to be done" "$scratch/rerun.log"; then
  pass "a second run finds nothing to do"
else
  cat "$scratch/rerun.log" >&2
  fail "a second run did not find everything up to date"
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
  { grep -v -e '^pos' samples.tsv; echo "cut${tab}data/cut.txt.gz${tab}300${tab}${tab}"; } \
    >"$cluster/samples.tsv"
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
window 0|sample\tlist\tnres\twindow\na\tdata/head.txt\t150\t0\n|sheet.tsv:2: window '0' of sample 'a' is not a whole number from 1 to 1000
bin_size 10kb|sample\tlist\tnres\tbin_size\na\tdata/head.txt\t150\t10kb\n|sheet.tsv:2: bin_size '10kb' of sample 'a' is not a whole number from 1 to 2147483647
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
if [ -n "$slurm_skipped" ]; then
  echo "workflow-test: the checks run passed; the Slurm part SKIPPED ($slurm_skipped)"
else
  echo "workflow-test: all checks passed"
fi
