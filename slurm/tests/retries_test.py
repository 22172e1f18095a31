#!/usr/bin/env python3
"""--retry-elsewhere: a failed test runs again away from the nodes where it failed; one that
then passes is flaky, in the summary (with the suspect cards) and in the merged JUnit
(<flakyFailure>, as Surefire writes it); one that fails everywhere keeps each run
(<rerunFailure>)."""

import re
import subprocess
import tempfile
import textwrap
import time
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

import unit
from kyn_submit.merge import write_merged_junit
from kyn_submit.outcomes import Outcome, Verdict
from kyn_submit.reports import scan_report
from kyn_submit.results import ResultsFolder
from kyn_submit.summary import summary
from kyn_submit.task import Plan, Task

HEADER = (b'<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" '
          b'package="test" id="0" errors="0" failures="0" tests="1" skipped="0" >')
FOOTER = b"<system-out/><system-err/></testsuite></testsuites>\n"
FAILED = (b'<testcase classname="integration" name="t" time="1.5"><failure message="lane 3 '
          b'&amp; 4" type="assert"/><system-out><![CDATA[DMA timeout]]>&#xA;<![CDATA[]]>'
          b'</system-out></testcase>')
PASSED = b'<testcase classname="integration" name="t" time="2"/>'
PASSED_WITH_OUTPUT = (b'<testcase classname="integration" name="t" time="2"><system-out>'
                      b'<![CDATA[fine]]></system-out></testcase>')


class FlakyInReports(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="kyn-retries-")
        self.addCleanup(scratch.cleanup)
        self.dir = Path(scratch.name)
        self.plan = Plan(suite="/s", options=[], filters=[], listed=["t"], ignored=[],
                         filtered_out=0, mode="tests", retries=2)

    def run_of(self, attempt, report, node, passed):
        stem = "0-t" + (f".retry{attempt}" if attempt else "")
        task = Task(attempt, stem, [0], 0, 1, job=str(40 + attempt), attempt=attempt)
        self.plan.tasks.append(task)
        if report is None:
            return Outcome(0, "t", False, task, reported=False, label=f"not run: task "
                           f"{attempt} NODE_FAIL", why="not run: node failed", node=node)
        (self.dir / f"{stem}.xml").write_bytes(HEADER + report + FOOTER)
        case, = scan_report(self.dir / f"{stem}.xml")
        return Outcome(0, "t", passed, task, case=case, node=node, card="0",
                       label=f"on {node}, card 0")

    def merged(self, verdict):
        path = self.dir / "junit.xml"
        write_merged_junit(path, self.plan, [verdict], self.dir)
        subprocess.run(["xmllint", "--noout", str(path)], check=True)
        return path.read_bytes()

    def test_a_flaky_pass_keeps_the_failed_runs_inside_the_passing_case(self):
        for passing, opened in [(PASSED, PASSED[:-2] + b">"),
                                (PASSED_WITH_OUTPUT, PASSED_WITH_OUTPUT[:-len(b"</testcase>")])]:
            with self.subTest(passing=passing):
                self.plan.tasks.clear()
                runs = [self.run_of(0, FAILED, "lab02", False),
                        self.run_of(1, None, "lab03", False),
                        self.run_of(2, passing, "lab01", True)]
                data = self.merged(Verdict(0, "t", runs))
                self.assertIn(
                    opened + b'<flakyFailure message="on lab02, card 0: lane 3 &amp; 4" '
                    b'type="assert"><system-out><![CDATA[DMA timeout]]>&#xA;<![CDATA[]]>'
                    b'</system-out></flakyFailure><flakyFailure message="not run: node '
                    b'failed" type="not run"/></testcase>', data)
                self.assertIn(b'failures="0"', data)
                self.assertEqual(unit.junitparser_cases(self.dir / "junit.xml"),
                                 [["integration", "t", True]])

    def test_a_test_that_failed_everywhere_keeps_its_first_failure_and_each_rerun(self):
        runs = [self.run_of(0, FAILED, "lab02", False), self.run_of(1, FAILED, "lab01", False)]
        data = self.merged(Verdict(0, "t", runs))
        case = ET.fromstring(data).find("testsuite/testcase")
        self.assertEqual([c.tag for c in case], ["failure", "system-out", "rerunFailure"])
        self.assertEqual(case.find("rerunFailure").get("message"),
                         "on lab01, card 0: lane 3 & 4")
        self.assertEqual(case.find("rerunFailure").findtext("system-out"), "DMA timeout\n")
        self.assertIn(b'failures="1"', data)

    def test_the_summary_names_flaky_tests_and_suspect_cards(self):
        results = ResultsFolder(str(self.dir))
        first = self.run_of(0, FAILED, "lab02", False)
        second = self.run_of(1, PASSED, "lab01", True)
        plan = Plan(suite="/s", options=[], filters=[], listed=["t", "u", "v"], ignored=[],
                    filtered_out=0, mode="tests", retries=1)
        other = Task(5, "1-u", [1], 1, 3, job="40")
        others = [Outcome(1, "u", False, other, node="lab02", card="0", label="x"),
                  Outcome(1, "u", True, other, node="lab05", card="1")]
        third = Task(6, "2-v", [2], 2, 3, job="40")
        odd = [Outcome(2, "v", False, third, node="lab09", card="3", label="y"),
               Outcome(2, "v", True, third, node="lab05", card="1")]
        verdicts = [Verdict(0, "t", [first, second]), Verdict(1, "u", others),
                    Verdict(2, "v", odd)]
        for fail_on_flaky, word in [(False, "ok"), (True, "FAILED")]:
            with self.subTest(fail_on_flaky=fail_on_flaky):
                text = summary(plan, verdicts, results, 3.0, fail_on_flaky)
                rule = "which fails the run (--fail-on-flaky)" if fail_on_flaky else \
                    "which passes the run"
                self.assertEqual(text.split("\n"), [
                    "", f"flaky: failed, then passed on another node, {rule}:",
                    "    t: failed on lab02, card 0; passed on lab01, card 0",
                    f"        report: {self.dir}/0-t.xml",
                    f"        output: {self.dir}/0-t.err",
                    "    u: failed on lab02, card 0; passed on lab05, card 1",
                    f"        report: {self.dir}/1-u.xml",
                    f"        output: {self.dir}/1-u.err",
                    "    v: failed on lab09, card 3; passed on lab05, card 1",
                    f"        report: {self.dir}/2-v.xml",
                    f"        output: {self.dir}/2-v.err",
                    "",
                    f"test result: {word}. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered "
                    "out; finished in 3.00s",
                    "",
                    f"merged report: {self.dir}/junit.xml",
                    "",
                    "suspect card on lab02, card 0: 2 tests failed there and passed elsewhere",
                    "suspect card on lab09, card 3: 1 test failed there and passed elsewhere"])


