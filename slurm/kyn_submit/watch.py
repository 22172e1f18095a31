"""Waiting for the job: the progress line, signals, and cancelling."""

from __future__ import annotations

import os
import signal
import sys
import time
from pathlib import Path
from types import FrameType
from typing import Optional, TextIO

from .outcomes import Outcome, read_task
from .slurm import ACTIVE_STATES, RUNNING_STATES, SCRIPT_ENDED_STATES, Slurm
from .task import Plan

# Seconds to wait for the report of a task whose script ended, for file systems that show a new
# file late on other machines.
REPORT_GRACE = 60.0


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
        self.shown = False

    def update(self, text: str, force: bool = False) -> None:
        now = time.monotonic()
        if self.terminal:
            self.stream.write("\r" + text + "\x1b[K")
            self.shown = True
        elif force or (text != self.last_text and now - self.last_time >= 10) or \
                now - self.last_time >= 60:
            self.stream.write(text + "\n")
            self.last_time = now
        self.last_text = text
        self.stream.flush()

    def end(self) -> None:
        if self.terminal and self.shown:
            self.stream.write("\n")
            self.stream.flush()
            self.shown = False


def watch(plan: Plan, results: Path, slurm: Slurm, signals: Signals, poll: float,
          start: float) -> Optional[dict[int, str]]:
    """Waits until every task has reported or ended. Returns the task states last seen, or
    None when a signal arrived first."""
    progress = Progress(sys.stdout)
    tasks = plan.tasks
    job = plan.job
    tests = sum(len(t.tests) for t in tasks)
    reported: dict[int, list[Outcome]] = {}
    last_state: dict[int, str] = {}
    ended_at: dict[int, float] = {}  # when Slurm first said a task's script ended
    first = True
    while True:
        states = slurm.task_states(job)
        last_state.update(states or {})
        present = set(os.listdir(results))
        counts = {"pending": 0, "running": 0, "passed": 0, "failed": 0}
        done = True
        for task in tasks:
            index = task.index
            if index not in reported and f"{task.stem}.exit" in present:
                reported[index] = read_task(plan, task, results, job, None)
            if index in reported:
                for o in reported[index]:
                    counts["passed" if o.passed else "failed"] += 1
                continue
            state = last_state.get(index)
            if states is None:
                ended = True  # Slurm has forgotten the job: nothing more will come
            elif state is None or state in ACTIVE_STATES:
                ended = False
            elif state in SCRIPT_ENDED_STATES:
                # The report was written before the script ended, but a shared file system
                # may show it here a little later.
                ended_at.setdefault(index, time.monotonic())
                ended = time.monotonic() - ended_at[index] >= REPORT_GRACE
            else:
                ended = True
            if ended:
                counts["failed"] += len(task.tests)
            else:
                done = False
                counts["running" if state in RUNNING_STATES else "pending"] += len(task.tests)
        progress.update(f"job {job}: {tests} tests: {counts['pending']} pending, "
                        f"{counts['running']} running, {counts['passed']} passed, "
                        f"{counts['failed']} failed, "
                        f"{duration(time.monotonic() - start)} elapsed", force=first or done)
        first = False
        if done:
            progress.end()
            return last_state
        signals.sleep(poll)
        if signals.received is not None:
            progress.end()
            return None


def cancel(job: str, slurm: Slurm, signals: Signals) -> None:
    """Cancels the job, then waits a little (a second signal ends the wait) so that no task
    still runs when the command ends."""
    received = signals.received
    assert received is not None
    print(f"submit: {signal.Signals(received).name} received: cancelling job {job}",
          file=sys.stderr, flush=True)
    for _ in range(3):
        problem = slurm.cancel(job)
        if problem is None:
            break
        print(f"submit: scancel failed: {problem}", file=sys.stderr)
        time.sleep(1)
    signals.received = None
    deadline = time.monotonic() + 30
    while signals.received is None and time.monotonic() < deadline:
        states = slurm.task_states(job)
        if states is None or not any(s in ACTIVE_STATES for s in states.values()):
            break
        signals.sleep(0.5)
    signals.received = received
