#!/usr/bin/env python3
"""Reading a task's report and merging reports: test cases found where their bytes lie, copied
unchanged into a document that real parsers accept, in bounded memory however big the report."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

import unit
from kyn_submit.merge import write_merged_junit
from kyn_submit.outcomes import Outcome, verdicts
from kyn_submit.reports import TAIL_CHARACTERS, file_tail, last_lines, scan_report
from kyn_submit.task import Plan, Task

HEADER = (b'<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" '
          b'package="test" id="0" errors="0" failures="1" tests="2" skipped="0" >')
FOOTER = b"<system-out/><system-err/></testsuite></testsuites>\n"


class Scratch(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="kyn-reports-")
        self.addCleanup(scratch.cleanup)
        self.dir = Path(scratch.name)

    def write(self, name, data):
        path = self.dir / name
        path.write_bytes(data)
        return path


class ScanningAReport(Scratch):
    def check_spans(self, path):
        """Each case's bytes are a whole element with the case's attributes, and the
        document's parse agrees with the scan."""
        data = path.read_bytes()
        cases = scan_report(path)
        parsed = list(ET.fromstring(data).iter("testcase"))
        self.assertEqual(len(cases), len(parsed))
        for case, element in zip(cases, parsed):
            alone = ET.fromstring(data[case.element.start:case.element.end])
            self.assertEqual((alone.tag, alone.attrib), ("testcase", element.attrib))
            self.assertEqual([c.tag for c in alone], [c.tag for c in case.children])
            self.assertEqual(case.failure is None, element.find("failure") is None)
            self.assertEqual(case.output_tail, element.findtext("system-out") or "")
        return cases

    def test_the_suites_own_reports(self):
        # Raw bytes, CDATA split around "]]>" and "<?", controls, names with markup.
        suite = unit.fixture_suite()
        for selection in (["xi_raw_output", 'psi "q"', "alpha_passes", "eta_needle_missing"],
                          ["--show-output", "alpha_passes", "mu_thread_output"]):
            with self.subTest(selection=selection):
                run = subprocess.run(
                    [str(suite), "-Z", "unstable-options", "--format", "junit",
                     "--include-ignored", *selection],
                    env=dict(unit.clean_environment(), KYN_EXPERIMENTAL_BUILD="1"),
                    capture_output=True, timeout=60)
                cases = self.check_spans(self.write("fixture.xml", run.stdout))
                self.assertEqual(len(cases), len(selection) - selection.count("--show-output"))
                self.assertTrue(any(c.output_tail for c in cases))

    def test_other_layouts_of_the_same_document(self):
        # What another writer, or a later suite, may do: white space, comments, closing tags.
        document = textwrap.dedent("""\
            <?xml version="1.0" encoding="UTF-8"?>
            <!-- before -->
            <testsuites>
              <testsuite name="test" tests="3">
                <testcase classname="a" name="empty"></testcase>
                <!-- between -->
                <testcase classname="a" name="spaced" time="1" >
                  <failure message="m &amp; n" type="assert" ></failure >
                  <system-out>one
            two</system-out>
                </testcase >
                <testcase classname="b" name="last"/>
              </testsuite>
            </testsuites>
            """).encode()
        cases = self.check_spans(self.write("layout.xml", document))
        self.assertEqual([c.name for c in cases], ["empty", "spaced", "last"])
        self.assertEqual(cases[1].failure.attributes["message"], "m & n")

    def test_no_whole_report_is_none(self):
        whole = HEADER + b'<testcase classname="a" name="b" time="0"/>' + FOOTER
        for name, data in [("missing", None), ("empty", b""), ("cut", whole[:-20]),
                           ("garbage", b"thread 'main' failed\n")]:
            with self.subTest(name):
                path = self.dir / name
                if data is not None:
                    path.write_bytes(data)
                self.assertIsNone(scan_report(path))

    def test_the_output_kept_is_the_end_and_bounded(self):
        lines = [f"line {i:06d}" for i in range(100000)]
        body = "]]>&#xA;<![CDATA[".join(lines)
        data = (HEADER + b'<testcase classname="a" name="b" time="0"><failure type="assert"/>'
                b"<system-out><![CDATA[" + body.encode() + b"]]>&#xA;<![CDATA[]]></system-out>"
                b"</testcase>" + FOOTER)
        case, = scan_report(self.write("long.xml", data))
        self.assertTrue(case.output_cut)
        self.assertLessEqual(len(case.output_tail), TAIL_CHARACTERS)
        self.assertTrue(("\n".join(lines) + "\n").endswith(case.output_tail))
        shown, cut = last_lines(case.output_tail, case.output_cut)
        self.assertEqual((shown, cut), (lines[-20:], True))


