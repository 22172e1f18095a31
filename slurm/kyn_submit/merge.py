"""The merged JUnit document: every selected test's result in one report."""

from __future__ import annotations

import contextlib
import os
from pathlib import Path
from typing import IO, Sequence

from .names import xml_attribute
from .outcomes import Outcome
from .reports import copy_bytes
from .task import Plan


def failure_case(name: str, classname: str, failure_type: str, message: str) -> str:
    """A failed test case of our own, its text written as the suite's JUnit writer writes it,
    since a name may hold what XML cannot. Names read back from a report pass through
    unchanged."""
    return (f'<testcase classname="{xml_attribute(classname)}" name="{xml_attribute(name)}" '
            f'time="0"><failure type="{xml_attribute(failure_type)}" '
            f'message="{xml_attribute(message)}"/></testcase>')


def write_merged_junit(path: Path, plan: Plan, outcomes: Sequence[Outcome],
                       results: Path) -> None:
    """One document in the suite's own shape, every listed test in listing order; a test
    without a usable result is a failure that says why. A reported test case is copied from
    its report byte for byte, a piece at a time, so the merge holds no report in memory.
    Written under a temporary name, then renamed, as the reports' readers expect."""
    failed = sum(1 for o in outcomes if not o.passed)
    # The listing does not say a test's kind; a test that never reported takes the class its
    # reported fellows share, else that of the hardware suite's tests, which are integration
    # tests.
    classes = {o.case.classname for o in outcomes if o.case is not None}
    classname = classes.pop() if len(classes) == 1 else "integration"
    by_place = {o.place: o for o in outcomes}
    temporary = path.with_name(path.name + ".part")
    with open(temporary, "wb") as out, contextlib.ExitStack() as reports:
        opened: dict[str, IO[bytes]] = {}
        out.write('<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" '
                  f'package="test" id="0" errors="0" failures="{failed}" '
                  f'tests="{len(plan.listed)}" skipped="{len(plan.ignored)}" >'.encode())
        for place, name in enumerate(plan.listed):
            outcome = by_place.get(place)
            if outcome is None:
                continue
            case = outcome.case
            if case is None:
                failure_type = "not run" if not outcome.reported else "incomplete"
                out.write(failure_case(name, classname, failure_type, outcome.why).encode())
            elif not outcome.passed and case.failure is None:
                out.write(failure_case(case.name, case.classname, "incomplete",
                                       outcome.why).encode())
            else:
                stem = outcome.task.stem
                if stem not in opened:
                    opened[stem] = reports.enter_context(open(results / f"{stem}.xml", "rb"))
                copy_bytes(opened[stem], case.element.start, case.element.end, out)
        out.write(b"<system-out/><system-err/></testsuite></testsuites>\n")
    os.replace(temporary, path)
