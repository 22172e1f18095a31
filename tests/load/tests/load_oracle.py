#!/usr/bin/python3
"""Reads a report of harness_load (on standard input) back in its format and checks, by
content, that every test's captured output is there exactly once and is exactly its own: every
line of every printing thread, whole, in order per thread, and nothing of another test; a
failing test's output ends with its failure report. Also checks each test's outcome and the
run's counts.

  load_oracle.py FORMAT EXIT_CODE TESTS THREADS LINES LINE_BYTES FAIL_EVERY

FORMAT is pretty, terse, json or junit; EXIT_CODE the suite's exit status; the rest are the
suite's KYN_LOAD_* settings, LINES as given (a number or a comma-separated list). The suite ran
with --show-output. Exit status 0: every check held; 1: findings on standard error.
"""

import json
import re
import sys
import xml.etree.ElementTree as ET

LINE = re.compile(r"(load_\d{4,}) t(\d+) #(\d+) ([a-z]*)\Z")
SOURCE = re.escape("tests/load/load_suite.cpp") + r":\d+:\d+:"
NOTE = "note: set KYN_BACKTRACE=1 to print a stack trace"


class Findings:
    def __init__(self):
        self.messages = []

    def add(self, message):
        if len(self.messages) < 40:
            self.messages.append(message)

    def check(self, holds, message):
        if not holds:
            self.add(message)
        return holds


class Load:
    def __init__(self, tests, threads, lines, line_bytes, fail_every):
        self.names = ["load_%04d" % i for i in range(tests)]
        self.threads = threads
        counts = [int(item) for item in lines.split(",")]
        self.lines = {name: counts[i % len(counts)] for i, name in enumerate(self.names)}
        self.line_bytes = line_bytes
        self.failing = {name for i, name in enumerate(self.names)
                        if fail_every and i % fail_every == fail_every - 1}

    def check_output(self, findings, name, output):
        """The whole captured output of test `name`, as the report reads it back."""
        where = "output of " + name
        if not findings.check(output.endswith("\n"), where + " does not end with a line feed: "
                              + repr(output[-80:])):
            return
        threads = self.threads or 1
        next_sequence = [0] * threads
        others = []
        for line in output[:-1].split("\n"):
            match = LINE.match(line)
            if not match:
                others.append(line)
                continue
            owner, thread, sequence, padding = match.group(1), int(match.group(2)), \
                int(match.group(3)), match.group(4)
            if not findings.check(owner == name, where + " holds a line of " + owner):
                return
            if not findings.check(not others, where + " holds a line that is no test's before "
                                  "its own line: " + repr(others[:1])):
                return
            if not findings.check(thread < threads, where + " names thread " + str(thread)):
                return
            if not findings.check(sequence == next_sequence[thread],
                                  "%s: thread %d line %d where line %d was due" %
                                  (where, thread, sequence, next_sequence[thread])):
                return
            label = "%s t%d #%d " % (name, thread, sequence)
            expected = chr(ord("a") + sequence % 26) * max(0, self.line_bytes - 1 - len(label))
            if not findings.check(padding == expected, "%s: thread %d line %d is cut or changed"
                                  % (where, thread, sequence)):
                return
            next_sequence[thread] += 1
        for thread, count in enumerate(next_sequence):
            findings.check(count == self.lines[name], "%s: thread %d printed %d lines, not %d" %
                           (where, thread, count, self.lines[name]))
        if name in self.failing:
            report = re.compile("thread '%s' failed at %s\n%s fails as asked(\n%s)?\\Z" %
                                (re.escape(name), SOURCE, re.escape(name), re.escape(NOTE)))
            findings.check(report.match("\n".join(others)) is not None,
                           where + " does not end with its failure report: " + repr(others[:4]))
        else:
            findings.check(not others, where + " holds other lines: " + repr(others[:4]))

    def check_counts(self, findings, passed, failed):
        findings.check((passed, failed) == (len(self.names) - len(self.failing),
                                            len(self.failing)),
                       "the run counts %d passed and %d failed" % (passed, failed))


def console_sections(findings, report, title):
    """The output blocks and the listed names of the section `title`: ({name: output}, names)."""
    heading = "\n%s:\n" % title
    first = report.find(heading)
    second = report.find(heading, first + 1)
    if not findings.check(first >= 0 and second > first, "no %s section" % title):
        return {}, []
    block = report[first + len(heading):second]
    outputs = {}
    if block:
        findings.check(block.startswith("\n"), "the %s block does not start with an empty line"
                       % title)
        parts = re.split(r"^---- (\S+) stdout ----\n", block[1:], flags=re.MULTILINE)
        findings.check(parts[0] == "", "the %s block starts with %r" % (title, parts[0][:80]))
        for name, body in zip(parts[1::2], parts[2::2]):
            findings.check(name not in outputs, "two %s blocks of %s" % (title, name))
            # Each output is followed by one line feed of the section's own.
            if findings.check(body.endswith("\n"), "the %s block of %s is cut" % (title, name)):
                outputs[name] = body[:-1]
    tail = report[second + len(heading):]
    names = []
    for line in tail.split("\n"):
        if not line.startswith("    "):
            break
        names.append(line[4:])
    return outputs, names


