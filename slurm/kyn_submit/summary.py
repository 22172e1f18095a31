"""The run's end in the suite's words."""

from __future__ import annotations

from typing import Sequence

from .names import shown
from .outcomes import Outcome
from .results import ResultsFolder
from .task import Plan


def summary(plan: Plan, outcomes: Sequence[Outcome], results: ResultsFolder,
            seconds: float) -> str:
    """Each failure's output, the failed tests with where their files are, and the result
    line."""
    lines = []
    failed = [o for o in outcomes if not o.passed]
    shown_results = results.shown
    if failed:
        lines += ["", "failures:", ""]
        for o in failed:
            if o.case is not None and o.case.output_tail:
                lines += [f"---- {shown(o.name)} stdout ----",
                          o.case.output_tail.rstrip("\n"), ""]
            else:
                lines += [f"---- {shown(o.name)} ----", o.why, ""]
        lines += ["", "failures:"]
        for o in failed:
            lines.append(f"    {shown(o.name)}" + (f" ({o.label})" if o.label else ""))
            if o.reported:
                lines.append(f"        report: {shown_results}/{o.task.stem}.xml")
                lines.append(f"        output: {shown_results}/{o.task.stem}.err")
            else:
                lines.append(f"        Slurm's output: {shown_results}/"
                             f"slurm-{o.task.job}_{o.task.index}.out")
    passed = len(outcomes) - len(failed)
    verdict = "FAILED" if failed else "ok"
    lines += ["", f"test result: {verdict}. {passed} passed; {len(failed)} failed; "
                  f"{len(plan.ignored)} ignored; 0 measured; {plan.filtered_out} filtered "
                  f"out; finished in {seconds:.2f}s", "",
              f"merged report: {shown_results}/junit.xml"]
    return "\n".join(lines)
