"""The one place that runs Slurm's commands (sbatch, squeue, sacct, scancel) and reads their
answers."""

from __future__ import annotations

import dataclasses
import shutil
import subprocess
from typing import Sequence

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
SUBMIT_SECONDS = 120.0
ANSWER_SECONDS = 60.0


class SlurmUnavailable(Exception):
    """A Slurm command did not answer, or failed without saying anything about the job."""


@dataclasses.dataclass(frozen=True)
class TaskState:
    state: str
    nodes: str  # where it runs or ran, when Slurm says


def check_programs() -> None:
    for program in REQUIRED_PROGRAMS:
        if shutil.which(program) is None:
            raise SubmitError(f"{program} not found: run this on a Slurm login node")


def _one_line(text: str) -> str:
    return "; ".join(line.strip() for line in text.splitlines() if line.strip())


class Slurm:
    """Runs each command in a session of its own, so that a terminal's ^C reaches only the
    submit command, which then cancels the job in order. Every command is bounded in time:
    `answer_seconds` for the questions, SUBMIT_SECONDS for sbatch."""

    def __init__(self, answer_seconds: float = ANSWER_SECONDS) -> None:
        self.answer_seconds = answer_seconds

    def _run(self, argv: Sequence[str], timeout: float) -> subprocess.CompletedProcess[str]:
        return subprocess.run(list(argv), stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, errors="replace", timeout=timeout,
                              start_new_session=True)

    def submit(self, options: Sequence[str], script: Sequence[str], hint: str = "") -> str:
        """Submits a batch job; returns its id."""
        try:
            run = self._run(["sbatch", "--parsable", *options, *script], SUBMIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise SubmitError(f"sbatch did not finish within {SUBMIT_SECONDS:.0f}s, so the job "
                              "may or may not have been submitted: see squeue --me") from None
        except OSError as error:
            raise SubmitError(f"cannot run sbatch: {error.strerror or error}") from None
        if run.returncode != 0:
            raise SubmitError(f"sbatch failed with status {run.returncode}: "
                              f"{_one_line(run.stderr) or 'it said nothing'}{hint}")
        return run.stdout.strip().split(";")[0]

    def job_states(self, jobs: Sequence[str]) -> dict[tuple[str, int], TaskState]:
        """{(job, task index): state} for each array task of the jobs that Slurm still knows
        of; a job it has forgotten has no entries. SlurmUnavailable when it does not answer."""
        try:
            run = self._run(["squeue", "-h", "-r", "-t", "all", "-j", ",".join(jobs),
                             "-o", "%F|%K|%T|%N"], self.answer_seconds)
        except subprocess.TimeoutExpired:
            raise SlurmUnavailable(f"squeue did not answer within "
                                   f"{self.answer_seconds:.0f}s") from None
        except OSError as error:
            raise SlurmUnavailable(f"cannot run squeue: {error.strerror or error}") from None
        if run.returncode != 0:
            if "Invalid job id" in run.stderr:
                return {}  # every one of the jobs is forgotten
            raise SlurmUnavailable(_one_line(run.stderr) or f"squeue ended with status "
                                                             f"{run.returncode}")
        states = {}
        for line in run.stdout.splitlines():
            job, index, state, nodes = (line.strip().split("|") + ["", "", "", ""])[:4]
            if index.isdigit():
                states[(job, int(index))] = TaskState(state, nodes)
        return states

    def accounted_states(self, jobs: Sequence[str]) -> dict[tuple[str, int], str]:
        """Final task states from Slurm's accounting, where the cluster keeps it."""
        try:
            run = self._run(["sacct", "-n", "-X", "-P", "-j", ",".join(jobs), "-o",
                             "JobID,State"], self.answer_seconds)
        except (OSError, subprocess.TimeoutExpired):
            return {}
        states = {}
        if run.returncode == 0:
            for line in run.stdout.splitlines():
                job_id, _, state = line.partition("|")
                job, _, index = job_id.partition("_")
                if index.isdigit():
                    states[(job, int(index))] = state.split()[0] if state else "UNKNOWN"
        return states

    def cancel(self, jobs: Sequence[str]) -> None:
        """Cancels the jobs; SlurmUnavailable says why it could not."""
        try:
            run = self._run(["scancel", *jobs], self.answer_seconds)
        except subprocess.TimeoutExpired:
            raise SlurmUnavailable(f"scancel did not answer within "
                                   f"{self.answer_seconds:.0f}s") from None
        except OSError as error:
            raise SlurmUnavailable(f"cannot run scancel: {error.strerror or error}") from None
        if run.returncode != 0:
            raise SlurmUnavailable(_one_line(run.stderr) or f"scancel ended with status "
                                                             f"{run.returncode}")
