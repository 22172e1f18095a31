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
    node: str = ""  # where it ran, when known
    card: str = ""

    @property
    def where(self) -> str:
        return f"on {self.node or '?'}, card {self.card or '?'}"


@dataclasses.dataclass
class Verdict:
    """Everything a test's runs came to: its outcomes in the order it ran, the last one
    deciding. A test that failed and then passed elsewhere is flaky."""

    place: int
    name: str
    runs: list[Outcome]
    not_retried: str = ""  # why a failed test did not run again, though retries were allowed

    @property
    def passed(self) -> bool:
        return self.runs[-1].passed

    @property
    def flaky(self) -> bool:
        return self.passed and len(self.runs) > 1

    @property
    def failed_runs(self) -> list[Outcome]:
        return [run for run in self.runs if not run.passed]


def verdicts(plan: Plan, judged: dict[int, list[Outcome]],
             not_retried: dict[int, str]) -> list[Verdict]:
    """Each test's verdict, in listing order, from the outcomes of every task."""
    runs: dict[int, list[Outcome]] = {}
    for task in sorted(plan.tasks, key=lambda t: (t.attempt, t.index)):
        for outcome in judged.get(task.index, []):
            runs.setdefault(outcome.place, []).append(outcome)
    return [Verdict(place, plan.listed[place], runs[place], not_retried.get(place, ""))
            for place in sorted(runs)]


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


def judge(plan: Plan, task: Task, files: TaskFiles, state: Optional[str],
          node: str = "") -> list[Outcome]:
    """The outcomes of a task's tests. `state` is Slurm's last word on the task, if any, and
    `node` where Slurm last said it ran: a task that ended abnormally (a node that failed, a
    time limit, a cancel) without a whole report never reported, even if its script had time
    to write the exit record."""
    abnormal = state is not None and state not in SCRIPT_ENDED_STATES | ACTIVE_STATES
    if files.record is None or (files.cases is None and abnormal):
        ended = state or "without a trace in the queue"
        label = f"not run: task {task.index} {ended}"
        why = (f"not run: task {task.index} of job {task.job} ended {ended} before the test "
               "reported")
        node = files.record.node if files.record is not None else node
        return [Outcome(place, plan.listed[place], False, task, reported=False, why=why,
                        label=label, node=node) for place in task.tests]
    code = files.record.status
    node, card_index = files.record.node, files.record.card
    # Which card failed matters on a lab: a card that fails every test it gets wants looking at.
    card = f"on {node or '?'}, card {card_index or '?'}"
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
                                    label=f"no result {card}", node=node, card=card_index))
            continue
        unclaimed.remove(case)
        if case.failure is not None:
            outcomes.append(Outcome(place, name, False, task, case=case, why=f"failed{where}",
                                    label=card, node=node, card=card_index))
        elif code != 0 and len(task.tests) == 1:
            outcomes.append(Outcome(place, name, False, task, case=case,
                                    label=f"no result {card}", node=node, card=card_index,
                                    why=f"passed, but the suite ended with status {code}{where}"))
        else:
            outcomes.append(Outcome(place, name, True, task, case=case, node=node,
                                    card=card_index))
    return outcomes
