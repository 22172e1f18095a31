#!/usr/bin/env python3
"""The plan a submission shares with its array tasks, and the task that runs on a compute node.

Slurm copies this file as the job's batch script and runs the copy on a node (`task.py run-task
RESULTS`), where nothing else of the submit command need exist. So this module imports the
standard library only, and nothing of its own package; the rest of the package imports the plan
from here.

A task reads the plan from the results folder, picks its entry by SLURM_ARRAY_TASK_ID, and runs
the suite for its tests in an srun step, with the JUnit format: the report goes to STEM.xml, the
suite's standard error (where the runners write with that format) to STEM.err, and then STEM.exit
records the exit status, node and card. STEM.exit is written last, so whoever sees it sees whole
reports.
"""

from __future__ import annotations

import dataclasses
import json
import os
import subprocess
import sys
import time
from pathlib import Path
from typing import Any, Mapping, Optional, Sequence, Union

PLAN_FILE = "plan.json"
SHARD_VARIABLES = ("TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE")


@dataclasses.dataclass
class Task:
    """One array task: a run of the suite that keeps exactly `tests` of the listing.

    The suite's sharding protocol does the choosing: with the listing's own selection options
    and filters, TEST_TOTAL_SHARDS=`shards` and TEST_SHARD_INDEX=`shard` keep test k of the
    listing when k mod `shards` == `shard`. A task of one test has as many shards as the listing
    has tests, so it picks its test by place, never by name: any name the suite can list runs,
    even one that no command line can carry (a NUL) or that the listing had to repair.
    """

    index: int  # the Slurm array index, which is the task's place in Plan.tasks
    stem: str  # its files are STEM.xml, STEM.err and STEM.exit
    tests: list[int]  # places in Plan.listed, in listing order
    shard: int
    shards: int
    job: str = ""  # the Slurm job it went out in, once submitted
    attempt: int = 0  # 0 for the first run of its tests; N for the N-th run elsewhere
    excluded: list[str] = dataclasses.field(default_factory=list)  # nodes it may not use


@dataclasses.dataclass
class Plan:
    """What the submission selected and how it split it into tasks."""

    suite: str
    options: list[str]  # the selection options, as the listing took them
    filters: list[str]
    listed: list[str]  # every selected test's name, in the suite's order
    ignored: list[int]  # places in `listed` of the tests the suite would not run
    filtered_out: int
    mode: str  # "tests" (a task per test) or "shards"
    retries: int = 0  # how often a failed test runs again, each time on another node
    tasks: list[Task] = dataclasses.field(default_factory=list)
    jobs: list[str] = dataclasses.field(default_factory=list)  # Slurm jobs, once submitted

    def to_json(self) -> str:
        # ASCII only: a name that is not UTF-8 keeps its bytes as escaped surrogates, which
        # read back as the same string.
        return json.dumps(dataclasses.asdict(self), ensure_ascii=True, indent=1) + "\n"

    @classmethod
    def from_json(cls, text: str) -> Plan:
        fields = json.loads(text)
        tasks = [Task(**task) for task in fields.pop("tasks")]
        return cls(tasks=tasks, **fields)

    @classmethod
    def read(cls, results: Path) -> Plan:
        return cls.from_json((results / PLAN_FILE).read_text(encoding="utf-8"))

    def write(self, results: Path) -> None:
        write_atomically(results / PLAN_FILE, self.to_json())


@dataclasses.dataclass
class ExitRecord:
    """What STEM.exit holds: how the suite ended, and where it ran."""

    status: int
    node: str
    card: str
    seconds: float

    @classmethod
    def parse(cls, text: str) -> ExitRecord:
        fields: dict[str, Any] = json.loads(text)
        return cls(status=int(fields["status"]), node=str(fields.get("node", "")),
                   card=str(fields.get("card", "")), seconds=float(fields.get("seconds", 0)))


def write_atomically(path: Path, data: Union[str, bytes]) -> None:
    """Writes the file whole under a temporary name, then renames it: a reader (a task, the
    waiting command on another machine) sees the old file or the new one, never a part."""
    temporary = path.with_name(path.name + ".part")
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def suite_command(plan: Plan) -> list[str]:
    """The suite's command line for any task of the plan; the environment picks the tests."""
    # One card per task: a task of several tests runs them one after another on it.
    # --report-time puts each test's duration into its report.
    return [plan.suite, *plan.options, "--test-threads", "1", "--report-time",
            "-Z", "unstable-options", "--format", "junit", "--", *plan.filters]


def suite_environment(task: Task, base: Mapping[str, str]) -> dict[str, str]:
    env = {name: value for name, value in base.items() if name not in SHARD_VARIABLES}
    # The JUnit format is experimental: it needs the marker, as CTest discovery's listing does.
    env["KYN_EXPERIMENTAL_BUILD"] = "1"
    env["TEST_TOTAL_SHARDS"] = str(task.shards)
    env["TEST_SHARD_INDEX"] = str(task.shard)
    return env


def run_task(results: Path, index: int, env: Mapping[str, str]) -> int:
    """Runs task `index` of the plan in `results`; 0 when the suite passed."""
    plan = Plan.read(results)
    task = plan.tasks[index]
    # A step of its own, so that Slurm hands the card to it in SLURM_STEP_GPUS as well.
    argv = ["srun", "--ntasks=1", "--nodes=1", "--quiet", *suite_command(plan)]
    stem = results / task.stem
    started = time.time()
    with open(f"{stem}.xml", "wb") as out, open(f"{stem}.err", "wb") as err:
        status = subprocess.call(argv, env=suite_environment(task, env),
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    record = ExitRecord(status=status, node=env.get("SLURMD_NODENAME", ""),
                        card=env.get("SLURM_JOB_GPUS", ""),
                        seconds=round(time.time() - started, 3))
    write_atomically(Path(f"{stem}.exit"), json.dumps(dataclasses.asdict(record)) + "\n")
    return 0 if status == 0 else 1


def main(argv: Sequence[str], env: Optional[Mapping[str, str]] = None) -> int:
    """`run-task RESULTS`: what Slurm runs for each array task."""
    env = os.environ if env is None else env
    if len(argv) != 2 or argv[0] != "run-task":
        print("usage: task.py run-task RESULTS (Slurm runs this for each array task)",
              file=sys.stderr)
        return 2
    try:
        index = int(env["SLURM_ARRAY_TASK_ID"])
    except (KeyError, ValueError):
        print("task.py: SLURM_ARRAY_TASK_ID does not name an array task", file=sys.stderr)
        return 2
    try:
        return run_task(Path(argv[1]), index, env)
    except (OSError, ValueError, KeyError, IndexError, TypeError) as error:
        # Slurm's output file of the task is where this goes.
        print(f"task.py: task {index} of the plan in {argv[1]}: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
