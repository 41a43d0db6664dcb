#!/bin/sh
# Starts and stops a one-node Slurm cluster in a scratch folder, for testing the Slurm profile.
#   sh workflow/slurm_cluster.sh start DIR    a cluster of this machine, its files all in DIR
#   sh workflow/slurm_cluster.sh stop DIR     stops the daemons that `start DIR` started
# DIR and the folders above it must be open to all (munged's rule for the folders of its socket).
# `start` makes DIR/slurm.conf (one node with this machine's CPUs and memory, one partition
# `beadtools`, the controller and the node daemon on free ports of 127.0.0.1, job records in
# DIR/log/jobcomp.txt), its own munge key and socket, and the state, spool, log and pid files
# under DIR; starts munged, slurmctld and slurmd in the foreground, their process ids in
# DIR/daemons; and waits until `sinfo` shows the node idle.  The cluster's commands (sbatch,
# sinfo, scontrol, ...) reach it with SLURM_CONF=DIR/slurm.conf.  Nothing outside DIR is written.
# `stop` cancels the jobs left on the cluster and ends exactly the recorded processes: each pid is
# ended only while it still runs the daemon recorded for it.
# Exit status: 0 done; 1 the cluster did not start (the logs are shown, the daemons stopped);
# 77 it cannot run here: not root, or the Slurm and munge packages are missing (the reason on
# standard error).
set -u

usage() {
  echo "usage: sh $0 start|stop DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
action=$1
dir=$2
case $dir in
  /*) ;;
  *) dir=$(pwd)/$dir ;;
esac
conf="$dir/slurm.conf"
daemons="$dir/daemons"

# How long the node may take to come up idle, and a daemon to end after TERM, in seconds.
IDLE_WAIT=60
STOP_WAIT=15

# running PID NAME: whether process PID runs, and runs the program NAME.
running() {
  [ -r "/proc/$1/comm" ] && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ]
}

# recorded NAME: the process id recorded for the daemon NAME.
recorded() {
  awk -v name="$1" '$1 == name { print $2 }' "$daemons"
}

# stop_daemons: ends every process in $daemons, last started first: TERM, then KILL after
# STOP_WAIT seconds.
stop_daemons() {
  [ -f "$daemons" ] || return 0
  if [ -f "$conf" ] && running "$(recorded slurmctld)" slurmctld; then
    jobs=$(SLURM_CONF=$conf squeue -h -o %A 2>/dev/null)
    if [ -n "$jobs" ]; then
      # shellcheck disable=SC2086 # one job id a word
      SLURM_CONF=$conf scancel $jobs 2>/dev/null
      waited=0
      while [ -n "$(SLURM_CONF=$conf squeue -h -o %A 2>/dev/null)" ] &&
            [ $waited -lt $STOP_WAIT ]; do
        sleep 1
        waited=$((waited + 1))
      done
    fi
  fi
  awk '{ line[NR] = $0 } END { for (n = NR; n >= 1; n--) print line[n] }' "$daemons" |
    while read -r name pid; do
      running "$pid" "$name" || continue
      kill -TERM "$pid" 2>/dev/null
      waited=0
      while running "$pid" "$name" && [ $waited -lt $((STOP_WAIT * 10)) ]; do
        sleep 0.1
        waited=$((waited + 1))
      done
      if running "$pid" "$name"; then
        echo "slurm_cluster: $name (pid $pid) still runs after TERM; killing it" >&2
        kill -KILL "$pid" 2>/dev/null
      fi
    done
  rm -f "$daemons"
}

if [ "$action" = stop ]; then
  stop_daemons
  exit 0
fi
[ "$action" = start ] || usage

# --- what it needs -------------------------------------------------------------------------------
PATH=$PATH:/usr/sbin:/sbin  # the daemons, for a root shell whose PATH lacks them
if [ "$(id -u)" -ne 0 ]; then
  echo "slurm_cluster: needs root (slurmd starts the jobs as their user)" >&2
  exit 77
fi
missing=
for command in munged mungekey slurmctld slurmd sbatch sinfo squeue scontrol scancel python3; do
  command -v "$command" >/dev/null 2>&1 || missing="$missing $command"
done
if [ -n "$missing" ]; then
  echo "slurm_cluster: no$missing on PATH (Debian: apt-get install slurmctld slurmd" \
    "slurm-client munge)" >&2
  exit 77
fi
if [ -e "$daemons" ]; then
  echo "slurm_cluster: $daemons exists: a cluster of $dir may still run (stop it first)" >&2
  exit 1
fi

# fail MESSAGE: the daemons' output so far, the daemons stopped, exit 1.
fail() {
  echo "slurm_cluster: $*" >&2
  for log in "$dir"/log/*.out; do
    [ -s "$log" ] || continue
    echo "--- $log (last 20 lines)" >&2
    tail -n 20 "$log" >&2
  done
  stop_daemons
  exit 1
}

# --- the node, the ports, the files --------------------------------------------------------------
# `slurmd -C` prints this machine as a node line: "NodeName=vm CPUs=16 ... RealMemory=24102".
hardware=$(slurmd -C 2>/dev/null | head -n 1)
node=$(printf '%s\n' "$hardware" | sed -n 's/^NodeName=\([^ ]*\).*/\1/p')
cpus=$(printf '%s\n' "$hardware" | sed -n 's/.* CPUs=\([0-9]*\).*/\1/p')
memory=$(printf '%s\n' "$hardware" | sed -n 's/.* RealMemory=\([0-9]*\).*/\1/p')
if [ -z "$node" ] || [ -z "$cpus" ] || [ -z "$memory" ]; then
  echo "slurm_cluster: slurmd -C gives no node line: '$hardware'" >&2
  exit 1
fi
# Two TCP ports free at this moment, for the controller and the node daemon.
ports=$(python3 -c '
import socket
held = [socket.socket() for _ in range(2)]
for s in held:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))') ||
  { echo "slurm_cluster: no free TCP ports on 127.0.0.1" >&2; exit 1; }
