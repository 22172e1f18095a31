"""The one place that runs Slurm's commands (sbatch, squeue, sacct, scancel) and reads their
answers."""

from __future__ import annotations

import shutil
import subprocess
from typing import Optional, Sequence

from .errors import SubmitError

# Slurm job states, by what they mean for a task's test.
PENDING_STATES = frozenset({"PENDING", "REQUEUED", "REQUEUE_FED", "REQUEUE_HOLD",
                            "RESV_DEL_HOLD", "SPECIAL_EXIT", "SUSPENDED"})
RUNNING_STATES = frozenset({"RUNNING", "CONFIGURING", "COMPLETING", "SIGNALING", "STAGE_OUT",
                            "RESIZING"})
ACTIVE_STATES = PENDING_STATES | RUNNING_STATES
# A task that ended this way ran its script to the end, so its report is on the way even when
# a shared file system does not show it yet.
SCRIPT_ENDED_STATES = frozenset({"COMPLETED", "FAILED"})

REQUIRED_PROGRAMS = ("sbatch", "squeue", "scancel")


class SlurmUnavailable(Exception):
    """A Slurm command did not answer, or failed without saying anything about the job."""


def check_programs() -> None:
    for program in REQUIRED_PROGRAMS:
        if shutil.which(program) is None:
            raise SubmitError(f"{program} not found: run this on a Slurm login node")


class Slurm:
    """Runs each command in a session of its own, so that a terminal's ^C reaches only the
    submit command, which then cancels the job in order."""

    def __init__(self, timeout: float = 120.0) -> None:
        self.timeout = timeout

    def _run(self, argv: Sequence[str], timeout: Optional[float] = None) \
            -> subprocess.CompletedProcess[str]:
        return subprocess.run(list(argv), stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=self.timeout if timeout is None else timeout,
                              start_new_session=True)

    def submit(self, options: Sequence[str], script: Sequence[str], hint: str = "") -> str:
        """Submits a batch job; returns its id."""
        try:
            run = self._run(["sbatch", "--parsable", *options, *script])
        except (OSError, subprocess.TimeoutExpired) as error:
            raise SubmitError(f"sbatch failed: {error}") from None
        if run.returncode != 0:
            raise SubmitError(f"sbatch failed with status {run.returncode}:\n"
                              f"{run.stderr.strip()}{hint}")
        return run.stdout.strip().split(";")[0]

    def task_states(self, job: str) -> Optional[dict[int, str]]:
        """{task index: Slurm state} for the tasks Slurm still knows, or None once it has
        forgotten the whole job, or {} when it did not answer."""
        try:
            run = self._run(["squeue", "-h", "-r", "-t", "all", "-j", job, "-o", "%K|%T"],
                            timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            return {}
        if run.returncode != 0:
            return None if "Invalid job id" in run.stderr else {}
        states = {}
        for line in run.stdout.splitlines():
            index, _, state = line.strip().partition("|")
            if index.isdigit():
                states[int(index)] = state
        if not states and not run.stdout.strip():
            return None
        return states

    def accounted_states(self, job: str) -> dict[int, str]:
        """Final task states from Slurm's accounting, where the cluster keeps it."""
        try:
            run = self._run(["sacct", "-n", "-X", "-P", "-j", job, "-o", "JobID,State"],
                            timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            return {}
        states = {}
        if run.returncode == 0:
            for line in run.stdout.splitlines():
                job_id, _, state = line.partition("|")
                index = job_id.rpartition("_")[2]
                if index.isdigit():
                    states[int(index)] = state.split()[0] if state else "UNKNOWN"
        return states

    def cancel(self, job: str) -> Optional[str]:
        """Cancels the job; None when scancel did, else what went wrong."""
        try:
            run = self._run(["scancel", job], timeout=60)
        except (OSError, subprocess.TimeoutExpired) as error:
            return str(error)
        return None if run.returncode == 0 else run.stderr.strip()
