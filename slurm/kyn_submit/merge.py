"""The merged JUnit document: every selected test's result in one report."""

from __future__ import annotations

import xml.etree.ElementTree as ET
from pathlib import Path
from typing import Sequence

from .names import xml_attribute
from .outcomes import Outcome
from .task import Plan, write_atomically


def failure_case(name: str, classname: str, failure_type: str, message: str) -> str:
    """A failed test case of our own, its text written as the suite's JUnit writer writes it,
    since a name may hold what XML cannot."""
    return (f'<testcase classname="{xml_attribute(classname)}" name="{xml_attribute(name)}" '
            f'time="0"><failure type="{xml_attribute(failure_type)}" '
            f'message="{xml_attribute(message)}"/></testcase>')


def write_merged_junit(path: Path, plan: Plan, outcomes: Sequence[Outcome]) -> None:
    """One document in the suite's own shape, every listed test in listing order; a test
    without a usable result is a failure that says why."""
    failed = sum(1 for o in outcomes if not o.passed)
    # The listing does not say a test's kind; a test that never reported takes the class its
    # reported fellows share, else that of the hardware suite's tests, which are integration
    # tests.
    classes = {o.testcase.get("classname") for o in outcomes if o.testcase is not None}
    classname = classes.pop() if len(classes) == 1 else "integration"
    by_place = {o.place: o for o in outcomes}
    parts = ['<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" '
             f'package="test" id="0" errors="0" failures="{failed}" '
             f'tests="{len(plan.listed)}" skipped="{len(plan.ignored)}" >']
    for place, name in enumerate(plan.listed):
        outcome = by_place.get(place)
        if outcome is None:
            continue
        case = outcome.testcase
        if case is None:
            failure_type = "not run" if not outcome.reported else "incomplete"
            parts.append(failure_case(name, classname or "integration", failure_type,
                                      outcome.why))
        elif not outcome.passed and case.find("failure") is None and case.find("error") is None:
            # The names as the report gave them: rewriting them as the suite does leaves them
            # as they are.
            parts.append(failure_case(case.get("name", name),
                                      case.get("classname", classname or "integration"),
                                      "incomplete", outcome.why))
        else:
            case.tail = None
            parts.append(ET.tostring(case, encoding="unicode"))
    parts.append("<system-out/><system-err/></testsuite></testsuites>\n")
    write_atomically(path, "".join(parts))
