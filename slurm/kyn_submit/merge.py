"""The merged JUnit document: every selected test's result in one report.

Each test is one <testcase>, in listing order, copied byte for byte from the report of the run
that decides it, a piece at a time, so that the merge holds no report in memory and every case
stays exactly as the suite wrote it. A test that ran more than once (--retry-elsewhere) carries
its other runs inside its test case, in the form Surefire writes and Jenkins and GitLab read: a
test that passed on another node keeps each failed run as <flakyFailure>, and one that failed
everywhere keeps its first run's failure, then each later run as <rerunFailure>. Such an
element holds the run's message (where it ran, first) and a copy of its <system-out>.
"""

from __future__ import annotations

import contextlib
import os
from pathlib import Path
from typing import IO, Sequence

from .names import xml_attribute
from .outcomes import Outcome, Verdict
from .reports import copy_bytes
from .task import Plan


def failure_case(name: str, classname: str, failure_type: str, message: str) -> str:
    """A failed test case of our own, its text written as the suite's JUnit writer writes it,
    since a name may hold what XML cannot. Names read back from a report pass through
    unchanged."""
    return (f'<testcase classname="{xml_attribute(classname)}" name="{xml_attribute(name)}" '
            f'time="0"><failure type="{xml_attribute(failure_type)}" '
            f'message="{xml_attribute(message)}"/></testcase>')


class _Writer:
    def __init__(self, out: IO[bytes], results: Path, classname: str,
                 reports: contextlib.ExitStack) -> None:
        self.out = out
        self.results = results
        self.classname = classname
        self.reports = reports
        self.opened: dict[str, IO[bytes]] = {}

    def _report(self, outcome: Outcome) -> IO[bytes]:
        stem = outcome.task.stem
        if stem not in self.opened:
            self.opened[stem] = self.reports.enter_context(
                open(self.results / f"{stem}.xml", "rb"))
        return self.opened[stem]

    def case(self, outcome: Outcome, others: Sequence[tuple[str, Outcome]]) -> None:
        """The test case that `outcome` decides, with the other runs inside it."""
        case = outcome.case
        if case is None or (not outcome.passed and case.failure is None):
            if case is None:
                text = failure_case(outcome.name, self.classname,
                                    "incomplete" if outcome.reported else "not run",
                                    outcome.why)
            else:
                text = failure_case(case.name, case.classname, "incomplete", outcome.why)
            head, end = text[:-len("</testcase>")], "</testcase>"
            self.out.write(head.encode())
        else:
            element = case.element
            report = self._report(outcome)
            if not others:
                copy_bytes(report, element.start, element.end, self.out)
                return
            if element.close == element.end:
                # Written <testcase .../>: reopen it to take the other runs.
                copy_bytes(report, element.start, element.end - 2, self.out)
                self.out.write(b">")
            else:
                copy_bytes(report, element.start, element.close, self.out)
            end = "</testcase>"
        for tag, other in others:
            self._run(tag, other)
        self.out.write(end.encode())

    def _run(self, tag: str, outcome: Outcome) -> None:
        failure = outcome.case.failure if outcome.case is not None else None
        if failure is not None:
            kind = failure.attributes.get("type", "")
            message = failure.attributes.get("message", "")
            message = f"{outcome.where}: {message}" if message else f"failed {outcome.where}"
        else:
            kind = "not run" if not outcome.reported else "incomplete"
            message = outcome.why
        self.out.write(f'<{tag} message="{xml_attribute(message)}" '
                       f'type="{xml_attribute(kind)}"'.encode())
        output = outcome.case.child("system-out") if outcome.case is not None else None
        if output is None:
            self.out.write(b"/>")
            return
        self.out.write(b">")
        copy_bytes(self._report(outcome), output.start, output.end, self.out)
        self.out.write(f"</{tag}>".encode())


def write_merged_junit(path: Path, plan: Plan, verdicts: Sequence[Verdict],
                       results: Path) -> None:
    """Written under a temporary name, then renamed, as the reports' readers expect. A test
    without a usable result is a failure that says why."""
    failed = sum(1 for v in verdicts if not v.passed)
    # The listing does not say a test's kind; a test that never reported takes the class its
    # reported fellows share, else that of the hardware suite's tests, which are integration
    # tests.
    classes = {run.case.classname for v in verdicts for run in v.runs if run.case is not None}
    classname = classes.pop() if len(classes) == 1 else "integration"
    temporary = path.with_name(path.name + ".part")
    with open(temporary, "wb") as out, contextlib.ExitStack() as reports:
        writer = _Writer(out, results, classname, reports)
        out.write('<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" '
                  f'package="test" id="0" errors="0" failures="{failed}" '
                  f'tests="{len(plan.listed)}" skipped="{len(plan.ignored)}" >'.encode())
        for verdict in sorted(verdicts, key=lambda v: v.place):
            runs = verdict.runs
            if verdict.flaky:
                writer.case(runs[-1], [("flakyFailure", run) for run in runs[:-1]])
            else:
                writer.case(runs[0], [("rerunFailure", run) for run in runs[1:]])
        out.write(b"<system-out/><system-err/></testsuite></testsuites>\n")
    os.replace(temporary, path)
