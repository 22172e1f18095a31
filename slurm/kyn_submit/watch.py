"""Waiting for the job: asking Slurm how the tasks stand, judging each task once it has
reported or ended, the progress line, signals, and a controller that stops answering."""

from __future__ import annotations

import dataclasses
import os
import signal
import sys
import time
from types import FrameType
from typing import Callable, Optional, TextIO

from .errors import SubmitError
from .outcomes import Outcome, TaskFiles, judge, read_files
from .results import ResultsFolder
from .slurm import ACTIVE_STATES, RUNNING_STATES, SCRIPT_ENDED_STATES, Slurm, SlurmUnavailable
from .planning import retry_task
from .task import Plan, Task

# Seconds to wait for the report of a task whose script ended, for file systems that show a new
# file late on other machines.
REPORT_GRACE = 60.0
# A controller that does not answer for this long gets a warning (or halfway to giving up, if
# that comes first): restarts and fail-overs take a minute or two.
WARN_AFTER = 180.0
# The state of a task whose job Slurm no longer knows of.
FORGOTTEN = ""


def duration(seconds: float) -> str:
    whole = int(seconds)
    if whole < 60:
        return f"{whole}s"
    if whole < 3600:
        return f"{whole // 60}m{whole % 60:02d}s"
    return f"{whole // 3600}h{whole // 60 % 60:02d}m{whole % 60:02d}s"


class Signals:
    """Notes SIGINT, SIGTERM and SIGHUP instead of dying, so the job can be cancelled first."""

    def __init__(self) -> None:
        self.received: Optional[int] = None
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, self._note)

    def _note(self, number: int, _frame: Optional[FrameType]) -> None:
        self.received = number

    def sleep(self, seconds: float) -> None:
        deadline = time.monotonic() + seconds
        while self.received is None and time.monotonic() < deadline:
            time.sleep(min(0.1, max(0.0, deadline - time.monotonic())))

    def die(self) -> None:
        """Ends the process by the signal it received, as the suite does."""
        assert self.received is not None
        signal.signal(self.received, signal.SIG_DFL)
        os.kill(os.getpid(), self.received)
        sys.exit(128 + self.received)


class Progress:
    """One updating line on a terminal; elsewhere a plain line when the counts changed, at
    most every ten seconds, and at least every minute."""

    def __init__(self, stream: TextIO) -> None:
        self.stream = stream
        self.terminal = stream.isatty()
        self.last_text: Optional[str] = None
        self.last_time = 0.0
        self.line_open = False  # an updating line is on the terminal, not yet ended

    def update(self, text: str, force: bool = False) -> None:
        now = time.monotonic()
        if self.terminal:
            self.stream.write("\r" + text + "\x1b[K")
            self.line_open = True
        elif force or (text != self.last_text and now - self.last_time >= 10) or \
                now - self.last_time >= 60:
            self.stream.write(text + "\n")
            self.last_time = now
        self.last_text = text
        self.stream.flush()

    def end(self) -> None:
        """Ends the updating line, before anything else is written to the terminal."""
        if self.terminal and self.line_open:
            self.stream.write("\n")
            self.stream.flush()
            self.line_open = False


@dataclasses.dataclass(frozen=True)
class Patience:
    poll: float  # seconds between two questions to Slurm
    give_up: float  # seconds without an answer from Slurm before the command gives up

    @property
    def warn_after(self) -> float:
        return min(WARN_AFTER, self.give_up / 2)


