"""The submit command's command line, and the submission from listing to summary."""

from __future__ import annotations

import argparse
import dataclasses
import os
import sys
import time
from pathlib import Path
from typing import Optional, Sequence

from . import task as task_mode
from .errors import ERROR, PASSED, TESTS_FAILED, SubmitError
from .listing import list_tests
from .merge import write_merged_junit
from .outcomes import Outcome, read_task
from .planning import make_plan
from .results import prepare_results
from .slurm import Slurm, check_programs
from .summary import summary
from .task import Plan
from .watch import Signals, cancel, watch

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
same path from the compute nodes) receives, for each test:
  N-NAME.xml        the suite's JUnit report of the test
  N-NAME.err        the suite's standard error, which holds the runner's output
  N-NAME.exit       the task's exit status, node and card
  slurm-JOB_N.out   Slurm's own output of the task
and, when the job has ended, junit.xml: every test's result in one JUnit document,
tests that never reported included as failures.

Exit status: 0 when every selected test passed, 101 when one failed or never
reported, 2 on a usage, listing or submission error; ^C cancels the job (scancel)
and ends the command by the same signal.

Slurm runs each array task as `run-task RESULTS`, from a copy of this command's
task script.

Example: submit --suite /usr/local/libexec/kyn-runtime/hardware_e2e --include-ignored
                --partition cards --time 30 --results /shared/ci/$CI_JOB_ID"""


@dataclasses.dataclass
class Options:
    filters: list[str]
    exact: bool
    skip: list[str]
    ignored: bool
    include_ignored: bool
    suite: str
    results: str
    gres: str
    shards: Optional[int]
    partition: Optional[str]
    time: Optional[str]
    account: Optional[str]
    max_running: Optional[int]
    job_name: str
    sbatch_arg: list[str]
    poll: float

    def selection(self) -> list[str]:
        """The suite options that choose tests, as the listing and a shard's run take them."""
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
    parser = argparse.ArgumentParser(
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
    job.add_argument("--gres", default="gpu:m730", metavar="NAME[:TYPE]",
                     help="the card's GRES; each task asks for one (default: %(default)s)")
    job.add_argument("--shards", type=int, metavar="N",
                     help="submit N tasks that each run every N-th test, in one suite run, "
                          "instead of one task per test (for many short tests)")
    job.add_argument("--partition", help="sbatch --partition")
    job.add_argument("--time", help="sbatch --time, each task's time limit")
    job.add_argument("--account", help="sbatch --account")
    job.add_argument("--max-running", type=int, metavar="N",
                     help="run at most N tasks at once (sbatch --array=...%%N)")
    job.add_argument("--job-name", default="hardware_e2e", help="default: %(default)s")
    job.add_argument("--sbatch-arg", action="append", default=[], metavar="ARG",
                     help="one more sbatch argument, e.g. --sbatch-arg=--qos=lab (repeatable)")
    job.add_argument("--poll", type=float, default=2.0, metavar="SECONDS",
                     help="how often to ask Slurm how the job stands (default: %(default)s)")
    args = parser.parse_args(argv)
    if args.shards is not None and args.shards < 1:
        parser.error("--shards must be at least 1")
    if args.max_running is not None and args.max_running < 1:
        parser.error("--max-running must be at least 1")
    if args.poll <= 0:
        parser.error("--poll must be positive")
    return Options(**vars(args))


def submit_job(options: Options, plan: Plan, results: Path, slurm: Slurm) -> str:
    count = len(plan.tasks)
    array = f"0-{count - 1}" + (f"%{options.max_running}" if options.max_running else "")
    sbatch = [f"--job-name={options.job_name}", f"--array={array}", f"--gres={options.gres}:1",
              "--ntasks=1", "--no-requeue", f"--chdir={results}",
              f"--output={results}/slurm-%A_%a.out"]
    for name in ("partition", "time", "account"):
        value = getattr(options, name)
        if value:
            sbatch.append(f"--{name}={value}")
    sbatch += options.sbatch_arg
    hint = ""
    if count > 1000:
        hint = f"\n({count} tasks may exceed the cluster's MaxArraySize: try --shards)"
    return slurm.submit(sbatch, [str(TASK_SCRIPT), "run-task", str(results)], hint)


def submit(options: Options) -> int:
    suite = os.path.abspath(options.suite)
    if not os.access(suite, os.X_OK):
        raise SubmitError(f"no suite executable at {suite} (give it with --suite)")
    check_programs()
    slurm = Slurm()
    signals = Signals()
    listed = list_tests(suite, options.selection(), options.filters)
    registered = len(list_tests(suite, [], []))
    plan = make_plan(suite, options.selection(), options.filters, listed, registered,
                     options.shards)
    results = prepare_results(Path(options.results))
    start = time.monotonic()
    plan.write(results)
    if not plan.tasks:
        write_merged_junit(results / "junit.xml", plan, [], results)
        if listed:
            print("submit: every selected test is ignored, so nothing was submitted (add "
                  "--include-ignored to run them)", file=sys.stderr)
        print(summary(plan, [], results, None, 0.0))
        return PASSED
    if signals.received is not None:
        signals.die()
    plan.job = submit_job(options, plan, results, slurm)
    plan.write(results)
    print(f"submitted job {plan.job}: {sum(len(t.tests) for t in plan.tasks)} tests in "
          f"{len(plan.tasks)} tasks, each on one {options.gres}; results in {results}",
          flush=True)
    states = None if signals.received is not None else \
        watch(plan, results, slurm, signals, options.poll, start)
    if states is None:
        cancel(plan.job, slurm, signals)
        signals.die()
        return ERROR  # not reached: die() ends the process
    seconds = time.monotonic() - start
    # How the tasks that never reported ended, from accounting when the queue forgot them.
    silent = [t.index for t in plan.tasks if not (results / f"{t.stem}.exit").exists()]
    if any(i not in states for i in silent):
        states.update({i: s for i, s in slurm.accounted_states(plan.job).items()
                       if i not in states})
    outcomes: list[Outcome] = []
    for task in plan.tasks:
        outcomes += read_task(plan, task, results, plan.job, states.get(task.index))
    write_merged_junit(results / "junit.xml", plan, outcomes, results)
    print(summary(plan, outcomes, results, plan.job, seconds), flush=True)
    return PASSED if all(o.passed for o in outcomes) else TESTS_FAILED


def main(argv: Sequence[str]) -> int:
    if argv[:1] == ["run-task"]:
        return task_mode.main(argv)
    try:
        return submit(parse_options(argv))
    except SubmitError as error:
        print(f"submit: {error}", file=sys.stderr)
        return ERROR