def bad_node_suite(cluster, suite):
    """The suite as a lab sees it: on the nodes named in KYN_BAD_NODES every runner fails, as
    with a bad card."""
    wrapper = cluster.path / "suite-with-bad-nodes"
    wrapper.write_text(textwrap.dedent(f"""\
        #!/bin/sh
        case " $KYN_BAD_NODES " in
          *" $SLURMD_NODENAME "*)
            export KYN_SIM_COMPUTE_EXCHANGE="eprint:card lost,exit:1"
            export KYN_SIM_HOST_EXCHANGE=exit:1 KYN_SIM_REMOTE_D2H=exit:1 ;;
        esac
        exec '{suite}' "$@"
        """))
    wrapper.chmod(0o755)
    return str(wrapper)


class RetriesThroughTheCommand(unittest.TestCase):
    def setUp(self):
        self.cluster = unit.FakeCluster(self)
        self.suite = bad_node_suite(self.cluster, unit.stand_in_suite())

    def submit(self, *args, nodes, bad):
        return self.cluster.submit("--suite", self.suite, "--include-ignored", *args,
                                   env={"FAKE_SLURM_NODES": nodes, "KYN_BAD_NODES": bad})

    def test_a_test_that_fails_on_a_bad_card_passes_elsewhere_and_is_flaky(self):
        for mode in ([], ["--shards", "2"]):
            with self.subTest(mode=mode):
                run = self.submit("--retry-elsewhere", "1", *mode, nodes="bad01,good01",
                                  bad="bad01")
                self.assertEqual(run.status, 0, run.describe())
                self.assertIn("\nflaky: failed, then passed on another node, which passes the "
                              "run:\n    generated_compute_exchange_graph_runs_end_to_end: "
                              "failed on bad01, card 0; passed on good01, card 0\n", run.out)
                self.assertIn("\ntest result: ok. 3 passed; 0 failed;", run.out)
                self.assertTrue(run.out.endswith(
                    "\n\nsuspect card on bad01, card 0: 3 tests failed there and passed "
                    "elsewhere\n"), run.out)
                self.assertRegex(run.out, r"\d+ failed, 3 retried, \d+s elapsed\n")
                cases = {c.get("name"): c for c in run.merged().iter("testcase")}
                self.assertEqual(len(cases), 3)
                for case in cases.values():
                    self.assertIsNone(case.find("failure"))
                    self.assertEqual(len(case.findall("flakyFailure")), 1)
                # The retries went out once, as one job, away from the bad node.
                first, retry = self.cluster.calls("sbatch")[-2:]
                self.assertNotIn("--exclude", " ".join(first))
                self.assertIn("--exclude=bad01", retry)
                self.assertIn("--array=3-5" if not mode else "--array=2-4", retry)
                self.assertTrue(any(n.endswith(".retry1.exit")
                                    for n in (p.name for p in run.results.iterdir())))

    def test_fail_on_flaky(self):
        run = self.submit("--retry-elsewhere", "1", "--fail-on-flaky", nodes="bad01,good01",
                          bad="bad01")
        self.assertEqual(run.status, 101, run.describe())
        self.assertIn("\ntest result: FAILED. 3 passed; 0 failed;", run.out)

    def test_a_test_that_fails_on_every_node_fails_with_every_run(self):
        run = self.submit("--retry-elsewhere", "3", "generated_compute",
                          nodes="bad01,bad02,bad03", bad="bad01 bad02 bad03")
        self.assertEqual(run.status, 101, run.describe())
        self.assertIn(
            "\n    generated_compute_exchange_graph_runs_end_to_end (on bad01, card 0; then on "
            "bad02, card 0; then on bad03, card 0)\n", run.out)
        self.assertRegex(run.out, r"\n        not run again: sbatch failed with status 1: "
                                  r"sbatch: error: Batch job submission failed: Requested node "
                                  r"configuration is not available\n")
        self.assertIn("\n---- generated_compute_exchange_graph_runs_end_to_end runner output "
                      "[run 3 of 3] (", run.out)
        self.assertNotIn("suspect card", run.out)
        case, = run.merged().iter("testcase")
        self.assertEqual([c.tag for c in case],
                         ["failure", "system-out", "rerunFailure", "rerunFailure"])
        excluded = [next(a for a in call if a.startswith("--exclude="))
                    for call in self.cluster.calls("sbatch")[1:]]
        self.assertEqual(excluded, ["--exclude=bad01", "--exclude=bad01,bad02",
                                    "--exclude=bad01,bad02,bad03"])

    def test_a_cancelled_task_is_not_run_again(self):
        results = self.cluster.path / "results"
        process = self.cluster.start("--suite", self.suite, "--include-ignored",
                                     "--retry-elsewhere", "2", results=results,
                                     env={"FAKE_SLURM_SBATCH": "hold"})
        deadline = time.monotonic() + 30
        while "submitted job" not in Path(f"{results}.out").read_text():
            self.assertLess(time.monotonic(), deadline, "the job was not submitted")
            time.sleep(0.05)
        subprocess.run([str(self.cluster.bin / "scancel"), "1000"], check=True,
                       env=self.cluster.environment())
        run = self.cluster.finish(process, results)
        self.assertEqual(run.status, 101, run.describe())
        self.assertEqual(len(self.cluster.calls("sbatch")), 1)
        self.assertIn("\n        not run again: task 0 was cancelled\n", run.out)

    def test_without_the_option_nothing_runs_again(self):
        run = self.submit("generated_compute", nodes="bad01,good01", bad="bad01")
        self.assertEqual(run.status, 101, run.describe())
        self.assertEqual(len(self.cluster.calls("sbatch")), 1)
        self.assertNotIn("retried", run.out)
        self.assertIsNone(re.search(r"flaky|suspect", run.out))


if __name__ == "__main__":
    unittest.main()
