#!/usr/bin/env python3
"""The summary: what each failed test printed, the last lines of its runner's output (or of
Slurm's, for a task that never reported), bounded, with where the rest is, and every path as
the user gave the results folder."""

import tempfile
import unittest
from pathlib import Path

import unit
from kyn_submit.outcomes import Outcome, verdicts
from kyn_submit.reports import TAIL_CHARACTERS, ReportedCase, Element
from kyn_submit.results import ResultsFolder
from kyn_submit.summary import summary
from kyn_submit.task import Plan, Task


def case(output, cut=False):
    return ReportedCase(Element("testcase", {"classname": "integration", "name": "t"}, 0, 1),
                        [Element("failure", {"type": "assert"}, 0, 1)], output, cut)


class Summary(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="kyn-summary-")
        self.addCleanup(scratch.cleanup)
        self.dir = Path(scratch.name)

    def test_failures_show_bounded_tails_and_where_the_rest_is(self):
        results = ResultsFolder(str(self.dir / "run"))
        results.path.mkdir()
        tasks = [Task(i, f"{i}-t{i}", [i], i, 4, job="42") for i in range(4)]
        plan = Plan(suite="/s", options=[], filters=[], listed=["t0", "t\x1b1", "t2", "t3"],
                    ignored=[], filtered_out=1, mode="tests", tasks=tasks, jobs=["42"])
        # t0: a short failure; t1: long output, a long runner's output; t2: never reported;
        # t3 passed.
        (results.path / "0-t0.err").write_text("runner: card 0\nDMA timeout\n")
        (results.path / "1-t1.err").write_text("".join(f"runner line {i}\n" for i in range(500)))
        (results.path / "slurm-42_2.out").write_text("slurmstepd: error: *** JOB 44 ON lab03 "
                                                     "CANCELLED ***\n")
        long_output = "".join(f"output {i}\n" for i in range(30))[-TAIL_CHARACTERS:]
        outcomes = [
            Outcome(0, "t0", False, tasks[0], case=case("thread 't0' failed\nboom\n"),
                    why="failed", label="on lab01, card 0"),
            Outcome(1, "t\x1b1", False, tasks[1], case=case(long_output, cut=True),
                    why="failed", label="on lab02, card 1"),
            Outcome(2, "t2", False, tasks[2], reported=False, label="not run: task 2 CANCELLED",
                    why="not run: task 2 of job 42 ended CANCELLED before the test reported"),
            Outcome(3, "t3", True, tasks[3]),
        ]
        text = summary(plan, verdicts(plan, {o.task.index: [o] for o in outcomes}, {}),
                       results, 12.5)
        expected = [
            "", "failures:", "",
            "---- t0 stdout ----", "thread 't0' failed", "boom", "",
            f"---- t0 runner output ({results.path}/0-t0.err) ----", "runner: card 0",
            "DMA timeout", "",
            f"---- t\\x1b1 stdout, the last 20 lines (all of it is in {results.path}/1-t1.xml) "
            "----", *(f"output {i}" for i in range(10, 30)), "",
            f"---- t\\x1b1 runner output, the last 20 lines (all of it is in {results.path}/"
            "1-t1.err) ----", *(f"runner line {i}" for i in range(480, 500)), "",
            "---- t2 ----", "not run: task 2 of job 42 ended CANCELLED before the test reported",
            "",
            f"---- t2 Slurm's output ({results.path}/slurm-42_2.out) ----",
            "slurmstepd: error: *** JOB 44 ON lab03 CANCELLED ***", "",
            "", "failures:",
            "    t0 (on lab01, card 0)",
            f"        report: {results.path}/0-t0.xml",
            f"        output: {results.path}/0-t0.err",
            "    t\\x1b1 (on lab02, card 1)",
            f"        report: {results.path}/1-t1.xml",
            f"        output: {results.path}/1-t1.err",
            "    t2 (not run: task 2 CANCELLED)",
            f"        Slurm's output: {results.path}/slurm-42_2.out",
            "",
            "test result: FAILED. 1 passed; 3 failed; 0 ignored; 0 measured; 1 filtered out; "
            "finished in 12.50s",
            "",
            f"merged report: {results.path}/junit.xml",
        ]
        self.assertEqual(text.split("\n"), expected)


class RunnerOutputThroughTheCommand(unittest.TestCase):
    def test_a_failed_tests_runner_lines_are_in_the_summary(self):
        cluster = unit.FakeCluster(self)
        steps = ",".join(f"eprint:lane {i} stalled" for i in range(30)) + ",exit:1"
        run = cluster.submit("--suite", str(unit.stand_in_suite()), "--include-ignored",
                             "generated_compute", results="results", cwd=cluster.path,
                             env={"KYN_SIM_COMPUTE_EXCHANGE": steps})
        self.assertEqual(run.status, 101, run.describe())
        stem = "0-generated_compute_exchange_graph_runs_end_to_end"
        self.assertIn(
            "\n---- generated_compute_exchange_graph_runs_end_to_end runner output, the last 20 "
            f"lines (all of it is in results/{stem}.err) ----\n" +
            "".join(f"lane {i} stalled\n" for i in range(10, 30)), run.out)


if __name__ == "__main__":
    unittest.main()
