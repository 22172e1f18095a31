"""The run's end in the suite's words: what each failed test printed, the runner's last lines,
where every file is, the flaky tests, the result line, and the cards that look bad."""

from __future__ import annotations

from typing import Sequence

from .names import printable
from .outcomes import Outcome, Verdict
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


def failure_details(outcome: Outcome, results: ResultsFolder, run: str = "") -> list[str]:
    """What a failed test printed (its report's output), then the last lines of its runner's
    output (the suite's standard error), or of Slurm's output for a task that never
    reported; at most TAIL_LINES lines of each. `run` tells one run of a test from another."""
    name = printable(outcome.name)
    task = outcome.task
    lines: list[str] = []
    if outcome.case is not None and outcome.case.output_tail:
        output, cut = last_lines(outcome.case.output_tail, outcome.case.output_cut)
        lines += _section(f"{name} stdout{run}", output, cut,
                          results.file_as_given(f"{task.stem}.xml"), name_path=False) + [""]
    else:
        lines += [f"---- {name}{run} ----", outcome.why, ""]
    if outcome.reported:
        what, file = "runner output", f"{task.stem}.err"
    else:
        what, file = "Slurm's output", f"slurm-{task.job}_{task.index}.out"
    output, cut = file_tail(results.file(file))
    if output:
        lines += _section(f"{name} {what}{run}", output, cut, results.file_as_given(file),
                          name_path=True) + [""]
    return lines


def _files(outcome: Outcome, results: ResultsFolder) -> list[str]:
    task = outcome.task
    if outcome.reported:
        return [f"        report: {results.file_as_given(f'{task.stem}.xml')}",
                f"        output: {results.file_as_given(f'{task.stem}.err')}"]
    return ["        Slurm's output: " +
            results.file_as_given(f"slurm-{task.job}_{task.index}.out")]


def summary(plan: Plan, verdicts: Sequence[Verdict], results: ResultsFolder, seconds: float,
            fail_on_flaky: bool = False) -> str:
    lines = []
    failed = [v for v in verdicts if not v.passed]
    flaky = [v for v in verdicts if v.flaky]
    if failed:
        lines += ["", "failures:", ""]
        for verdict in failed:
            for number, run in enumerate(verdict.runs, 1):
                which = f" [run {number} of {len(verdict.runs)}]" if len(verdict.runs) > 1 \
                    else ""
                lines += failure_details(run, results, which)
        lines += ["", "failures:"]
        for verdict in failed:
            labels = "; then ".join(run.label for run in verdict.runs if run.label)
            lines.append(f"    {printable(verdict.name)}" + (f" ({labels})" if labels else ""))
            for run in verdict.runs:
                lines += _files(run, results)
            if verdict.not_retried:
                lines.append(f"        not run again: {verdict.not_retried}")
    if flaky:
        rule = "which fails the run (--fail-on-flaky)" if fail_on_flaky else \
            "which passes the run"
        lines += ["", f"flaky: failed, then passed on another node, {rule}:"]
        for verdict in flaky:
            where = " and ".join(run.where for run in verdict.failed_runs)
            lines.append(f"    {printable(verdict.name)}: failed {where}; passed "
                         f"{verdict.runs[-1].where}")
            for run in verdict.failed_runs:
                lines += _files(run, results)
    passed = len(verdicts) - len(failed)
    verdict_word = "FAILED" if failed or (flaky and fail_on_flaky) else "ok"
    lines += ["", f"test result: {verdict_word}. {passed} passed; {len(failed)} failed; "
                  f"{len(plan.ignored)} ignored; 0 measured; {plan.filtered_out} filtered "
                  f"out; finished in {seconds:.2f}s", "",
              f"merged report: {results.file_as_given(MERGED_FILE)}"]
    suspects = suspect_cards(verdicts)
    return "\n".join(lines + ([""] + suspects if suspects else []))


def suspect_cards(verdicts: Sequence[Verdict]) -> list[str]:
    """A line per card where tests failed that then passed elsewhere, most first: in a lab a
    card goes bad more often than a test does."""
    failures: dict[str, int] = {}
    for verdict in verdicts:
        if verdict.flaky:
            for run in verdict.failed_runs:
                failures[run.where] = failures.get(run.where, 0) + 1
    ranked = sorted(failures.items(), key=lambda item: (-item[1], item[0]))
    return [f"suspect card {where}: {count} test{'s' if count > 1 else ''} failed there and "
            "passed elsewhere" for where, count in ranked]
