"""The results folder, which the login node and the compute nodes share.

A submission takes a folder that does not exist or is empty, so that nothing in it can be
mistaken for a result. If the submission fails before a job exists, it leaves the folder as it
found it, and the same command can simply run again. Once a job exists, the folder holds its
results and is kept; --replace then lets a new submission take it over, when everything in it
is the earlier submission's and that submission's jobs have ended.
"""

from __future__ import annotations

import os
import re
from pathlib import Path
from typing import Optional

from .errors import SubmitError
from .slurm import ACTIVE_STATES, Slurm, SlurmUnavailable
from .task import PLAN_FILE, Plan

MERGED_FILE = "junit.xml"


def _problem(error: OSError) -> str:
    return error.strerror or str(error)


class ResultsFolder:
    def __init__(self, given: str) -> None:
        # Shown as the user gave it; the nodes, which run elsewhere, get the absolute path.
        self.as_given = Path(given)
        self.path = Path(os.path.abspath(given))
        self._created = False

    def __str__(self) -> str:
        return str(self.as_given)

    def file(self, name: str) -> Path:
        return self.path / name

    def file_as_given(self, name: str) -> str:
        return str(self.as_given / name)

    def prepare(self, replace: bool, slurm: Slurm) -> None:
        """Makes the folder, or checks that it is empty (or, with `replace`, empties it of an
        earlier submission), and that it can be written."""
        if "\\" in str(self.path):
            # Slurm names each task's output file by a pattern, which a backslash anywhere in
            # the path turns off: every task would write the same file, named literally.
            raise SubmitError(f"the results folder {self.path} has a backslash in its path, "
                              "which stops Slurm from naming each task's output file: give "
                              "another folder with --results")
        if self.path.is_symlink() and not self.path.exists():
            raise SubmitError(f"the results folder {self} is a symbolic link to "
                              f"{os.readlink(self.path)}, which does not exist")
        if self.path.exists():
            if not self.path.is_dir():
                raise SubmitError(f"the results folder {self} is not a folder")
            try:
                entries = sorted(os.listdir(self.path))
            except OSError as error:
                raise SubmitError(f"cannot read the results folder {self}: "
                                  f"{_problem(error)}") from None
            if entries:
                if not replace:
                    raise SubmitError(self._refusal(entries))
                self._replace(entries, slurm)
        else:
            try:
                self.path.mkdir(parents=True)
            except OSError as error:
                raise SubmitError(f"cannot make the results folder {self}: "
                                  f"{_problem(error)}") from None
            self._created = True
        # Root passes permission checks that the nodes' users may not, so ask the file system.
        probe = self.path / f".write-test-{os.getpid()}"
        try:
            probe.touch()
            probe.unlink()
        except OSError as error:
            raise SubmitError(f"cannot write in the results folder {self}: "
                              f"{_problem(error)}") from None

    def _earlier_plan(self, entries: list[str]) -> Optional[Plan]:
        if PLAN_FILE not in entries:
            return None
        try:
            return Plan.read(self.path)
        except (OSError, ValueError, TypeError, KeyError):
            return None

    def _refusal(self, entries: list[str]) -> str:
        plan = self._earlier_plan(entries)
        if plan is None:
            return (f"the results folder {self} is not empty: remove it or give another with "
                    "--results")
        jobs = f" (job {', '.join(plan.jobs)})" if plan.jobs else ""
        return (f"the results folder {self} holds the results of an earlier submission{jobs}: "
                "add --replace to replace them, or give another folder with --results")

    def _replace(self, entries: list[str], slurm: Slurm) -> None:
        plan = self._earlier_plan(entries)
        if plan is None:
            raise SubmitError(f"--replace: the results folder {self} does not hold the results "
                              "of an earlier submission: remove it or give another with "
                              "--results")
        if plan.jobs:
            try:
                states = slurm.job_states(plan.jobs)
            except SlurmUnavailable as error:
                raise SubmitError(f"--replace: cannot tell whether job {', '.join(plan.jobs)} "
                                  f"of the earlier submission still runs: {error}") from None
            active = sorted({job for (job, _), state in states.items()
                             if state.state in ACTIVE_STATES})
            if active:
                raise SubmitError(f"--replace: job {', '.join(active)} of the earlier "
                                  f"submission still runs in {self}: cancel it (scancel "
                                  f"{' '.join(active)}) or wait for it")
        ours = _earlier_files(plan)
        strangers = [name for name in entries
                     if not ours.fullmatch(name) or not (self.path / name).is_file()]
        if strangers:
            raise SubmitError(f"--replace: the results folder {self} holds {strangers[0]!r}, "
                              "which no submission wrote: remove it, or give another folder "
                              "with --results")
        for name in entries:
            try:
                (self.path / name).unlink()
            except OSError as error:
                raise SubmitError(f"--replace: cannot remove {self.file_as_given(name)}: "
                                  f"{_problem(error)}") from None

    def discard(self) -> None:
        """Undoes prepare() after a submission that failed before a job existed: removes what
        the submission wrote, and the folder if it made it. Best effort: the error that got us
        here is the one to report."""
        for name in (PLAN_FILE, PLAN_FILE + ".part"):
            try:
                (self.path / name).unlink()
            except OSError:
                pass
        if self._created:
            try:
                self.path.rmdir()
            except OSError:
                pass


def _earlier_files(plan: Plan) -> re.Pattern[str]:
    """The names of every file a submission with this plan may have written."""
    stems = "|".join(re.escape(task.stem) for task in plan.tasks) or "(?!)"
    jobs = "|".join(re.escape(job) for job in plan.jobs) or "(?!)"
    return re.compile(rf"(?:{re.escape(PLAN_FILE)}|{re.escape(MERGED_FILE)}"
                      rf"|(?:{stems})\.(?:xml|err|exit)|slurm-(?:{jobs})_\d+\.out)(?:\.part)?")