controller_port=${ports% *}
node_port=${ports#* }

# munged wants its socket's folder open to all and its key's folder closed to others.
mkdir -p "$dir/munge/key" "$dir/state" "$dir/spool" "$dir/log" || exit 1
chmod 755 "$dir" "$dir/munge" && chmod 700 "$dir/munge/key" || exit 1
mungekey --create --keyfile="$dir/munge/key/munge.key" || exit 1

cat >"$conf" <<CONF || exit 1
# A one-node cluster for tests, written by workflow/slurm_cluster.sh.
ClusterName=beadtools
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/log/jobcomp.txt
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=beadtools Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
SLURM_CONF=$conf
export SLURM_CONF

# --- the daemons, in the foreground, each pid recorded as it starts ------------------------------
# Each one's output goes to DIR/log/NAME.out (slurmctld and slurmd copy their log files there).
: >"$daemons" || exit 1
munged --foreground --socket="$dir/munge/munge.socket" --key-file="$dir/munge/key/munge.key" \
  --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/key/munged.seed" </dev/null >>"$dir/log/munged.out" 2>&1 &
echo "munged $!" >>"$daemons"
waited=0
until [ -S "$dir/munge/munge.socket" ]; do
  [ $waited -lt 100 ] || fail "munged made no socket in 10 s"
  running "$(recorded munged)" munged ||
    fail "munged ended at start"
  sleep 0.1
  waited=$((waited + 1))
done
slurmctld -D -f "$conf" </dev/null >>"$dir/log/slurmctld.out" 2>&1 &
echo "slurmctld $!" >>"$daemons"
slurmd -D -f "$conf" -N "$node" </dev/null >>"$dir/log/slurmd.out" 2>&1 &
echo "slurmd $!" >>"$daemons"

# --- the node idle -------------------------------------------------------------------------------
waited=0
while :; do
  state=$(sinfo -h -N -n "$node" -o %T 2>/dev/null)
  [ "$state" = idle ] && break
  for name in slurmctld slurmd; do
    running "$(recorded $name)" $name ||
      fail "$name ended at start"
  done
  [ $waited -lt $((IDLE_WAIT * 2)) ] ||
    fail "the node $node is not idle after $IDLE_WAIT s (sinfo says '${state:-nothing}')"
  sleep 0.5
  waited=$((waited + 1))
done
echo "slurm_cluster: node $node idle ($cpus CPUs, $memory MB), $(sinfo --version);" \
  "SLURM_CONF=$conf"
