"""What became of each test: read from its task's exit record and JUnit report, and judged
with what Slurm says of the task."""

from __future__ import annotations

import dataclasses
from pathlib import Path
from typing import Optional

from .names import reported_as
from .reports import ReportedCase, read_exit, scan_report
from .slurm import ACTIVE_STATES, SCRIPT_ENDED_STATES
from .task import ExitRecord, Plan, Task


@dataclasses.dataclass
class Outcome:
    """One test's result: passed, failed with a result, or without a usable result (`why`
    says what happened and `label` says it in a few words)."""

    place: int  # in Plan.listed
    name: str
    passed: bool
    task: Task
    reported: bool = True  # whether the suite ended and left a report to read
    why: str = ""
    label: str = ""
    case: Optional[ReportedCase] = None  # its test case in the task's report, if any


@dataclasses.dataclass
class TaskFiles:
    """What a task left in the results folder."""

    record: Optional[ExitRecord]  # None until the task has ended its suite run
    cases: Optional[list[ReportedCase]]  # None without a whole report

    @property
    def whole(self) -> bool:
        return self.record is not None and self.cases is not None


def read_files(task: Task, results: Path) -> TaskFiles:
    record = read_exit(results / f"{task.stem}.exit")
    # The record is written after the report is closed: without it, the report is not whole.
    cases = scan_report(results / f"{task.stem}.xml") if record is not None else None
    return TaskFiles(record, cases)


def judge(plan: Plan, task: Task, files: TaskFiles, state: Optional[str]) -> list[Outcome]:
    """The outcomes of a task's tests. `state` is Slurm's last word on the task, if any: a
    task that ended abnormally (a node that failed, a time limit, a cancel) without a whole
    report never reported, even if its script had time to write the exit record."""
    abnormal = state is not None and state not in SCRIPT_ENDED_STATES | ACTIVE_STATES
    if files.record is None or (files.cases is None and abnormal):
        ended = state or "without a trace in the queue"
        label = f"not run: task {task.index} {ended}"
        why = (f"not run: task {task.index} of job {task.job} ended {ended} before the test "
               "reported")
        return [Outcome(place, plan.listed[place], False, task, reported=False, why=why,
                        label=label) for place in task.tests]
    code = files.record.status
    # Which card failed matters on a lab: a card that fails every test it gets wants looking at.
    card = f"on {files.record.node or '?'}, card {files.record.card or '?'}"
    where = " " + card
    outcomes = []
    unclaimed = list(files.cases or [])
    for place in task.tests:
        name = plan.listed[place]
        # The report names a test as the suite's JUnit writer writes names; each of its test
        # cases stands for one test, even where two tests share a name.
        candidates = reported_as(name)
        case = next((c for c in unclaimed if (c.classname, c.name) in candidates), None)
        if case is None:
            if files.cases is None:
                why = f"the suite ended with status {code}{where} without a complete report"
            else:
                why = f"the suite's report (status {code}{where}) has no result for it"
            outcomes.append(Outcome(place, name, False, task, why=why,
                                    label=f"no result {card}"))
            continue
        unclaimed.remove(case)
        if case.failure is not None:
            outcomes.append(Outcome(place, name, False, task, case=case, why=f"failed{where}",
                                    label=card))
        elif code != 0 and plan.mode == "tests":
            outcomes.append(Outcome(place, name, False, task, case=case,
                                    label=f"no result {card}",
                                    why=f"passed, but the suite ended with status {code}{where}"))
        else:
            outcomes.append(Outcome(place, name, True, task, case=case))
    return outcomes
