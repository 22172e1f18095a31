#!/usr/bin/env python3
"""Every error the command meets: one clear line and status 2, a results folder left as it was
found; and awkward results paths."""

import os
import re
import shutil
import subprocess
import sys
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
            # nobody must reach the command, the fake Slurm and the suite, wherever the tree is
            # checked out (a clone may sit in a folder that only root can enter): it runs copies.
            copies = cluster.path / "copies"
            copies.mkdir()
            shutil.copy2(unit.SUBMIT, copies / "submit")
            shutil.copytree(unit.SUBMIT.parent / "kyn_submit", copies / "kyn_submit")
            shutil.copy2(unit.FAKE_SLURM, copies / "fake_slurm.py")
            for command in unit.FAKE_COMMANDS:
                (cluster.bin / command).unlink()
                (cluster.bin / command).symlink_to(copies / "fake_slurm.py")
            shutil.copy2(suite, copies / "hardware_e2e")
            argv = ["/usr/bin/python3", str(copies / "submit"), "--suite",
                    str(copies / "hardware_e2e"), INCLUDE]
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
