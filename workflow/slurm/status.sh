#!/bin/sh
# Tells Snakemake the state of one Slurm job: prints running, success or failed.
#   status.sh JOBID        (JOBID as `sbatch --parsable` prints it: "1234" or "1234;cluster")
# The state comes from the controller (`scontrol show job`) while it holds the job, else from
# the accounting (`sacct`).  COMPLETED is success; a job pending, running or on its way out is
# running; every other end (FAILED, CANCELLED, TIMEOUT, OUT_OF_MEMORY, NODE_FAIL, ...) is
# failed, so that a job Slurm ended before its script could report is a failed job to Snakemake.
# A job neither knows is failed; a controller that does not answer leaves the job running (asked
# again at the next check).
id=${1%%;*}

answer=$(scontrol -o show job "$id" 2>&1)
asked=$?
state=$(printf '%s\n' "$answer" | sed -n 's/.* JobState=\([A-Z_]*\).*/\1/p' | head -n 1)
if [ -z "$state" ]; then
  # "CANCELLED by 1000" -> CANCELLED
  state=$(sacct -n -X -P -j "$id" -o State 2>/dev/null | head -n 1)
  state=${state%% *}
fi

case $state in
  COMPLETED)
    echo success ;;
  PENDING | CONFIGURING | RUNNING | COMPLETING | SUSPENDED | STOPPED | REQUEUED | REQUEUE_FED | \
  REQUEUE_HOLD | RESIZING | SIGNALING | STAGE_OUT | RESV_DEL_HOLD)
    echo running ;;
  "")
    if [ $asked -ne 0 ] && printf '%s\n' "$answer" | grep -q 'Invalid job id'; then
      echo "status.sh: Slurm knows no job $id" >&2
      echo failed
    else
      echo running
    fi ;;
  *)
    echo failed ;;
esac
