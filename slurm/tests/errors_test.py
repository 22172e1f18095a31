#!/usr/bin/env python3
"""Every error the command meets: one clear line and status 2, a results folder left as it was
found, re-runs after a failed or interrupted submission, awkward results paths."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

import unit

INCLUDE = "--include-ignored"


class Refusals(unittest.TestCase):
    def check_error(self, run, fragment):
        self.assertEqual(run.status, 2, run.describe())
        self.assertNotIn("Traceback", run.err)
        self.assertRegex(run.err, r"\Asubmit: [^\n]+\n\Z", run.describe())
        self.assertIn(fragment, run.err)

    def test_numbers_and_usage(self):
        suite = str(unit.stand_in_suite())
        cluster = unit.FakeCluster(self)
        cases = [
            (["--poll", "nan"], "argument --poll: 'nan' is not a positive number of seconds"),
            (["--poll", "inf"], "'inf' is not a positive number of seconds"),
            (["--poll", "-1"], "'-1' is not a positive number of seconds"),
            (["--poll", "0"], "'0' is not a positive number of seconds"),
            (["--poll", "soon"], "'soon' is not a number of seconds"),
            (["--slurm-timeout", "NaN"], "argument --slurm-timeout: 'NaN' is not a positive"),
            (["--shards", "0"], "argument --shards: '0' is less than 1"),
            (["--shards", "nan"], "argument --shards: 'nan' is not a whole number"),
            (["--shards", "1.5"], "'1.5' is not a whole number"),
            (["--max-running", "-2"], "argument --max-running: '-2' is less than 1"),
            (["--frobnicate"], "unrecognized arguments: --frobnicate"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                run = cluster.submit("--suite", suite, INCLUDE, *args)
                self.check_error(run, fragment)
                self.assertFalse(run.results.exists())
        self.assertEqual(cluster.calls("sbatch"), [])

    def test_results_folders_that_cannot_be_used(self):
        suite = str(unit.stand_in_suite())
        cluster = unit.FakeCluster(self)
        a_file = cluster.path / "a-file"
        a_file.write_text("x")
        dangling = cluster.path / "dangling"
        dangling.symlink_to(cluster.path / "nowhere")
        cases = [
            (dangling, "is a symbolic link to"),
            (a_file, "is not a folder"),
            (a_file / "results", "cannot make the results folder"),
            (Path("/proc/kyn-results"), "cannot make the results folder /proc/kyn-results"),
        ]
        for results, fragment in cases:
            with self.subTest(results=results):
                self.check_error(cluster.submit("--suite", suite, INCLUDE, results=results),
                                 fragment)
        self.assertEqual(a_file.read_text(), "x")
        self.assertFalse((cluster.path / "nowhere").exists())

    def test_a_folder_the_user_cannot_write(self):
        # Root writes anywhere, so as root the command runs as nobody, with Debian's Python.
        suite = str(unit.stand_in_suite())
        cluster = unit.FakeCluster(self)
        cluster.path.chmod(0o755)
        results = cluster.path / "locked"
        results.mkdir(mode=0o555)
        argv = [sys.executable, str(unit.SUBMIT), "--suite", suite, INCLUDE]
        user = {}
        if os.geteuid() == 0:
            argv[0] = "/usr/bin/python3"
            user = {"user": "nobody", "group": "nogroup", "extra_groups": []}
        for target in (results, results / "inside"):
            with self.subTest(target=target):
                run = subprocess.run([*argv, "--results", str(target)],
                                     env=cluster.environment(), capture_output=True, text=True,
                                     timeout=60, cwd="/", **user)
                self.check_error(unit.Run(run.returncode, run.stdout, run.stderr, target),
                                 "Permission denied")
        self.assertEqual(os.listdir(results), [])

    def test_a_listing_that_fails_says_so_in_one_line(self):
        cluster = unit.FakeCluster(self)
        suite = cluster.path / "broken-suite"
        suite.write_text("#!/bin/sh\necho 'first complaint' >&2\necho 'second' >&2\nexit 3\n")
        suite.chmod(0o755)
        run = cluster.submit("--suite", str(suite))
        self.check_error(run, "failed with status 3: first complaint; second")
        self.assertFalse(run.results.exists())


class ReRuns(unittest.TestCase):
    def test_the_same_command_runs_again_after_sbatch_refused(self):
        cluster = unit.FakeCluster(self)
        results = cluster.path / "results"
        args = ["--suite", str(unit.stand_in_suite()), INCLUDE]
        refused = cluster.submit(*args, results=results,
                                 env={"FAKE_SLURM_SBATCH": "refuse-once"})
        self.assertEqual(refused.status, 2, refused.describe())
        self.assertRegex(refused.err, r"\Asubmit: sbatch failed with status 1: sbatch: error: "
                                      r"Batch job submission failed: [^\n]+\n\Z")
        self.assertFalse(results.exists())
        # An empty folder the user made stays, empty.
        results.mkdir()
        again = cluster.submit(*args, results=results, env={"FAKE_SLURM_SBATCH": "refuse"})
        self.assertEqual((again.status, os.listdir(results)), (2, []))
        run = cluster.submit(*args, results=results)
        self.assertEqual(run.status, 0, run.describe())

    def test_after_an_interrupted_submission_replace_takes_the_folder_over(self):
        cluster = unit.FakeCluster(self)
        results = cluster.path / "results"
        args = ["--suite", str(unit.stand_in_suite()), INCLUDE]
        process = cluster.start(*args, results=results, env={"FAKE_SLURM_SBATCH": "hold"})
        deadline = time.monotonic() + 30
        while "submitted job" not in Path(f"{results}.out").read_text():
            self.assertLess(time.monotonic(), deadline, "the job was not submitted")
            time.sleep(0.05)
        process.send_signal(signal.SIGINT)
        interrupted = cluster.finish(process, results)
        self.assertEqual(interrupted.status, -signal.SIGINT, interrupted.describe())
        self.assertIn("cancelling job 1000", interrupted.err)
        self.assertIn(f"the results so far are in {results}; to run again into that folder, "
                      "add --replace", interrupted.err)
        self.assertEqual(cluster.calls("scancel"), [["1000"]])

        refused = cluster.submit(*args, results=results)
        self.assertEqual(refused.status, 2, refused.describe())
        self.assertIn("holds the results of an earlier submission (job 1000): add --replace",
                      refused.err)
        run = cluster.submit(*args, "--replace", results=results)
        self.assertEqual(run.status, 0, run.describe())
        self.assertIn("\ntest result: ok. 3 passed; 0 failed;", run.out)
        self.assertNotIn("slurm-1000_0.out", os.listdir(results))

    def test_replace_takes_only_an_ended_submissions_own_files(self):
        cluster = unit.FakeCluster(self)
        args = ["--suite", str(unit.stand_in_suite()), INCLUDE]
        # A submission whose command was killed: its job is still queued.
        running = cluster.path / "running"
        process = cluster.start(*args, results=running, env={"FAKE_SLURM_SBATCH": "hold"})
        deadline = time.monotonic() + 30
        while "submitted job" not in Path(f"{running}.out").read_text():
            self.assertLess(time.monotonic(), deadline, "the job was not submitted")
            time.sleep(0.05)
        process.kill()
        process.wait()
        # A finished submission, with something of someone else's added.
        finished = cluster.path / "finished"
        self.assertEqual(cluster.submit(*args, results=finished).status, 0)
        (finished / "notes.txt").write_text("mine")
        # A folder that no submission wrote.
        other = cluster.path / "other"
        other.mkdir()
        (other / "plan.txt").write_text("mine")
        cases = [
            (running, "job 1000 of the earlier submission still runs in"),
            (finished, "holds 'notes.txt', which no submission wrote"),
            (other, "does not hold the results of an earlier submission"),
        ]
        for results, fragment in cases:
            with self.subTest(results=results.name):
                before = sorted(os.listdir(results))
                run = cluster.submit(*args, "--replace", results=results)
                self.assertEqual(run.status, 2, run.describe())
                self.assertRegex(run.err, r"\Asubmit: --replace: [^\n]+\n\Z")
                self.assertIn(fragment, run.err)
                self.assertEqual(sorted(os.listdir(results)), before)


class ResultsPaths(unittest.TestCase):
    def test_percent_signs_and_backslashes_in_the_results_path(self):
        # Slurm reads % in the path of an output file as a pattern, and none at all once the
        # path holds a backslash.
        cluster = unit.FakeCluster(self)
        results = cluster.path / "run %j at 100%"
        run = cluster.submit("--suite", str(unit.stand_in_suite()), INCLUDE, results=results)
        self.assertEqual(run.status, 0, run.describe())
        job = re.search(r"submitted job (\d+)", run.out).group(1)
        self.assertEqual(sorted(n for n in os.listdir(results) if n.startswith("slurm")),
                         [f"slurm-{job}_{i}.out" for i in range(3)])
        run = cluster.submit("--suite", str(unit.stand_in_suite()), INCLUDE,
                             results=cluster.path / "back\\slash")
        self.assertEqual(run.status, 2, run.describe())
        self.assertRegex(run.err, r"\Asubmit: the results folder .*back\\slash has a backslash "
                                  r"in its path, [^\n]+\n\Z")
        self.assertFalse((cluster.path / "back\\slash").exists())

    def test_paths_are_shown_as_the_user_gave_the_folder(self):
        cluster = unit.FakeCluster(self)
        env = {"KYN_SIM_COMPUTE_EXCHANGE": "exit:1"}
        for given, shown in [("relative/results", "relative/results"),
                             (str(cluster.path / "absolute"), str(cluster.path / "absolute"))]:
            with self.subTest(given=given):
                # Run from the scratch folder, where an absolute path is also a relative one.
                run = cluster.submit("--suite", str(unit.stand_in_suite()), INCLUDE,
                                     "generated_compute", results=given, cwd=cluster.path,
                                     env=env)
                self.assertEqual(run.status, 101, run.describe())
                stem = "0-generated_compute_exchange_graph_runs_end_to_end"
                self.assertIn(f"\n        report: {shown}/{stem}.xml\n", run.out)
                self.assertIn(f"\n        output: {shown}/{stem}.err\n", run.out)
                self.assertIn(f"\nmerged report: {shown}/junit.xml", run.out)


if __name__ == "__main__":
    unittest.main()
