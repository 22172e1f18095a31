#!/usr/bin/env python3
"""slurm/submit against a real Slurm: a cluster on this machine with a node of two stand-in M730
cards (partition "cards") and two nodes of one card each (partition "lab") runs the suite's
three tests, whose runners hold their card for about a second.

Checked, on the node with two cards: each selected test ran exactly once; no card ever ran two
tests at once; both cards were used; the summary and the merged JUnit document are right; the
options reach sbatch; a failing runner makes the command exit non-zero naming the test and
showing the runner's last lines; a cancelled task, and the tasks of a node that failed, are
reported as not run; ^C cancels the job and leaves nothing running, and --replace reuses its
folder; the progress line updates in place on a terminal and is plain lines elsewhere.

On the two nodes of one card each: the same sharing of cards, with a % in the results path;
a node whose card fails every test, where --retry-elsewhere makes each such test pass on the
other node, flaky; any name the suite can list; and a controller that stops answering.

Needs root and Debian's slurm-wlm and munge; without them the test is skipped (exit status
77), unless KYN_REQUIRE_SLURM=1 makes that a failure. Every wait is bounded, and the cluster
stops, with every process it started, however the test ends.
"""

import argparse
import json
import os
import pty
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

# No bytecode next to the sources: the tests run from the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster as slurm_cluster  # noqa: E402

SKIPPED = 77
# The suite's tests, in the order of its own listing (main reads it): compute, host, remote.
SUITE_TESTS = []
# The runners the suite's tests start, as the card probe records them.
RUNNERS = ["kyn-hardware-e2e", "kyn-host-e2e", "kyn-host-e2e/remote"]
# The whole test's budget; CTest's own time-out is longer, so the cluster always gets stopped
# by the test itself.
BUDGET_SECONDS = 420
LAB = "lab"
LAB_NODES = ["kynlab1", "kynlab2"]

ARGS = None
CLUSTER = None
TIMINGS = {}


class OutOfTime(KeyboardInterrupt):
    """Raised when the budget runs out; a KeyboardInterrupt, so that unittest lets it through
    to the code that stops the cluster."""


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out after {seconds}s waiting for {what}")


def squeue_states(job):
    run = CLUSTER.run(["squeue", "-h", "-r", "-t", "all", "-j", job, "-o", "%K %T"],
                      check=False)
    return dict(line.split() for line in run.stdout.splitlines() if line.strip())


