#!/usr/bin/env python3
"""Test names: how the suite writes them in JUnit, on a terminal, in file names, and how they
come out of the listing; then any name through the whole command."""

import subprocess
import unittest
import xml.etree.ElementTree as ET

import unit
from kyn_submit.listing import parse_listing
from kyn_submit.names import file_stem, junit_text, printable, reported_as, xml_attribute


class JunitNames(unittest.TestCase):
    def test_the_suites_writer_is_repeated_character_for_character(self):
        cases = [
            # name, the attribute's text between its quotation marks
            ("plain", "plain"),
            ('q" a& l< g>', "q&quot; a&amp; l&lt; g&gt;"),
            ("tab\tlf\ncr\r", "tab&#9;lf&#10;cr&#13;"),
            ("nul\x00 soh\x01 esc\x1b us\x1f", "nul\\u0000 soh\\u0001 esc\\u001b us\\u001f"),
            ("del\x7f c1\x85 nel", "del\x7f c1\x85 nel"),  # XML 1.0 allows them
            ("ls\u2028 ps\u2029", "ls\u2028 ps\u2029"),
            ("\ufffe\uffff\ufdd0", "\\ufffe\\uffff\ufdd0"),  # only the two XML forbids
            # Bytes that are not UTF-8, as escaped surrogates: one U+FFFD per maximal subpart.
            ("a\udcff\udcfe", "a\ufffd\ufffd"),
            ("cut \udce2\udc82 x", "cut \ufffd x"),
            ("surrogate \udced\udca0\udc80", "surrogate \ufffd\ufffd\ufffd"),
            ("overlong \udcc0\udcaf", "overlong \ufffd\ufffd"),
        ]
        for name, attribute in cases:
            with self.subTest(name=name):
                self.assertEqual(xml_attribute(name), attribute)
                # An XML parser reads the attribute back as junit_text says.
                parsed = ET.fromstring(f'<t a="{attribute}"/>'.encode()).get("a")
                self.assertEqual(parsed, junit_text(name))

    def test_against_the_suites_own_report(self):
        # The oracle: each name the suite lists, as its own JUnit report gives it.
        suite = unit.odd_names_suite()
        listing = subprocess.run(
            [str(suite), "-Z", "unstable-options", "--format", "json", "--list"],
            env=dict(unit.clean_environment(), KYN_EXPERIMENTAL_BUILD="1"),
            capture_output=True, check=True).stdout
        names = [test.name for test in parse_listing(listing, str(suite))]
        reported = {(c.get("classname"), c.get("name"))
                    for c in unit.own_junit(suite).iter("testcase")}
        self.assertEqual(len(reported), len(names))
        for name in names:
            with self.subTest(name=printable(name)):
                self.assertEqual(len(reported_as(name) & reported), 1)

    def test_each_kind_of_test_splits_its_name_as_the_suite_does(self):
        cases = [
            ("plain", ("package", "plain")),
            ("a::b::c", ("a::b", "c")),
            ("a:::b", ("a", ":b")),
            ("doc/x.md -  example \t", ("doc/x.md", "example")),
            ("integration test", ("integration", "integration test")),
            ("esc\x1b::x", ("esc\\u001b", "x")),
        ]
        for name, pair in cases:
            with self.subTest(name=name):
                self.assertIn(pair, reported_as(name))


class ShownNames(unittest.TestCase):
    def test_one_terminal_line_whatever_the_name(self):
        cases = [
            ("plain é", "plain é"),
            ("t\tn\nr\r", "t\\tn\\nr\\r"),
            ("nul\x00 esc\x1b del\x7f", "nul\\x00 esc\\x1b del\\x7f"),
            ("nel\x85 ls\u2028 ps\u2029", "nel\\u0085 ls\\u2028 ps\\u2029"),
            ("byte\udcff", "byte\\xff"),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(printable(name), expected)
                # Printable, and encodable as the terminal's UTF-8.
                printable(name).encode("utf-8")


class FileStems(unittest.TestCase):
    def test_safe_characters_only_and_bounded(self):
        cases = [
            (0, "generated_host_exchange", "0-generated_host_exchange"),
            (7, "a b/c::d\x00\udcff é", "7-a_b_c__d____"),
            (12, "x" * 200, "12-" + "x" * 80),
            (3, "../..", "3-.._.."),
        ]
        for number, name, stem in cases:
            with self.subTest(name=name):
                self.assertEqual(file_stem(number, name), stem)


class Listing(unittest.TestCase):
    def test_only_a_line_feed_ends_an_event(self):
        events = [
            b'{ "type": "suite", "event": "discovery" }',
            b'{ "type": "test", "name": "line\xe2\x80\xa8sep", "ignore": false }',
            b'{ "type": "test", "name": "next\xc2\x85line\\u000b\\u000c", "ignore": true }',
            b'{ "type": "benchmark", "name": "para\xe2\x80\xa9sep\\u0000", "ignore": false }',
            b'{ "type": "test", "name": "raw \xff byte", "ignore": false }',
            b'{ "type": "suite", "event": "completed" }',
        ]
        tests = parse_listing(b"\n".join(events) + b"\n", "suite")
        self.assertEqual([(t.name, t.ignored) for t in tests],
                         [("line\u2028sep", False), ("next\x85line\x0b\x0c", True),
                          ("para\u2029sep\x00", False), ("raw \udcff byte", False)])


class AnyNameThroughTheCommand(unittest.TestCase):
    """Every test the suite lists runs, is reported under its own name, and the merged document
    is XML that names each test as the suite's own report does."""

    def check_run(self, run, suite, own_args=()):
        """The run's verdicts and names are those of the suite's own run."""
        subprocess.run(["xmllint", "--noout", str(run.results / "junit.xml")], check=True)
        merged = [(c.get("classname"), c.get("name"), c.find("failure") is None)
                  for c in run.merged().iter("testcase")]
        own = {(c.get("classname"), c.get("name"), c.find("failure") is None)
               for c in unit.own_junit(suite, *own_args).iter("testcase")}
        self.assertEqual(set(merged), own)
        self.assertEqual(len(merged), len(own))
        passed = sum(1 for *_, ok in merged if ok)
        self.assertRegex(run.out, rf"\ntest result: FAILED\. {passed} passed; "
                                  rf"{len(merged) - passed} failed;", run.describe())
        return merged

    def test_the_odd_names_suite(self):
        suite = unit.odd_names_suite()
        for mode in ([], ["--shards", "3"]):
            with self.subTest(mode=mode):
                cluster = unit.FakeCluster(self)
                run = cluster.submit("--suite", str(suite), *mode)
                self.assertEqual(run.status, 101, run.describe())
                self.assertEqual(len(self.check_run(run, suite)), 13)
                # The one failure by design, named on one line.
                self.assertIn("\n    fails \\x1b loudly (on fake01, card 0)\n", run.out)

    def test_the_fixture(self):
        # Control characters, markup, raw output and a benchmark, with the fixture's own
        # verdicts.
        suite = unit.fixture_suite()
        selection = ["--include-ignored", "--", "psi", "xi_raw", "eta", "omicron", "alpha"]
        run = unit.FakeCluster(self).submit("--suite", str(suite), *selection)
        self.assertEqual(run.status, 101, run.describe())
        merged = self.check_run(run, suite, own_args=selection)
        self.assertIn(("package", 'psi "q" \\ <&>\t é\\u001b\x7f', True), merged)


if __name__ == "__main__":
    unittest.main()
