"""What became of each test: read from its task's exit record and JUnit report."""

from __future__ import annotations

import dataclasses
from pathlib import Path
from typing import Optional

from .names import reported_as
from .reports import ReportedCase, read_exit, scan_report
from .task import Plan, Task


@dataclasses.dataclass
class Outcome:
    """One test's result: passed, failed with a result, or without a usable result (`why`
    says what happened and `label` says it in a few words)."""

    place: int  # in Plan.listed
    name: str
    passed: bool
    task: Task
    reported: bool = True  # whether the task wrote its exit record
    why: str = ""
    label: str = ""
    case: Optional[ReportedCase] = None  # its test case in the task's report, if any


def read_task(plan: Plan, task: Task, results: Path, job: str,
              state: Optional[str]) -> list[Outcome]:
    """The outcomes of a task's tests, from its exit record and report."""
    record = read_exit(results / f"{task.stem}.exit")
    if record is None:
        ended = state or "without a trace in the queue"
        label = f"not run: task {task.index} {ended}"
        why = f"not run: task {task.index} of job {job} ended {ended} before the test reported"
        return [Outcome(place, plan.listed[place], False, task, reported=False, why=why,
                        label=label) for place in task.tests]
    code = record.status
    # Which card failed matters on a lab: a card that fails every test it gets wants looking at.
    card = f"on {record.node or '?'}, card {record.card or '?'}"
    where = " " + card
    cases = scan_report(results / f"{task.stem}.xml")
    outcomes = []
    unclaimed = list(cases or [])
    for place in task.tests:
        name = plan.listed[place]
        # The report names a test as the suite's JUnit writer writes names; each of its test
        # cases stands for one test, even where two tests share a name.
        candidates = reported_as(name)
        case = next((c for c in unclaimed if (c.classname, c.name) in candidates), None)
        if case is None:
            if cases is None:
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