class Submission:
    """One run of the submit command, in the background, with its output going to files (or
    its standard output to a terminal)."""

    def __init__(self, suite, args, env=None, terminal=False, results="results"):
        self.dir = tempfile.mkdtemp(prefix="submission-", dir=CLUSTER.scratch)
        self.results = os.path.join(self.dir, results)
        clean = {k: v for k, v in os.environ.items()
                 if not k.startswith(("KYN_", "TEST_SHARD", "TEST_TOTAL_SHARDS",
                                      "CTEST_RESOURCE_GROUP"))}
        clean.update(env or {})
        self.err_path = os.path.join(self.dir, "stderr")
        argv = [sys.executable, ARGS.submit, "--suite", suite, "--results", self.results,
                "--poll", "0.3", *args]
        self.started = time.monotonic()
        self.terminal_output = bytearray()
        with open(self.err_path, "wb") as err:
            if terminal:
                master, slave = pty.openpty()
                self.process = subprocess.Popen(argv, env=CLUSTER.client_env(clean),
                                                stdin=subprocess.DEVNULL, stdout=slave,
                                                stderr=err, start_new_session=True)
                os.close(slave)
                self.reader = threading.Thread(target=self._read_terminal, args=(master,),
                                               daemon=True)
                self.reader.start()
                self.out_path = None
            else:
                self.out_path = os.path.join(self.dir, "stdout")
                with open(self.out_path, "wb") as out:
                    self.process = subprocess.Popen(argv, env=CLUSTER.client_env(clean),
                                                    stdin=subprocess.DEVNULL, stdout=out,
                                                    stderr=err, start_new_session=True)

    def _read_terminal(self, master):
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.terminal_output += chunk
        os.close(master)

    def job(self):
        """The job id, once the command has submitted it."""
        def submitted():
            try:
                with open(os.path.join(self.results, "plan.json")) as f:
                    return (json.load(f).get("jobs") or [None])[0]
            except (OSError, ValueError):
                return None
        return wait_for(submitted, 30, "the job to be submitted")

    def wait(self, seconds=120):
        try:
            self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=10)
            raise AssertionError(f"submit still ran after {seconds}s:\n{self.describe()}")
        self.seconds = time.monotonic() - self.started
        if self.out_path is None:
            self.reader.join(timeout=10)
        return self.process.returncode

    @property
    def out(self):
        if self.out_path is None:
            return self.terminal_output.decode(errors="replace")
        with open(self.out_path, errors="replace") as f:
            return f.read()

    @property
    def err(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def describe(self):
        return (f"exit status {self.process.returncode}\n--- stdout\n{self.out}--- stderr\n"
                f"{self.err}\n{CLUSTER.logs()}")

    def result_file(self, name):
        with open(os.path.join(self.results, name), errors="replace") as f:
            return f.read()

    def plan(self):
        return json.loads(self.result_file("plan.json"))

    def task_tests(self):
        """The names of each task's tests, as the plan gives them."""
        plan = self.plan()
        return [[plan["listed"][place] for place in task["tests"]] for task in plan["tasks"]]


def junit_cases(path):
    root = ET.parse(path).getroot()
    suite = root.find("testsuite")
    return suite.attrib, [(c.get("name"), c) for c in suite.iter("testcase")]


class SubmitOnSlurm(unittest.TestCase):
    maxDiff = None

    def tearDown(self):
        # Whatever a case did, no suite, runner or step may be left running after it.
        try:
            wait_for(lambda: not CLUSTER.job_processes(), 20, "the jobs' processes to end")
        except AssertionError:
            self.fail(f"processes left running: {CLUSTER.job_processes()}")

    def test_1_three_tests_share_two_cards_each_test_once(self):
        probe = os.path.join(CLUSTER.scratch, "probe")
        os.mkdir(probe)
        run = Submission(ARGS.probe_suite,
                         ["--include-ignored", "--partition", slurm_cluster.PARTITION,
                          "--time", "5", "--account", "lab", "--job-name", "kyn-cards",
                          "--sbatch-arg=--comment=three on two"],
                         env={"KYN_CARD_PROBE_DIR": probe, "KYN_CARD_PROBE_MS": "1000"})
        status = run.wait()
        TIMINGS["submit to summary, three tests on two cards"] = run.seconds
        self.assertEqual(status, 0, run.describe())
        job = run.job()

        # The runners' own records: each test once, one run per card at a time, both cards.
        with open(os.path.join(probe, "log")) as f:
            records = [line.split() for line in f.read().splitlines()]
        self.assertEqual([r for r in records if r[0] == "overlap"], [], "a card ran two tests")
        starts = sorted(r[3] for r in records if r[0] == "start")
        self.assertEqual(starts, sorted(RUNNERS), records)
        self.assertEqual(sorted(r[3] for r in records if r[0] == "stop"), starts, records)
        self.assertEqual({r[1] for r in records}, {"0", "1"}, records)
        for card in ("0", "1"):
            held = sorted((int(r[2]), r[0]) for r in records if r[1] == card)
            kinds = [kind for _, kind in held]
            self.assertEqual(kinds, ["start", "stop"] * (len(kinds) // 2),
                             f"card {card} held by two runs at once: {held}")

        # The summary in the suite's words, and the plain progress lines of a log.
        self.assertRegex(run.out, r"\ntest result: ok\. 3 passed; 0 failed; 0 ignored; "
                                  r"0 measured; 0 filtered out; finished in [0-9.]+s\n")
        self.assertNotIn("failures:", run.out)
        self.assertNotIn("\r", run.out)
        self.assertRegex(run.out, rf"(?m)^job {job}: 3 tests: \d+ pending, \d+ running, "
                                  r"\d+ passed, \d+ failed, \d+s elapsed$")
        self.assertIn(f"job {job}: 3 tests: 0 pending, 0 running, 3 passed, 0 failed", run.out)

        # The per-test reports and the merged one.
        plan = run.plan()
        self.assertEqual(run.task_tests(), [[n] for n in SUITE_TESTS])
        for task, tests in zip(plan["tasks"], run.task_tests()):
            _, cases = junit_cases(os.path.join(run.results, task["stem"] + ".xml"))
            self.assertEqual([name for name, _ in cases], tests)
            self.assertEqual(json.loads(run.result_file(task["stem"] + ".exit"))["status"], 0)
        attributes, cases = junit_cases(os.path.join(run.results, "junit.xml"))
        self.assertEqual((attributes["tests"], attributes["failures"], attributes["skipped"]),
                         ("3", "0", "0"))
        self.assertEqual([name for name, _ in cases], SUITE_TESTS)
        for name, case in cases:
            self.assertEqual(case.get("classname"), "integration", name)
            self.assertIsNone(case.find("failure"), name)
            self.assertGreaterEqual(float(case.get("time")), 0.9, name)

        # The job went out as asked.
        shown = CLUSTER.run(["scontrol", "show", "job", f"{job}_0"]).stdout
        for expected in (f"Partition={slurm_cluster.PARTITION}", "TimeLimit=00:05:00",
                         "Account=lab", "JobName=kyn-cards", "Comment=three on two",
                         "gpu:m730:1"):
            self.assertIn(expected, shown)

    def test_2_shards_split_the_list_as_the_suite_does_one_test_at_a_time_per_card(self):
        probe = os.path.join(CLUSTER.scratch, "shard-probe")
        os.mkdir(probe)
        run = Submission(ARGS.probe_suite, ["--include-ignored", "--shards", "2"],
                         env={"KYN_CARD_PROBE_DIR": probe, "KYN_CARD_PROBE_MS": "500"})
        self.assertEqual(run.wait(), 0, run.describe())
        self.assertEqual(run.task_tests(), [[SUITE_TESTS[0], SUITE_TESTS[2]], [SUITE_TESTS[1]]])
        self.assertRegex(run.out, r"\ntest result: ok\. 3 passed; 0 failed; 0 ignored; "
                                  r"0 measured; 0 filtered out; finished in [0-9.]+s\n")
        _, cases = junit_cases(os.path.join(run.results, "shard-0.xml"))
        self.assertEqual(sorted(name for name, _ in cases), [SUITE_TESTS[0], SUITE_TESTS[2]])
        _, cases = junit_cases(os.path.join(run.results, "junit.xml"))
        self.assertEqual([name for name, _ in cases], SUITE_TESTS)
        with open(os.path.join(probe, "log")) as f:
            records = [line.split() for line in f.read().splitlines()]
        self.assertEqual([r for r in records if r[0] == "overlap"], [], "a card ran two tests")
        self.assertEqual(sorted(r[3] for r in records if r[0] == "start"),
                         sorted(RUNNERS), records)

    def test_3_failing_runner_and_cancelled_task_fail_the_run_by_name(self):
        run = Submission(ARGS.suite, ["--include-ignored"], env={
            "KYN_SIM_COMPUTE_EXCHANGE": "sleep:500,exit:1",
            "KYN_SIM_HOST_EXCHANGE": "sleep:120000",
            "KYN_SIM_REMOTE_D2H": "sleep:500",
        })
        job = run.job()
        host_err = os.path.join(run.results, f"1-{SUITE_TESTS[1]}.err")

        def host_runner_started():
            try:
                with open(host_err) as f:
                    return "card" in f.read()
            except OSError:
                return False
        wait_for(host_runner_started, 60, "the host exchange test's runner to start")
        CLUSTER.run(["scancel", f"{job}_1"])
        status = run.wait()
        self.assertEqual(status, 101, run.describe())

        out = run.out
        self.assertRegex(out, r"\ntest result: FAILED\. 1 passed; 2 failed; 0 ignored; "
                              r"0 measured; 0 filtered out; finished in [0-9.]+s\n")
        failures = out[out.rindex("\nfailures:\n"):out.index("\ntest result:")]
        card = json.loads(run.result_file(f"0-{SUITE_TESTS[0]}.exit"))["card"]
        self.assertIn(card, ("0", "1"))
        self.assertEqual(
            failures.strip().splitlines(),
            ["failures:",
             f"    {SUITE_TESTS[0]} (on {slurm_cluster.NODE}, card {card})",
             f"        report: {run.results}/0-{SUITE_TESTS[0]}.xml",
             f"        output: {run.results}/0-{SUITE_TESTS[0]}.err",
             f"    {SUITE_TESTS[1]} (not run: task 1 CANCELLED)",
             f"        Slurm's output: {run.results}/slurm-{job}_1.out"],
            run.describe())
        # The failure's own output, as the suite would show it.
        self.assertIn(f"---- {SUITE_TESTS[0]} stdout ----\nthread '{SUITE_TESTS[0]}' failed at "
                      "tests/hardware_e2e/suite.cpp:9:5:\n"
                      "M730 test runner failed with exit status: 1\n", out)
        self.assertIn(f"---- {SUITE_TESTS[1]} ----\nnot run: task 1 of job {job} ended CANCELLED "
                      "before the test reported\n", out)
        # The runner named its card, and it was a Slurm card.
        self.assertRegex(run.result_file(f"0-{SUITE_TESTS[0]}.err"),
                         rf"(?m)^kyn-hardware-e2e: card {card} \(slurm\)$")

        attributes, cases = junit_cases(os.path.join(run.results, "junit.xml"))
        self.assertEqual((attributes["tests"], attributes["failures"]), ("3", "2"))
        cases = dict(cases)
        self.assertEqual(cases[SUITE_TESTS[0]].find("failure").get("type"), "assert")
        self.assertIn("exit status: 1", cases[SUITE_TESTS[0]].findtext("system-out"))
        self.assertEqual(cases[SUITE_TESTS[1]].find("failure").get("type"), "not run")
        self.assertIn("CANCELLED", cases[SUITE_TESTS[1]].find("failure").get("message"))
        self.assertEqual(cases[SUITE_TESTS[1]].get("classname"), "integration")
        self.assertIsNone(cases[SUITE_TESTS[2]].find("failure"))

    def test_4_interrupt_cancels_the_job_and_the_terminal_line_updates_in_place(self):
        run = Submission(ARGS.suite, ["--include-ignored"], terminal=True, env={
            "KYN_SIM_COMPUTE_EXCHANGE": "sleep:120000",
            "KYN_SIM_HOST_EXCHANGE": "sleep:120000",
            "KYN_SIM_REMOTE_D2H": "sleep:120000",
        })
        job = run.job()
        wait_for(lambda: list(squeue_states(job).values()).count("RUNNING") == 2, 60,
                 "two tasks to run")
        wait_for(lambda: b"2 running" in run.terminal_output, 30, "the progress line")
        # A terminal's ^C reaches the whole foreground process group.
        os.killpg(run.process.pid, signal.SIGINT)
        status = run.wait(90)
        self.assertEqual(status, -signal.SIGINT, run.describe())
        self.assertIn(f"SIGINT received: cancelling job {job}", run.err)
        self.assertEqual({s for s in squeue_states(job).values()}, {"CANCELLED"},
                         run.describe())
        self.assertRegex(run.out, rf"\rjob {job}: 3 tests: 1 pending, 2 running, 0 passed, "
                                  r"0 failed, \d+s elapsed\x1b\[K")
        self.assertNotIn("test result:", run.out)
        self.assertIn("to run again into that folder, add --replace", run.err)
        # The same folder again, once the job has ended.
        again = Submission(ARGS.suite, ["--include-ignored", "--results", run.results,
                                        "--replace"])
        self.assertEqual(again.wait(), 0, again.describe())
        self.assertNotIn(f"slurm-{job}_0.out", os.listdir(run.results))

    def test_5_tasks_of_a_failed_node_are_reported_not_run(self):
        run = Submission(ARGS.suite, ["--include-ignored", "host", "remote"], env={
            "KYN_SIM_HOST_EXCHANGE": "sleep:120000",
            "KYN_SIM_REMOTE_D2H": "sleep:120000",
        })
        job = run.job()
        wait_for(lambda: list(squeue_states(job).values()).count("RUNNING") == 2, 60,
                 "both tasks to run")
        try:
            CLUSTER.run(["scontrol", "update", f"nodename={slurm_cluster.NODE}", "state=down",
                         "reason=kyn test"])
            status = run.wait()
        finally:
            CLUSTER.run(["scontrol", "update", f"nodename={slurm_cluster.NODE}",
                         "state=resume"], check=False)
        self.assertEqual(status, 101, run.describe())
        self.assertRegex(run.out, r"\ntest result: FAILED\. 0 passed; 2 failed; 0 ignored; "
                                  r"0 measured; 1 filtered out; finished in [0-9.]+s\n")
        self.assertIn(f"    {SUITE_TESTS[1]} (not run: task 0 NODE_FAIL)\n", run.out)
        self.assertIn(f"    {SUITE_TESTS[2]} (not run: task 1 NODE_FAIL)\n", run.out)


    def test_6_nothing_to_run_and_refusals_submit_no_job(self):
        # The suite's tests are ignored unless asked for: nothing to submit, and that passes.
        run = Submission(ARGS.suite, [])
        self.assertEqual(run.wait(), 0, run.describe())
        self.assertIn("every selected test is ignored", run.err)
        self.assertRegex(run.out, r"test result: ok\. 0 passed; 0 failed; 3 ignored; "
                                  r"0 measured; 0 filtered out; finished in 0\.00s\n")
        attributes, cases = junit_cases(os.path.join(run.results, "junit.xml"))
        self.assertEqual((attributes["tests"], attributes["skipped"], cases), ("3", "3", []))
        self.assertEqual(run.plan()["jobs"], [])

        cases = [
            # A results folder that holds an earlier submission's results.
            (["--include-ignored", "--results", run.results],
             "holds the results of an earlier submission: add --replace"),
            # A GRES the cluster does not have: sbatch refuses, and says why.
            (["--include-ignored", "--gres", "gpu:k80"], "sbatch failed"),
            # A filter that selects nothing still passes through the suite's own listing.
            (["--include-ignored", "--exact", "generated"], None),
        ]
        for args, message in cases:
            refused = Submission(ARGS.suite, args)
            status = refused.wait(60)
            if message is None:
                self.assertEqual(status, 0, refused.describe())
                self.assertIn("0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out",
                              refused.out)
            else:
                self.assertEqual(status, 2, refused.describe())
                self.assertIn(message, refused.err)
                # Nothing was submitted, so nothing is left: the same command can run again.
                self.assertFalse(os.path.exists(refused.results))
        self.assertEqual(CLUSTER.run(["squeue", "-h", "-t", "pending,running"]).stdout, "")

    def test_7_two_nodes_with_a_card_each_and_a_percent_in_the_results_path(self):
        probe = os.path.join(CLUSTER.scratch, "lab-probe")
        os.mkdir(probe)
        run = Submission(node_suite(ARGS.probe_suite), ["--include-ignored", "--partition", LAB],
                         env={"KYN_CARD_PROBE_DIR": probe, "KYN_CARD_PROBE_MS": "1000"},
                         results="run %j at 100%")
        status = run.wait()
        TIMINGS["submit to summary, three tests on two nodes"] = run.seconds
        self.assertEqual(status, 0, run.describe())
        job = run.job()
        # Each node's card ran tests one at a time, both nodes ran some, each test ran once.
        starts = []
        for node in LAB_NODES:
            with open(os.path.join(probe, node, "log")) as f:
                records = [line.split() for line in f.read().splitlines()]
            self.assertEqual([r for r in records if r[0] == "overlap"], [],
                             f"a card of {node} ran two tests")
            kinds = [r[0] for r in sorted(records, key=lambda r: int(r[2]))]
            self.assertEqual(kinds, ["start", "stop"] * (len(kinds) // 2), records)
            self.assertTrue(records, f"{node} ran no test")
            starts += [r[3] for r in records if r[0] == "start"]
        self.assertEqual(sorted(starts), sorted(RUNNERS))
        self.assertRegex(run.out, r"\ntest result: ok\. 3 passed; 0 failed;")
        self.assertEqual({json.loads(run.result_file(t["stem"] + ".exit"))["node"]
                          for t in run.plan()["tasks"]}, set(LAB_NODES))
        # Slurm named each task's own output file, in the folder with the % in its name.
        self.assertEqual(sorted(n for n in os.listdir(run.results) if n.startswith("slurm-")),
                         [f"slurm-{job}_{i}.out" for i in range(3)])

    def test_8_a_bad_card_fails_tests_that_then_pass_on_the_other_node(self):
        bad, good = LAB_NODES
        run = Submission(node_suite(ARGS.suite),
                         ["--include-ignored", "--partition", LAB, "--retry-elsewhere", "1"],
                         env={"KYN_BAD_NODES": bad, "KYN_SIM_COMPUTE_EXCHANGE": "sleep:1000",
                              "KYN_SIM_HOST_EXCHANGE": "sleep:1000",
                              "KYN_SIM_REMOTE_D2H": "sleep:1000"})
        status = run.wait()
        TIMINGS["three tests on two nodes, one of them bad, with retries"] = run.seconds
        self.assertEqual(status, 0, run.describe())
        plan = run.plan()
        first_nodes = {plan["listed"][t["tests"][0]]:
                       json.loads(run.result_file(t["stem"] + ".exit"))["node"]
                       for t in plan["tasks"] if t["attempt"] == 0}
        flaky = sorted(name for name, node in first_nodes.items() if node == bad)
        self.assertTrue(flaky, f"no test ran on {bad} first: {first_nodes}")
        for name in flaky:
            self.assertIn(f"\n    {name}: failed on {bad}, card 0; passed on {good}, card 0\n",
                          run.out)
        self.assertTrue(run.out.endswith(
            f"\n\nsuspect card on {bad}, card 0: {len(flaky)} test"
            f"{'s' if len(flaky) > 1 else ''} failed there and passed elsewhere\n"), run.out)
        self.assertRegex(run.out, r"\ntest result: ok\. 3 passed; 0 failed;")
        # Each test ran again, once, in a job that may not use the bad node (a job for the
        # tests that failed at about the same time).
        retries = [t for t in plan["tasks"] if t["attempt"] == 1]
        self.assertEqual(sorted(plan["listed"][t["tests"][0]] for t in retries), flaky)
        for job in {t["job"] for t in retries}:
            shown = CLUSTER.run(["scontrol", "show", "job", job]).stdout
            self.assertIn(f"ExcNodeList={bad}", shown)
        _, cases = junit_cases(os.path.join(run.results, "junit.xml"))
        for name, case in cases:
            self.assertIsNone(case.find("failure"), name)
            self.assertEqual(len(case.findall("flakyFailure")), int(name in flaky), name)

    def test_9_any_name_the_suite_lists_runs_and_is_reported_under_it(self):
        run = Submission(ARGS.odd_names_suite, ["--partition", LAB])
        status = run.wait()
        self.assertEqual(status, 101, run.describe())
        own = subprocess.run([ARGS.odd_names_suite, "-Z", "unstable-options", "--format",
                              "junit"], env=dict(os.environ, KYN_EXPERIMENTAL_BUILD="1"),
                             capture_output=True, timeout=60).stdout
        expected = {(c.get("classname"), c.get("name"), c.find("failure") is None)
                    for c in ET.fromstring(own).iter("testcase")}
        merged = os.path.join(run.results, "junit.xml")
        subprocess.run(["xmllint", "--noout", merged], check=True)
        _, cases = junit_cases(merged)
        self.assertEqual({(c.get("classname"), name, c.find("failure") is None)
                          for name, c in cases}, expected)
        self.assertEqual(len(cases), len(expected))
        self.assertRegex(run.out, rf"\ntest result: FAILED\. {len(expected) - 1} passed; "
                                  r"1 failed;")

    def test_10_a_controller_that_stops_answering_is_given_up_on(self):
        run = Submission(ARGS.suite, ["--include-ignored", "--partition", LAB,
                                      "--slurm-timeout", "6"],
                         env={"KYN_SIM_COMPUTE_EXCHANGE": "sleep:120000",
                              "KYN_SIM_HOST_EXCHANGE": "sleep:120000",
                              "KYN_SIM_REMOTE_D2H": "sleep:120000"})
        job = run.job()
        wait_for(lambda: list(squeue_states(job).values()).count("RUNNING") == 2, 60,
                 "two tasks to run")
        controller = CLUSTER.daemons["slurmctld"]
        controller.send_signal(signal.SIGSTOP)
        try:
            status = run.wait(60)
        finally:
            controller.send_signal(signal.SIGCONT)
            wait_for(lambda: CLUSTER.run(["scontrol", "ping"], check=False).returncode == 0,
                     30, "the controller to answer again")
            CLUSTER.run(["scancel", job])
        self.assertEqual(status, 2, run.describe())
        warning, error = run.err.splitlines()
        self.assertRegex(warning, r"^submit: Slurm has not answered for \ds \(squeue did not "
                                  r"answer within 3s\); still waiting, and giving up after 6s")
        self.assertRegex(error, rf"^submit: Slurm has not answered for \ds .* job {job} may "
                                rf"still run: cancel it with scancel {job} once Slurm answers")
        self.assertLess(run.seconds, 30)


def node_suite(suite):
    """The suite as each lab node runs it: the card probes record under their node's name,
    and on the nodes named in KYN_BAD_NODES every runner fails after its steps, as with a bad
    card."""
    wrapper = os.path.join(CLUSTER.scratch, f"node-{os.path.basename(suite)}")
    with open(wrapper, "w") as f:
        f.write(f"""#!/bin/sh
if [ -n "$KYN_CARD_PROBE_DIR" ]; then
  KYN_CARD_PROBE_DIR="$KYN_CARD_PROBE_DIR/${{SLURMD_NODENAME:-login}}"
  mkdir -p "$KYN_CARD_PROBE_DIR" && export KYN_CARD_PROBE_DIR
fi
case " $KYN_BAD_NODES " in
  *" $SLURMD_NODENAME "*)
    export KYN_SIM_COMPUTE_EXCHANGE="$KYN_SIM_COMPUTE_EXCHANGE,eprint:card lost,exit:1"
    export KYN_SIM_HOST_EXCHANGE="$KYN_SIM_HOST_EXCHANGE,exit:1"
    export KYN_SIM_REMOTE_D2H="$KYN_SIM_REMOTE_D2H,exit:1" ;;
esac
exec '{os.path.abspath(suite)}' "$@"
""")
    os.chmod(wrapper, 0o755)
    return wrapper


def prerequisites_missing():
    if os.geteuid() != 0:
        return "the test brings up a Slurm cluster, which needs root"
    missing = slurm_cluster.missing_programs()
    if missing:
        return ("Slurm or munge is not installed (no " + ", ".join(missing) +
                "; apt-get install slurm-wlm munge)")
    try:
        import pwd
        pwd.getpwnam("munge")
    except KeyError:
        return "there is no munge user for munged to run as"
    if (os.cpu_count() or 1) < 2:
        return "two cards in use at once need two CPUs, and this machine has one"
    return None


def listed_tests(suite):
    """The names of the suite's tests, as its listing gives them."""
    listing = subprocess.run([suite, "--list", "-q"], capture_output=True, text=True, check=True)
    return [line[:-len(": test")] for line in listing.stdout.splitlines()
            if line.endswith(": test")]


def main():
    global ARGS, CLUSTER
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--submit", required=True, help="the submit command")
    parser.add_argument("--suite", required=True, help="the suite, built with stand-ins")
    parser.add_argument("--probe-suite", required=True,
                        help="the suite built with card probes as its runners")
    parser.add_argument("--odd-names-suite", required=True,
                        help="a suite whose test names hold what XML and terminals cannot")
    parser.add_argument("unittest_args", nargs="*")
    ARGS = parser.parse_args()
    SUITE_TESTS.extend(listed_tests(ARGS.suite))

    reason = prerequisites_missing()
    if reason:
        if os.environ.get("KYN_REQUIRE_SLURM") == "1":
            print(f"FAILED: KYN_REQUIRE_SLURM=1, but {reason}", file=sys.stderr)
            return 1
        print(f"skipped: {reason} (set KYN_REQUIRE_SLURM=1 to make this a failure)")
        return SKIPPED

    def out_of_time(*_):
        raise OutOfTime(f"the test ran out of its {BUDGET_SECONDS}s")

    def stopped(number, _frame):
        raise KeyboardInterrupt(f"stopped by signal {number}")
    signal.signal(signal.SIGALRM, out_of_time)
    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGHUP, stopped)
    signal.alarm(BUDGET_SECONDS)

    CLUSTER = slurm_cluster.Cluster(
        nodes={slurm_cluster.NODE: 2, **{node: 1 for node in LAB_NODES}},
        partitions={slurm_cluster.PARTITION: [slurm_cluster.NODE], LAB: LAB_NODES})
    result = None
    try:
        with CLUSTER:
            TIMINGS["cluster bring-up"] = CLUSTER.bring_up_seconds
            tests = unittest.defaultTestLoader.loadTestsFromTestCase(SubmitOnSlurm)
            if ARGS.unittest_args:
                tests = unittest.TestSuite(t for t in tests
                                           if any(a in t.id() for a in ARGS.unittest_args))
            result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(tests)
    finally:
        signal.alarm(0)
        for what, seconds in TIMINGS.items():
            print(f"timing: {what}: {seconds:.2f}s")
        if CLUSTER.leftovers:
            print("left running after the orderly stop, and ended:\n  " +
                  "\n  ".join(CLUSTER.leftovers))
    if CLUSTER.leftovers:
        return 1
    return 0 if result is not None and result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