def check_console(findings, load, report, terse):
    summary = re.search(r"\ntest result: (ok|FAILED)\. (\d+) passed; (\d+) failed; 0 ignored; "
                        r"0 measured; 0 filtered out; finished in \d+\.\d\ds\n\n\Z", report)
    if not findings.check(summary is not None, "no summary line at the end: " +
                          repr(report[-300:])):
        return
    load.check_counts(findings, int(summary.group(2)), int(summary.group(3)))
    head = report[:report.find("\nsuccesses:\n")]
    if terse:
        flagged = re.findall(r"^(\S+) --- FAILED$", head, flags=re.MULTILINE)
        findings.check(sorted(flagged) == sorted(load.failing),
                       "the terse progress flags %d tests as failed" % len(flagged))
    else:
        results = re.findall(r"^test (\S+) \.\.\. (ok|FAILED)$", head, flags=re.MULTILINE)
        findings.check(sorted(results) == sorted(
            (name, "FAILED" if name in load.failing else "ok") for name in load.names),
            "the result lines do not give each test once with its outcome")
    sections = [("successes", [n for n in load.names if n not in load.failing])]
    if load.failing:
        sections.append(("failures", sorted(load.failing)))
    for title, expected in sections:
        outputs, names = console_sections(findings, report, title)
        findings.check(names == sorted(expected), "the %s list names %d tests, not %d" %
                       (title, len(names), len(expected)))
        findings.check(sorted(outputs) == sorted(expected), "the %s blocks are of %d tests, not %d"
                       % (title, len(outputs), len(expected)))
        for name in expected:
            if name in outputs:
                load.check_output(findings, name, outputs[name])


def check_json(findings, load, report):
    started, finished, suite_end = set(), {}, None
    for number, line in enumerate(report.split("\n")[:-1], 1):
        try:
            event = json.loads(line)
        except ValueError as error:
            findings.add("line %d is not JSON (%s): %r" % (number, error, line[:120]))
            continue
        if event.get("type") == "suite":
            if event.get("event") != "started":
                suite_end = event
        elif event.get("event") == "started":
            findings.check(event["name"] not in started, "two starts of " + event["name"])
            started.add(event["name"])
        else:
            findings.check(event["name"] not in finished, "two results of " + event["name"])
            finished[event["name"]] = event
    findings.check(report.endswith("\n"), "the stream does not end with a line feed")
    findings.check(started == set(load.names), "%d tests started, not %d" %
                   (len(started), len(load.names)))
    findings.check(set(finished) == set(load.names), "%d tests finished, not %d" %
                   (len(finished), len(load.names)))
    if findings.check(suite_end is not None, "no suite result event"):
        findings.check(suite_end["event"] == ("failed" if load.failing else "ok"),
                       "the suite's result is " + str(suite_end["event"]))
        load.check_counts(findings, suite_end["passed"], suite_end["failed"])
    for name, event in sorted(finished.items()):
        findings.check(event["event"] == ("failed" if name in load.failing else "ok"),
                       name + "'s result is " + str(event["event"]))
        if findings.check("stdout" in event, name + "'s result has no output"):
            load.check_output(findings, name, event["stdout"])


def check_junit(findings, load, report):
    findings.check(report.endswith("</testsuites>\n"), "the document does not end the run")
    try:
        root = ET.fromstring(report.encode("utf-8"))
    except ET.ParseError as error:
        findings.add("the document is not XML: %s" % error)
        return
    suite = root.find("testsuite")
    if not findings.check(suite is not None, "no testsuite element"):
        return
    findings.check(suite.get("tests") == str(len(load.names)), "the suite counts %s tests" %
                   suite.get("tests"))
    findings.check(suite.get("failures") == str(len(load.failing)),
                   "the suite counts %s failures" % suite.get("failures"))
    cases = {}
    for case in suite.findall("testcase"):
        name = case.get("name")
        findings.check(name not in cases, "two elements of " + str(name))
        cases[name] = case
    findings.check(set(cases) == set(load.names), "%d test elements, not %d" %
                   (len(cases), len(load.names)))
    for name, case in sorted(cases.items()):
        findings.check((case.find("failure") is not None) == (name in load.failing),
                       name + "'s element has the wrong outcome")
        out = case.find("system-out")
        if findings.check(out is not None, name + "'s element has no system-out"):
            load.check_output(findings, name, out.text or "")


def main():
    form, exit_code, tests, threads, lines, line_bytes, fail_every = sys.argv[1:8]
    load = Load(int(tests), int(threads), lines, int(line_bytes), int(fail_every))
    findings = Findings()
    findings.check(int(exit_code) == (101 if load.failing else 0), "exit status " + exit_code)
    report = sys.stdin.buffer.read().decode("utf-8")
    if form in ("pretty", "terse"):
        check_console(findings, load, report, form == "terse")
    elif form == "json":
        check_json(findings, load, report)
    else:
        check_junit(findings, load, report)
    for message in findings.messages:
        print(message, file=sys.stderr)
    sys.exit(1 if findings.messages else 0)


if __name__ == "__main__":
    main()
