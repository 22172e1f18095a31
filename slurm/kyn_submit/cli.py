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
from .outcomes import verdicts
from .planning import make_plan
from .results import MERGED_FILE, ResultsFolder
from .slurm import ANSWER_SECONDS, Slurm, check_programs
from .summary import summary
from .task import PLAN_FILE, Plan, Task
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
(N-NAME.retryK.* for the K-th run elsewhere, with --retry-elsewhere) and, when the
job has ended, junit.xml: every test's result in one JUnit document, tests that
never reported included as failures, and other runs of a test inside its test case
(<flakyFailure>, <rerunFailure>).

Exit status: 0 when every selected test passed (a flaky one too, unless
--fail-on-flaky), 101 when one failed or never reported, 2 on any error (usage,
the results folder, listing, submission, a Slurm that stopped answering), said in
one line; ^C cancels the job (scancel) and ends the command by the same signal. A
submission that fails before its job exists leaves the results folder as it found
it, so that the same command can run again.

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
    retry_elsewhere: int
    fail_on_flaky: bool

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
    retries = parser.add_argument_group("a failing card is not a failing test")
    retries.add_argument("--retry-elsewhere", type=_whole_number(0), default=0, metavar="N",
                         help="run a test that failed again, up to N times, each time on a "
                              "node where it has not failed (sbatch --exclude); one that then "
                              "passes is flaky (default: %(default)s)")
    retries.add_argument("--fail-on-flaky", action="store_true",
                         help="exit with 101 when a test was flaky; by default a flaky test "
                              "passes the run, and the summary names the cards it failed on")
    return Options(**vars(parser.parse_args(argv)))


class Submitter:
    """Submits a plan's tasks as array jobs, all shaped by the same options."""

    def __init__(self, options: Options, plan: Plan, results: ResultsFolder,
                 slurm: Slurm) -> None:
        self.options = options
        self.plan = plan
        self.results = results
        self.slurm = slurm

    def submit(self, tasks: Sequence[Task]) -> str:
        """Submits the tasks (already in the plan, which is written first) as one job, away
        from the nodes the first one excludes; the job's id."""
        options = self.options
        indices = [task.index for task in tasks]
        if indices == list(range(indices[0], indices[-1] + 1)):
            array = f"{indices[0]}-{indices[-1]}"
        else:
            array = ",".join(map(str, indices))
        if options.max_running:
            array += f"%{options.max_running}"
        # Slurm expands % patterns in the whole path of the output file, the folder's part
        # included (ResultsFolder refuses a backslash, which would turn them all off).
        output = str(self.results.path).replace("%", "%%") + "/slurm-%A_%a.out"
        sbatch = [f"--job-name={options.job_name}", f"--array={array}",
                  f"--gres={options.gres}:1", "--ntasks=1", "--no-requeue",
                  f"--chdir={self.results.path}", f"--output={output}"]
        if tasks[0].excluded:
            sbatch.append(f"--exclude={','.join(tasks[0].excluded)}")
        for name in ("partition", "time", "account"):
            value = getattr(options, name)
            if value:
                sbatch.append(f"--{name}={value}")
        sbatch += options.sbatch_arg
        hint = ""
        if indices[-1] >= 1000:
            hint = (f" (array index {indices[-1]} may exceed the cluster's MaxArraySize: "
                    "try --shards)")
        write_plan(self.plan, self.results)
        job = self.slurm.submit(sbatch, [str(TASK_SCRIPT), "run-task", str(self.results.path)],
                                hint)
        self.plan.jobs.append(job)
        for task in tasks:
            task.job = job
        write_plan(self.plan, self.results)
        return job

    def again(self, tasks: list[Task]) -> None:
        """Submits retries, which the plan holds last; takes them out if it cannot."""
        try:
            self.submit(tasks)
        except SubmitError:
            del self.plan.tasks[-len(tasks):]
            write_plan(self.plan, self.results)
            raise


def write_plan(plan: Plan, results: ResultsFolder) -> None:
    try:
        plan.write(results.path)
    except OSError as error:
        raise SubmitError(f"cannot write {results.file_as_given(PLAN_FILE)}: "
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
                         options.shards, options.retry_elsewhere)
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
        submitter = Submitter(options, plan, results, slurm)
        job = submitter.submit(plan.tasks)
    except BaseException:
        if plan is None or not plan.jobs:
            # Nothing was submitted: leave the folder as it was, so that the same command
            # can run again.
            results.discard()
        raise
    start = time.monotonic()
    print(f"submitted job {job}: {sum(len(t.tests) for t in plan.tasks)} tests in "
          f"{len(plan.tasks)} tasks, each on one {options.gres}; results in {results}",
          flush=True)
    watch = Watch(plan, results, slurm, signals, patience, start, resubmit=submitter.again)
    judged = None if signals.received is not None else watch.run()
    if judged is None:
        cancel(plan, slurm, signals)
        print(f"submit: the results so far are in {results}; to run again into that folder, "
              "add --replace", file=sys.stderr, flush=True)
        signals.die()
        return ERROR  # not reached: die() ends the process
    seconds = time.monotonic() - start
    tests = verdicts(plan, judged, watch.not_retried)
    try:
        write_merged_junit(results.file(MERGED_FILE), plan, tests, results.path)
    except OSError as error:
        raise SubmitError(f"cannot write {results.file_as_given(MERGED_FILE)}: "
                          f"{error.strerror or error}") from None
    print(summary(plan, tests, results, seconds, options.fail_on_flaky), flush=True)
    failed = any(not v.passed or (v.flaky and options.fail_on_flaky) for v in tests)
    return TESTS_FAILED if failed else PASSED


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
