"""The run's end in the suite's words: what each failed test printed, the runner's last lines,
where every file is, and the result line."""

from __future__ import annotations

from typing import Sequence

from .names import shown
from .outcomes import Outcome
from .reports import file_tail, last_lines
from .results import MERGED_FILE, ResultsFolder
from .task import Plan


def _section(title: str, lines: list[str], cut: bool, path: str, name_path: bool) -> list[str]:
    """A titled block of the last lines of something, saying where all of it is when it was
    cut (and always, with `name_path`)."""
    if cut:
        title += f", the last {len(lines)} lines (all of it is in {path})"
    elif name_path:
        title += f" ({path})"
    return [f"---- {title} ----", *lines]


def failure_details(outcome: Outcome, results: ResultsFolder) -> list[str]:
    """What a failed test printed (its report's output), then the last lines of its runner's
    output (the suite's standard error), or of Slurm's output for a task that never
    reported; at most TAIL_LINES lines of each."""
    name = shown(outcome.name)
    task = outcome.task
    lines: list[str] = []
    if outcome.case is not None and outcome.case.output_tail:
        output, cut = last_lines(outcome.case.output_tail, outcome.case.output_cut)
        lines += _section(f"{name} stdout", output, cut, results.shown_file(f"{task.stem}.xml"),
                          name_path=False) + [""]
    else:
        lines += [f"---- {name} ----", outcome.why, ""]
    if outcome.reported:
        what, file = "runner output", f"{task.stem}.err"
    else:
        what, file = "Slurm's output", f"slurm-{task.job}_{task.index}.out"
    output, cut = file_tail(results.file(file))
    if output:
        lines += _section(f"{name} {what}", output, cut, results.shown_file(file),
                          name_path=True) + [""]
    return lines


def summary(plan: Plan, outcomes: Sequence[Outcome], results: ResultsFolder,
            seconds: float) -> str:
    lines = []
    failed = [o for o in outcomes if not o.passed]
    if failed:
        lines += ["", "failures:", ""]
        for outcome in failed:
            lines += failure_details(outcome, results)
        lines += ["", "failures:"]
        for o in failed:
            lines.append(f"    {shown(o.name)}" + (f" ({o.label})" if o.label else ""))
            if o.reported:
                lines.append(f"        report: {results.shown_file(f'{o.task.stem}.xml')}")
                lines.append(f"        output: {results.shown_file(f'{o.task.stem}.err')}")
            else:
                lines.append("        Slurm's output: " +
                             results.shown_file(f"slurm-{o.task.job}_{o.task.index}.out"))
    passed = len(outcomes) - len(failed)
    verdict = "FAILED" if failed else "ok"
    lines += ["", f"test result: {verdict}. {passed} passed; {len(failed)} failed; "
                  f"{len(plan.ignored)} ignored; 0 measured; {plan.filtered_out} filtered "
                  f"out; finished in {seconds:.2f}s", "",
              f"merged report: {results.shown_file(MERGED_FILE)}"]
    return "\n".join(lines)

