/*
 * Builds the run's test cases from constant table rows, copying names and texts into strings the
 * cases own, and makes numbered copies of a single case.
 */
#include "harness/run/registration.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace harness {

std::vector<TestCase> test_table(std::span<const RegisteredTest> rows, bool in_source_order) {
    std::vector<TestCase> table;
    table.reserve(rows.size());
    for (const RegisteredTest& row : rows) {
        const TestMarks& marks = row.marks;
        TestCase test;
        test.name = std::string(row.name);
        test.set_span(row.span);
        test.ignored = marks.ignored;
        // The flag decides, not the text: a plain ignored mark clears only the flag, so a suite's
        // reason may still be in the row.
        if (marks.has_ignore_reason) test.ignore_reason = std::string(marks.ignore_reason);
        test.expected_failure = {marks.expected_failure, std::string(marks.expected_text)};
        test.kind = marks.kind;
        test.build_only = marks.build_only;
        test.expects_build_error = marks.expects_build_error;
        if (marks.benchmark) {
            test.body = Benchmark{row.measured};
        } else {
            test.body = PlainTest{row.plain};
        }
        table.push_back(std::move(test));
    }
    if (!in_source_order) {
        // Names compare byte by byte, so test_10 comes before test_2.
        std::stable_sort(table.begin(), table.end(),
                         [](const TestCase& a, const TestCase& b) { return a.name < b.name; });
    }
    return table;
}

std::vector<TestCase> numbered_copies(const TestCase& test, std::string_view prefix,
                                      std::size_t count, int digits) {
    std::vector<TestCase> copies(count, test);
    for (std::size_t i = 0; i < count; ++i) {
        char number[32];
        // With digits 3, copy 7 gets 007 and copy 1000 keeps all four digits. The buffer holds up
        // to 31 characters.
        std::snprintf(number, sizeof number, "%0*zu", digits, i);
        copies[i].name = std::string(prefix) + number;
    }
    return copies;
}

}  // namespace harness
