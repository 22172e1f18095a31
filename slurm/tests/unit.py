"""What the submit command's unit tests share: the package on the import path (without bytecode
next to the sources: the tests run from the source tree), the suites they run, and the command
run against the fake Slurm of fake_slurm.py."""

import dataclasses
import json
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

sys.dont_write_bytecode = True
SLURM_DIR = Path(__file__).resolve().parent.parent
if str(SLURM_DIR) not in sys.path:
    sys.path.insert(0, str(SLURM_DIR))

SUBMIT = SLURM_DIR / "submit"
FAKE_SLURM = Path(__file__).resolve().parent / "fake_slurm.py"
FAKE_COMMANDS = ("sbatch", "squeue", "scancel", "srun")
_BUILD = SLURM_DIR.parent / "build"


def suite(variable, built):
    """A suite executable: CTest names it in `variable`; by hand, the default build's."""
    path = Path(os.environ.get(variable) or _BUILD / built)
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"no suite at {path}: build it, or name it in {variable}")
    return path


def odd_names_suite():
    return suite("KYN_ODD_NAMES_SUITE", "slurm/odd_names_suite")


def fixture_suite():
    return suite("KYN_FIXTURE_SUITE", "tests/fixture/harness_fixture")


def stand_in_suite():
    return suite("KYN_STAND_IN_SUITE", "tests/hardware_e2e/hardware_e2e")


def own_junit(suite_path, *args, env=None):
    """The suite's own JUnit report of a run: the oracle for how it writes each test."""
    run = subprocess.run([str(suite_path), "-Z", "unstable-options", "--format", "junit", *args],
                         env=dict(clean_environment(), KYN_EXPERIMENTAL_BUILD="1", **(env or {})),
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return ET.fromstring(run.stdout)


def junitparser_cases(path):
    """[classname, name, passed] of each test case, as python3-junitparser reads the document:
    the parser JUnit consumers use, run by Debian's Python, which has it."""
    script = ("import json, sys, junitparser\n"
              "cases = [[c.classname, c.name, c.is_passed]\n"
              "         for suite in junitparser.JUnitXml.fromfile(sys.argv[1]) for c in suite]\n"
              "print(json.dumps(cases))\n")
    run = subprocess.run(["/usr/bin/python3", "-c", script, str(path)], capture_output=True,
                         text=True, timeout=60, check=True)
    return json.loads(run.stdout)


def clean_environment():
    """The environment without the settings that change how a suite runs or shards."""
    return {k: v for k, v in os.environ.items()
            if not k.startswith(("KYN_", "TEST_SHARD", "TEST_TOTAL_SHARDS", "CTEST_RESOURCE",
                                 "SLURM", "FAKE_SLURM"))}


@dataclasses.dataclass
class Run:
    status: int
    out: str
    err: str
    results: Path

    def describe(self):
        return f"exit status {self.status}\n--- stdout\n{self.out}--- stderr\n{self.err}"

    def merged(self):
        return ET.parse(self.results / "junit.xml").getroot()


class FakeCluster:
    """A scratch folder with the fake Slurm commands first on PATH; removed by the test's
    cleanup."""

    def __init__(self, test):
        self._dir = tempfile.TemporaryDirectory(prefix="kyn-submit-")
        test.addCleanup(self._dir.cleanup)
        self.path = Path(self._dir.name)
        self.bin = self.path / "bin"
        self.bin.mkdir()
        for command in FAKE_COMMANDS:
            (self.bin / command).symlink_to(FAKE_SLURM)
        self.state = self.path / "slurm"
        self.state.mkdir()
        self.runs = 0

    def environment(self, env=None):
        return dict(clean_environment(), PATH=f"{self.bin}:{os.environ.get('PATH', '')}",
                    FAKE_SLURM_DIR=str(self.state), PYTHONDONTWRITEBYTECODE="1", **(env or {}))

    def submit(self, *args, env=None, results=None, timeout=120, cwd=None):
        """Runs the submit command to its end, with a fresh results folder unless given."""
        if results is None:
            self.runs += 1
            results = self.path / f"results-{self.runs}"
        argv = [sys.executable, str(SUBMIT), "--results", str(results), "--poll", "0.05",
                *args]
        run = subprocess.run(argv, env=self.environment(env), stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=timeout, cwd=cwd)
        return Run(run.returncode, run.stdout.decode(errors="replace"),
                   run.stderr.decode(errors="replace"),
                   results if Path(results).is_absolute() else Path(cwd or ".") / results)

    def start(self, *args, results, env=None):
        """Starts the submit command in the background, its output going to files beside the
        results folder; finish() waits for it."""
        argv = [sys.executable, str(SUBMIT), "--results", str(results), "--poll", "0.05",
                *args]
        out = open(f"{results}.out", "wb")
        err = open(f"{results}.err", "wb")
        with out, err:
            return subprocess.Popen(argv, env=self.environment(env), stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err)

    def finish(self, process, results, timeout=60):
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise
        return Run(process.returncode, Path(f"{results}.out").read_text(errors="replace"),
                   Path(f"{results}.err").read_text(errors="replace"), Path(results))

    def calls(self, command):
        """Each call of a fake command so far, as its argument list."""
        log = self.state / "calls.log"
        if not log.exists():
            return []
        return [call[1:] for call in map(json.loads, log.read_text().splitlines())
                if call[0] == command]
