"""What became of each test: read from its task's exit file and JUnit report."""

from __future__ import annotations

import dataclasses
import xml.etree.ElementTree as ET
from pathlib import Path
from typing import Optional

from .task import ExitRecord, Plan, Task


@dataclasses.dataclass
class Outcome:
    """One test's result: passed, failed with a result, or without a usable result (`why`
    says what happened and `label` says it in a few words)."""

    name: str
    passed: bool
    task: Task
    reported: bool = True  # whether the task wrote its exit status
    output: str = ""  # the failure's captured output, from the report
    why: str = ""
    label: str = ""
    testcase: Optional[ET.Element] = None  # its JUnit element, when the report has one


def full_name(testcase: ET.Element) -> list[str]:
    """The names a JUnit test case may stand for: its name, or its class and name joined as
    the suite joins them for each kind of test."""
    name = testcase.get("name", "")
    cls = testcase.get("classname", "")
    return [name, f"{cls}::{name}", f"{cls} - {name}"]


def read_task(plan: Plan, task: Task, results: Path, job: str,
              state: Optional[str]) -> list[Outcome]:
    """The outcomes of a task's tests, from its exit file and report."""
    names = [plan.listed[place] for place in task.tests]
    exit_path = results / f"{task.stem}.exit"
    if not exit_path.exists():
        ended = state or "without a trace in the queue"
        label = f"not run: task {task.index} {ended}"
        why = f"not run: task {task.index} of job {job} ended {ended} before the test reported"
        return [Outcome(name, False, task, reported=False, why=why, label=label)
                for name in names]
    record = ExitRecord.parse(exit_path.read_text(encoding="utf-8"))
    code = record.status
    # Which card failed matters on a lab: a card that fails every test it gets wants looking at.
    card = f"on {record.node or '?'}, card {record.card or '?'}"
    where = " " + card
    cases: Optional[list[ET.Element]]
    try:
        cases = list(ET.parse(results / f"{task.stem}.xml").getroot().iter("testcase"))
    except (OSError, ET.ParseError):
        cases = None
    outcomes = []
    for name in names:
        case = next((c for c in cases or [] if name in full_name(c)), None)
        if case is None:
            if cases is None:
                why = f"the suite ended with status {code}{where} without a complete report"
            else:
                why = f"the suite's report (status {code}{where}) has no result for it"
            outcomes.append(Outcome(name, False, task, why=why, label=f"no result {card}"))
            continue
        failure = case.find("failure")
        if failure is None:
            failure = case.find("error")
        if failure is not None:
            output = (case.findtext("system-out") or "").rstrip("\n")
            outcomes.append(Outcome(name, False, task, output=output, testcase=case,
                                    why=f"failed{where}", label=card))
        elif code != 0 and plan.mode == "tests":
            outcomes.append(Outcome(name, False, task, testcase=case, label=f"no result {card}",
                                    why=f"passed, but the suite ended with status {code}{where}"))
        else:
            outcomes.append(Outcome(name, True, task, testcase=case))
    return outcomes
