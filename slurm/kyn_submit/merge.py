"""The merged JUnit document: every selected test's result in one report."""

from __future__ import annotations

import xml.etree.ElementTree as ET
from pathlib import Path
from typing import Sequence

from .outcomes import Outcome
from .task import Plan, write_atomically


def failure_case(name: str, classname: str, failure_type: str, message: str) -> ET.Element:
    case = ET.Element("testcase", {"classname": classname, "name": name, "time": "0"})
    ET.SubElement(case, "failure", {"type": failure_type, "message": message})
    return case


def write_merged_junit(path: Path, plan: Plan, outcomes: Sequence[Outcome]) -> None:
    """One document in the suite's own shape, every listed test in listing order; a test
    without a usable result is a failure that says why."""
    failed = sum(1 for o in outcomes if not o.passed)
    # The listing does not say a test's kind; a test that never reported takes the class its
    # reported fellows share, else that of the hardware suite's tests, which are integration
    # tests.
    classes = {o.testcase.get("classname") for o in outcomes if o.testcase is not None}
    classname = classes.pop() if len(classes) == 1 else "integration"
    by_name = {o.name: o for o in outcomes}
    parts = ['<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" '
             f'package="test" id="0" errors="0" failures="{failed}" '
             f'tests="{len(plan.listed)}" skipped="{len(plan.ignored)}" >']
    for name in plan.listed:
        outcome = by_name.get(name)
        if outcome is None:
            continue
        case = outcome.testcase
        if case is None:
            failure_type = "not run" if not outcome.reported else "incomplete"
            case = failure_case(name, classname or "integration", failure_type, outcome.why)
        elif not outcome.passed and case.find("failure") is None and case.find("error") is None:
            case = failure_case(name, case.get("classname", classname or "integration"),
                                "incomplete", outcome.why)
        case.tail = None
        parts.append(ET.tostring(case, encoding="unicode"))
    parts.append("<system-out/><system-err/></testsuite></testsuites>\n")
    write_atomically(path, "".join(parts))
