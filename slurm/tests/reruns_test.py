#!/usr/bin/env python3
"""Running again into the same results folder: after a submission that failed before its job
existed, after one that was interrupted (--replace), and what --replace refuses."""

import os
import signal
import time
import unittest
from pathlib import Path

import unit

INCLUDE = "--include-ignored"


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


if __name__ == "__main__":
    unittest.main()
