# Loads a JUnit document with the junitparser library, as CI dashboards read it, and prints
# what it found, fields separated by tabs: one "suite" line per suite (name, tests, failures,
# errors, skipped), one "case" line per test case (class name, name, time, then the type,
# message and type attribute of each result, then "out" and the system-out text). Texts are
# "x:" and their UTF-8 bytes in hexadecimal, or "-" for none.
import sys

from junitparser import JUnitXml, TestSuite


def text(value):
    return "-" if value is None else "x:" + value.encode("utf-8").hex()


def main():
    document = JUnitXml.fromfile(sys.argv[1])
    suites = [document] if isinstance(document, TestSuite) else list(document)
    for suite in suites:
        print("\t".join(["suite", text(suite.name), str(suite.tests), str(suite.failures),
                         str(suite.errors), str(suite.skipped)]))
        for case in suite:
            fields = ["case", text(case.classname), text(case.name), repr(case.time)]
            for result in case.result:
                fields += [type(result).__name__, text(result.message), text(result.type)]
            fields += ["out", text(case.system_out)]
            print("\t".join(fields))


main()