class Tails(Scratch):
    def test_last_lines(self):
        cases = [
            # text, cut before, (lines, anything before them)
            ("", False, ([], False)),
            ("a\nb\n", False, (["a", "b"], False)),
            ("a\nb", False, (["a", "b"], False)),
            ("part of a line\nb\nc\n", True, (["b", "c"], True)),
            ("".join(f"{i}\n" for i in range(25)), False,
             ([str(i) for i in range(5, 25)], True)),
        ]
        for text, cut, expected in cases:
            with self.subTest(text=text[:20]):
                self.assertEqual(last_lines(text, cut), expected)

    def test_a_files_tail_reads_only_its_end(self):
        path = self.write("err", b"".join(b"%07d " % i + b"y" * 92 + b"\n"
                                          for i in range(200000)))
        lines, cut = file_tail(path)
        self.assertEqual(len(lines), 20)
        self.assertTrue(cut)
        self.assertTrue(lines[-1].startswith("0199999 "))
        self.assertEqual(file_tail(self.dir / "none"), ([], False))
        self.assertEqual(file_tail(self.write("short", b"one\ntwo")), (["one", "two"], False))


class Merging(Scratch):
    def test_cases_are_copied_unchanged_in_listing_order(self):
        # A shard's report holds its tests in the order they finished; the merged document
        # follows the listing, copies each case's bytes, and names tests without a result as
        # the suite would.
        first = b'<testcase classname="package" name="b \\u001b" time="0.5"/>'
        second = (b'<testcase classname="package" name="a" time="0"><failure type="assert"/>'
                  b"<system-out><![CDATA[x ]]]]><![CDATA[>]]>&#xA;<![CDATA[]]></system-out>"
                  b"</testcase>")
        self.write("shard-0.xml", HEADER + first + second + FOOTER)
        plan = Plan(suite="/s", options=[], filters=[], listed=["a", "b \x1b", "c\x00<"],
                    ignored=[], filtered_out=0, mode="shards",
                    tasks=[Task(0, "shard-0", [0, 1], 0, 2), Task(1, "shard-1", [2], 1, 2)])
        cases = {c.name: c for c in scan_report(self.dir / "shard-0.xml")}
        outcomes = [
            Outcome(0, "a", False, plan.tasks[0], case=cases["a"]),
            Outcome(1, "b \x1b", True, plan.tasks[0], case=cases["b \\u001b"]),
            Outcome(2, "c\x00<", False, plan.tasks[1], reported=False, why="not run: gone"),
        ]
        merged = self.dir / "junit.xml"
        write_merged_junit(merged, plan, verdicts(plan, {0: outcomes[:2], 1: outcomes[2:]}, {}),
                           self.dir)
        data = merged.read_bytes()
        self.assertEqual(
            data,
            b'<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" '
            b'package="test" id="0" errors="0" failures="2" tests="3" skipped="0" >' + second
            + first + b'<testcase classname="package" name="c\\u0000&lt;" time="0"><failure '
            b'type="not run" message="not run: gone"/></testcase>' + FOOTER)
        self.assertFalse((self.dir / "junit.xml.part").exists())
        subprocess.run(["xmllint", "--noout", str(merged)], check=True)
        self.assertEqual(unit.junitparser_cases(merged),
                         [["package", "a", False], ["package", "b \\u001b", True],
                          ["package", "c\\u0000<", False]])

    def test_a_big_report_merges_in_bounded_memory(self):
        # The whole command, against the fake Slurm, with a suite that writes a report whose
        # test printed 128 MB (holding it took almost four times that: 490 MB). Peak
        # memory is that of the largest process of the run, which is the command itself (the
        # suite here is cat).
        report = self.dir / "big.xml"
        line = b"x" * 110 + b"]]>&#xA;<![CDATA["
        block = line * 8192
        with open(report, "wb") as f:
            f.write(HEADER.replace(b'tests="2"', b'tests="1"') +
                    b'<testcase classname="package" name="big_output" time="0"><failure '
                    b'type="assert"/><system-out><![CDATA[')
            for _ in range(128 * 1024 * 1024 // len(block)):
                f.write(block)
            f.write(b"the end]]></system-out></testcase>" + FOOTER)
        suite = self.dir / "suite"
        suite.write_text(textwrap.dedent(f"""\
            #!/bin/sh
            case " $* " in
              *" --list "*) echo '{{ "type": "test", "name": "big_output", "ignore": false }}' ;;
              *) cat '{report}'; exit 101 ;;
            esac
            """))
        suite.chmod(0o755)
        cluster = unit.FakeCluster(self)
        results = cluster.path / "results"
        measure = ("import resource, subprocess, sys\n"
                   "status = subprocess.call(sys.argv[1:], stdout=open(sys.argv[-1] + '.out', "
                   "'wb'))\n"
                   "print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
        run = subprocess.run(
            [sys.executable, "-c", measure, sys.executable, str(unit.SUBMIT), "--suite",
             str(suite), "--poll", "0.05", "--results", str(results)],
            env=cluster.environment(), capture_output=True, text=True, timeout=120)
        status, peak_kb = map(int, run.stdout.split())
        summary = Path(f"{results}.out").read_text()
        self.assertEqual(status, 101, summary + run.stderr)
        self.assertLess(peak_kb, 48 * 1024, f"peak {peak_kb} KB")
        # The summary shows the output's end, and not all of it.
        self.assertIn("\nthe end\n", summary)
        self.assertLess(len(summary), 16384)
        merged = results / "junit.xml"
        self.assertGreater(merged.stat().st_size, report.stat().st_size - 200)
        subprocess.run(["xmllint", "--stream", "--noout", str(merged)], check=True)
        for path in (report, merged, results / "0-big_output.xml"):
            os.unlink(path)


if __name__ == "__main__":
    unittest.main()
