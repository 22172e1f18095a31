"""The submit command's command line, and the submission from listing to summary."""

from __future__ import annotations

import argparse
import dataclasses
import math
import os
import sys
import time
from pathlib import Path
from typing import Callable, NoReturn, Optional, Sequence

from . import task as task_mode
from .errors import ERROR, PASSED, TESTS_FAILED, SubmitError
from .listing import list_tests
from .merge import write_merged_junit
from .outcomes import Outcome
from .planning import make_plan
from .results import MERGED_FILE, ResultsFolder
from .slurm import ANSWER_SECONDS, Slurm, check_programs
from .summary import summary
from .task import PLAN_FILE, Plan
from .watch import Patience, Signals, Watch, cancel

DEFAULT_SUITE = "/usr/local/libexec/kyn-runtime/hardware_e2e"
DEFAULT_RESULTS = "hardware_e2e-results"
# Slurm copies the batch script and runs the copy, so the script must stand alone.
TASK_SCRIPT = Path(task_mode.__file__).resolve()

EPILOG = """\
Selection works as in the suite itself: FILTERS, --exact, --skip, --ignored and
--include-ignored are given to the suite's listing, and only the tests it selects (and
does not mark ignored) are submitted. The suite's three tests are ignored by default,
since each needs a card to itself: give --include-ignored to run them.

The results folder (which must not exist, or be empty, and must be reachable at the
same path from the compute nodes; --replace takes over one that holds an earlier
submission's results) receives, for each test:
  N-NAME.xml        the suite's JUnit report of the test
  N-NAME.err        the suite's standard error, which holds the runner's output
  N-NAME.exit       the task's exit status, node and card
  slurm-JOB_N.out   Slurm's own output of the task
and, when the job has ended, junit.xml: every test's result in one JUnit document,
tests that never reported included as failures.

Exit status: 0 when every selected test passed, 101 when one failed or never
reported, 2 on any error (usage, the results folder, listing, submission, a Slurm
that stopped answering), said in one line; ^C cancels the job (scancel) and ends the
command by the same signal. A submission that fails before its job exists leaves
the results folder as it found it.

Slurm runs each array task as `run-task RESULTS`, from a copy of this command's
task script.

Example: submit --suite /usr/local/libexec/kyn-runtime/hardware_e2e --include-ignored
                --partition cards --time 30 --results /shared/ci/$CI_JOB_ID"""


def _whole_number(least: int) -> Callable[[str], int]:
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
        if value < least:
            raise argparse.ArgumentTypeError(f"{text!r} is less than {least}")
        return value
    return parse


