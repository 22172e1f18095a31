#!/usr/bin/env python3
"""Waiting for the job: a Slurm that stops answering for a while, or for good."""

import time
import unittest

import unit

INCLUDE = "--include-ignored"


class SilentSlurm(unittest.TestCase):
    def test_a_controller_that_does_not_answer_is_given_up_on(self):
        cluster = unit.FakeCluster(self)
        for mode in ("fail", "hang"):
            with self.subTest(mode=mode):
                started = time.monotonic()
                run = cluster.submit("--suite", str(unit.stand_in_suite()), INCLUDE,
                                     "--slurm-timeout", "2",
                                     env={"FAKE_SLURM_SQUEUE": mode, "FAKE_SLURM_SBATCH": "hold"})
                self.assertLess(time.monotonic() - started, 20)
                self.assertEqual(run.status, 2, run.describe())
                warning, error = run.err.splitlines()
                self.assertRegex(warning, r"^submit: Slurm has not answered for 1s \(.+\); still "
                                          r"waiting, and giving up after 2s \(--slurm-timeout\)$")
                self.assertRegex(error, r"^submit: Slurm has not answered for [23]s \(.+\), so "
                                        r"the command gives up \(--slurm-timeout 2\); job \d+ "
                                        r"may still run: cancel it with scancel \d+ once Slurm "
                                        r"answers\. .* add --replace$")
                self.assertNotIn("Traceback", run.err)

    def test_a_controller_that_answers_again_in_time(self):
        # The runners take longer than the silence, so the command needs Slurm's answer.
        cluster = unit.FakeCluster(self)
        run = cluster.submit("--suite", str(unit.stand_in_suite()), INCLUDE,
                             "--slurm-timeout", "4",
                             env={"FAKE_SLURM_SQUEUE": "fail-for:2.5",
                                  "FAKE_SLURM_SBATCH": "background",
                                  "KYN_SIM_COMPUTE_EXCHANGE": "sleep:3500",
                                  "KYN_SIM_HOST_EXCHANGE": "sleep:3500",
                                  "KYN_SIM_REMOTE_D2H": "sleep:3500"})
        self.assertEqual(run.status, 0, run.describe())
        self.assertRegex(run.err, r"\Asubmit: Slurm has not answered for 2s \(squeue: error: "
                                  r"Unable to contact slurm controller \(connect failure\)\); "
                                  r"still waiting, and giving up after 4s \(--slurm-timeout\)\n"
                                  r"submit: Slurm answers again, after 2s\n\Z")
        self.assertIn("\ntest result: ok. 3 passed;", run.out)


if __name__ == "__main__":
    unittest.main()