class Watch:
    """Waits until every task has reported or ended, and judges each task as it does. With
    retries allowed, a test that failed runs again at once, away from every node where it
    failed, through `resubmit`, which submits tasks already in the plan (and takes them out
    of it again when it cannot)."""

    def __init__(self, plan: Plan, results: ResultsFolder, slurm: Slurm, signals: Signals,
                 patience: Patience, start: float,
                 resubmit: Optional[Callable[[list[Task]], None]] = None) -> None:
        self.plan = plan
        self.resubmit = resubmit
        self.results = results
        self.slurm = slurm
        self.signals = signals
        self.patience = patience
        self.start = start
        self.progress = Progress(sys.stdout)
        self.judged: dict[int, list[Outcome]] = {}
        self.files: dict[int, TaskFiles] = {}
        self.last_state: dict[int, str] = {}
        self.script_ended_at: dict[int, float] = {}
        self.last_answer = time.monotonic()
        self.silence_warned = False
        self.last_nodes: dict[int, str] = {}
        # Each test's latest task, the nodes where it failed, and why it did not run again.
        self.latest: dict[int, Task] = {place: task for task in plan.tasks
                                        for place in task.tests}
        self.failed_on: dict[int, set[str]] = {}
        self.not_retried: dict[int, str] = {}

    def run(self) -> Optional[dict[int, list[Outcome]]]:
        """The outcomes of every task, by task index; None when a signal came first.
        SubmitError when Slurm stopped answering for longer than the patience allows."""
        first = True
        while True:
            waiting = [task for task in self.plan.tasks if task.index not in self.judged]
            self._read(waiting)
            # Tasks that reported need nothing of Slurm, which may not be answering.
            answered, states = False, dict[int, str]()
            if not all(self.files[task.index].whole for task in waiting):
                answered, states = self._ask()
            ready = [task for task in waiting if self._ready(task, answered, states)]
            self._judge(ready)
            self._retry(ready)
            counts = {"pending": 0, "running": 0, "passed": 0, "failed": 0}
            for place, task in self.latest.items():
                if task.index in self.judged:
                    passed = next(o.passed for o in self.judged[task.index] if o.place == place)
                    counts["passed" if passed else "failed"] += 1
                else:
                    running = self.last_state.get(task.index) in RUNNING_STATES
                    counts["running" if running else "pending"] += 1
            done = len(self.judged) == len(self.plan.tasks)
            retried = sum(1 for t in self.plan.tasks if t.attempt > 0)
            self.progress.update(
                f"job {self.plan.jobs[0]}: {len(self.latest)} tests: {counts['pending']} "
                f"pending, {counts['running']} running, {counts['passed']} passed, "
                f"{counts['failed']} failed, "
                + (f"{retried} retried, " if self.plan.retries else "")
                + f"{duration(time.monotonic() - self.start)} elapsed", force=first or done)
            first = False
            if done:
                self.progress.end()
                return self.judged
            self.signals.sleep(self.patience.poll)
            if self.signals.received is not None:
                self.progress.end()
                return None

    def _ask(self) -> tuple[bool, dict[int, str]]:
        """Whether Slurm answered, and the state of each task it still knows of."""
        try:
            states = self.slurm.job_states(self.plan.jobs)
        except SlurmUnavailable as error:
            silent = time.monotonic() - self.last_answer
            if silent >= self.patience.give_up:
                self.progress.end()
                jobs = " ".join(self.plan.jobs)
                raise SubmitError(
                    f"Slurm has not answered for {duration(silent)} ({error}), so the command "
                    f"gives up (--slurm-timeout {self.patience.give_up:g}); job {jobs} may "
                    f"still run: cancel it with scancel {jobs} once Slurm answers. The results "
                    f"so far are in {self.results}; to run again into that folder, add "
                    "--replace") from None
            if silent >= self.patience.warn_after and not self.silence_warned:
                self.progress.end()
                print(f"submit: Slurm has not answered for {duration(silent)} ({error}); still "
                      f"waiting, and giving up after {duration(self.patience.give_up)} "
                      "(--slurm-timeout)", file=sys.stderr, flush=True)
                self.silence_warned = True
            return False, {}
        if self.silence_warned:
            self.progress.end()
            print(f"submit: Slurm answers again, after "
                  f"{duration(time.monotonic() - self.last_answer)}", file=sys.stderr,
                  flush=True)
            self.silence_warned = False
        self.last_answer = time.monotonic()
        ours = {(task.job, task.index) for task in self.plan.tasks}
        by_task = {index: state.state for (job, index), state in states.items()
                   if (job, index) in ours}
        self.last_state.update(by_task)
        self.last_nodes.update({index: state.nodes for (job, index), state in states.items()
                                if (job, index) in ours and state.nodes})
        # A job Slurm has forgotten has no entries: its tasks ended long ago.
        known_jobs = {job for job, _ in states}
        for task in self.plan.tasks:
            if task.job not in known_jobs:
                by_task[task.index] = FORGOTTEN
        return True, by_task

    def _read(self, tasks: list[Task]) -> None:
        """Reads the files of each task whose exit record has appeared."""
        try:
            present = set(os.listdir(self.results.path))
        except OSError as error:
            raise SubmitError(f"cannot read the results folder {self.results}: "
                              f"{error.strerror or error}") from None
        for task in tasks:
            files = self.files.get(task.index)
            if files is None or (files.record is None and f"{task.stem}.exit" in present):
                self.files[task.index] = read_files(task, self.results.path)

    def _ready(self, task: Task, answered: bool, states: dict[int, str]) -> bool:
        """Whether the task is done with: it reported, or Slurm says it ended."""
        files = self.files[task.index]
        if files.whole:
            return True
        if not answered:
            return False
        state = states.get(task.index)
        if state is None or state in ACTIVE_STATES:
            return False
        if state == FORGOTTEN:
            return True  # nothing more will come
        if state in SCRIPT_ENDED_STATES and files.record is None:
            # The report was written before the script ended, but a shared file system may
            # show it here a little later.
            ended_at = self.script_ended_at.setdefault(task.index, time.monotonic())
            return time.monotonic() - ended_at >= REPORT_GRACE
        return True

    def _judge(self, tasks: list[Task]) -> None:
        unknown = [t for t in tasks if not self.files[t.index].whole and
                   not self.last_state.get(t.index)]
        accounted = self.slurm.accounted_states(sorted({t.job for t in unknown})) \
            if unknown else {}
        for task in tasks:
            files = self.files[task.index]
            if not files.whole:
                # A task that reported nothing whole is judged by how it ended, which the
                # queue, or else Slurm's accounting, may still say.
                files = self.files[task.index] = read_files(task, self.results.path)
            state = self.last_state.get(task.index) or accounted.get((task.job, task.index))
            self.judged[task.index] = judge(self.plan, task, files, state,
                                            self.last_nodes.get(task.index, ""))

    def _retry(self, tasks: list[Task]) -> None:
        """Runs each failed test of these tasks again, away from every node where it failed,
        while it has runs left. Tests that are to avoid the same nodes go in one job."""
        if not self.plan.retries or self.resubmit is None or self.signals.received is not None:
            return
        groups: dict[tuple[str, ...], list[int]] = {}
        for task in tasks:
            cancelled = self.last_state.get(task.index, "").startswith("CANCELLED")
            for outcome in self.judged[task.index]:
                if outcome.passed or task.attempt >= self.plan.retries:
                    continue
                if cancelled:
                    # Someone cancelled it: running it again is not ours to decide.
                    self.not_retried[outcome.place] = f"task {task.index} was cancelled"
                    continue
                nodes = self.failed_on.setdefault(outcome.place, set())
                if outcome.node:
                    nodes.add(outcome.node)
                groups.setdefault(tuple(sorted(nodes)), []).append(outcome.place)
        for excluded, places in groups.items():
            retries = [retry_task(self.plan, place, self.latest[place].attempt + 1, excluded)
                       for place in places]
            try:
                self.resubmit(retries)
            except SubmitError as error:
                for place in places:
                    self.not_retried[place] = str(error)
                continue
            for task in retries:
                self.latest[task.tests[0]] = task


def cancel(plan: Plan, slurm: Slurm, signals: Signals) -> None:
    """Cancels the jobs, then waits a little (a second signal ends the wait) so that no task
    still runs when the command ends."""
    received = signals.received
    assert received is not None
    jobs = " ".join(plan.jobs)
    print(f"submit: {signal.Signals(received).name} received: cancelling job {jobs}",
          file=sys.stderr, flush=True)
    for attempt in range(3):
        try:
            slurm.cancel(plan.jobs)
            break
        except SlurmUnavailable as error:
            print(f"submit: scancel failed: {error}", file=sys.stderr, flush=True)
        if attempt < 2:
            time.sleep(1)
    signals.received = None
    deadline = time.monotonic() + 30
    while signals.received is None and time.monotonic() < deadline:
        try:
            states = slurm.job_states(plan.jobs)
        except SlurmUnavailable:
            break
        if not any(s.state in ACTIVE_STATES for s in states.values()):
            break
        signals.sleep(0.5)
    signals.received = received