def _seconds(text: str) -> float:
    """A positive, finite number of seconds: nan would poll without pause, inf never."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of seconds") from None
    if not math.isfinite(value) or value <= 0:
        raise argparse.ArgumentTypeError(f"{text!r} is not a positive number of seconds")
    return value


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise SubmitError(f"{message} (see submit --help)")


@dataclasses.dataclass
class Options:
    filters: list[str]
    exact: bool
    skip: list[str]
    ignored: bool
    include_ignored: bool
    suite: str
    results: str
    replace: bool
    gres: str
    shards: Optional[int]
    partition: Optional[str]
    time: Optional[str]
    account: Optional[str]
    max_running: Optional[int]
    job_name: str
    sbatch_arg: list[str]
    poll: float
    slurm_timeout: float

    def selection(self) -> list[str]:
        """The suite options that choose tests, as the listing and every task take them."""
        options = []
        if self.ignored:
            options.append("--ignored")
        if self.include_ignored:
            options.append("--include-ignored")
        if self.exact:
            options.append("--exact")
        for skip in self.skip:
            options += ["--skip", skip]
        return options


def parse_options(argv: Sequence[str]) -> Options:
    parser = _Parser(
        prog="submit", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Run the hardware_e2e suite on a Slurm cluster: one array task per test, "
                    "each on one card (a typed GPU GRES) of any node.",
        epilog=EPILOG)
    parser.add_argument("filters", nargs="*", metavar="FILTER",
                        help="run only the tests whose names contain FILTER (any of them)")
    selection = parser.add_argument_group("selection (as the suite's own options)")
    selection.add_argument("--exact", action="store_true",
                           help="match the filters exactly rather than by substring")
    selection.add_argument("--skip", action="append", default=[], metavar="FILTER",
                           help="skip the tests whose names contain FILTER (repeatable)")
    selection.add_argument("--ignored", action="store_true", help="run only ignored tests")
    selection.add_argument("--include-ignored", action="store_true",
                           help="run ignored and not ignored tests")
    job = parser.add_argument_group("the job")
    job.add_argument("--suite", default=os.environ.get("KYN_SUITE", DEFAULT_SUITE),
                     help="the suite executable, at the same path on every node "
                          "(default: $KYN_SUITE, else %(default)s)")
    job.add_argument("--results", default=DEFAULT_RESULTS, metavar="DIR",
                     help="the results folder, shared with the nodes (default: %(default)s)")
    job.add_argument("--replace", action="store_true",
                     help="replace the results of an earlier submission in the results folder, "
                          "once its job has ended")
    job.add_argument("--gres", default="gpu:m730", metavar="NAME[:TYPE]",
                     help="the card's GRES; each task asks for one (default: %(default)s)")
    job.add_argument("--shards", type=_whole_number(1), metavar="N",
                     help="submit N tasks that each run every N-th test, in one suite run, "
                          "instead of one task per test (for many short tests)")
    job.add_argument("--partition", help="sbatch --partition")
    job.add_argument("--time", help="sbatch --time, each task's time limit")
    job.add_argument("--account", help="sbatch --account")
    job.add_argument("--max-running", type=_whole_number(1), metavar="N",
                     help="run at most N tasks at once (sbatch --array=...%%N)")
    job.add_argument("--job-name", default="hardware_e2e", help="default: %(default)s")
    job.add_argument("--sbatch-arg", action="append", default=[], metavar="ARG",
                     help="one more sbatch argument, e.g. --sbatch-arg=--qos=lab (repeatable)")
    job.add_argument("--poll", type=_seconds, default=2.0, metavar="SECONDS",
                     help="how often to ask Slurm how the job stands (default: %(default)s)")
    job.add_argument("--slurm-timeout", type=_seconds, default=1800.0, metavar="SECONDS",
                     help="give up when Slurm has not answered for this long, with a warning "
                          "after three minutes (default: %(default)g, half an hour)")
    return Options(**vars(parser.parse_args(argv)))


def submit_job(options: Options, plan: Plan, results: ResultsFolder, slurm: Slurm) -> str:
    count = len(plan.tasks)
    array = f"0-{count - 1}" + (f"%{options.max_running}" if options.max_running else "")
    # Slurm expands % patterns in the whole path of the output file, the folder's part
    # included (ResultsFolder refuses a backslash, which would turn them all off).
    output = str(results.path).replace("%", "%%") + "/slurm-%A_%a.out"
    sbatch = [f"--job-name={options.job_name}", f"--array={array}", f"--gres={options.gres}:1",
              "--ntasks=1", "--no-requeue", f"--chdir={results.path}", f"--output={output}"]
    for name in ("partition", "time", "account"):
        value = getattr(options, name)
        if value:
            sbatch.append(f"--{name}={value}")
    sbatch += options.sbatch_arg
    hint = ""
    if count > 1000:
        hint = f" ({count} tasks may exceed the cluster's MaxArraySize: try --shards)"
    return slurm.submit(sbatch, [str(TASK_SCRIPT), "run-task", str(results.path)], hint)


def write_plan(plan: Plan, results: ResultsFolder) -> None:
    try:
        plan.write(results.path)
    except OSError as error:
        raise SubmitError(f"cannot write {results.shown_file(PLAN_FILE)}: "
                          f"{error.strerror or error}") from None


def submit(options: Options) -> int:
    signals = Signals()
    suite = os.path.abspath(options.suite)
    if not os.access(suite, os.X_OK):
        raise SubmitError(f"no suite executable at {suite} (give it with --suite)")
    check_programs()
    patience = Patience(options.poll, options.slurm_timeout)
    # A question that hangs ends in time for the warning.
    slurm = Slurm(answer_seconds=min(ANSWER_SECONDS, patience.warn_after))
    results = ResultsFolder(options.results)
    results.prepare(options.replace, slurm)
    plan: Optional[Plan] = None
    try:
        listed = list_tests(suite, options.selection(), options.filters)
        registered = len(list_tests(suite, [], []))
        plan = make_plan(suite, options.selection(), options.filters, listed, registered,
                         options.shards)
        write_plan(plan, results)
        if not plan.tasks:
            write_merged_junit(results.file(MERGED_FILE), plan, [], results.path)
            if listed:
                print("submit: every selected test is ignored, so nothing was submitted (add "
                      "--include-ignored to run them)", file=sys.stderr)
            print(summary(plan, [], results, 0.0))
            return PASSED
        if signals.received is not None:
            results.discard()
            signals.die()
        job = submit_job(options, plan, results, slurm)
    except BaseException:
        # Nothing was submitted: leave the folder as it was, so that the same command can
        # run again.
        results.discard()
        raise
    plan.jobs.append(job)
    for task in plan.tasks:
        task.job = job
    write_plan(plan, results)
    start = time.monotonic()
    print(f"submitted job {job}: {sum(len(t.tests) for t in plan.tasks)} tests in "
          f"{len(plan.tasks)} tasks, each on one {options.gres}; results in {results}",
          flush=True)
    judged = None if signals.received is not None else \
        Watch(plan, results, slurm, signals, patience, start).run()
    if judged is None:
        cancel(plan, slurm, signals)
        print(f"submit: the results so far are in {results}; to run again into that folder, "
              "add --replace", file=sys.stderr, flush=True)
        signals.die()
        return ERROR  # not reached: die() ends the process
    seconds = time.monotonic() - start
    outcomes: list[Outcome] = [o for task in plan.tasks for o in judged[task.index]]
    try:
        write_merged_junit(results.file(MERGED_FILE), plan, outcomes, results.path)
    except OSError as error:
        raise SubmitError(f"cannot write {results.shown_file(MERGED_FILE)}: "
                          f"{error.strerror or error}") from None
    print(summary(plan, outcomes, results, seconds), flush=True)
    return PASSED if all(o.passed for o in outcomes) else TESTS_FAILED


def main(argv: Sequence[str]) -> int:
    if argv[:1] == ["run-task"]:
        return task_mode.main(argv)
    try:
        return submit(parse_options(argv))
    except SubmitError as error:
        message = str(error)
    except OSError as error:
        # A file this command reads or writes that the code above does not name itself.
        message = f"{error.filename}: {error.strerror}" if error.filename else str(error)
    # One line, whatever a message quotes.
    print("submit: " + " ".join(message.split("\n")), file=sys.stderr)
    return ERROR
