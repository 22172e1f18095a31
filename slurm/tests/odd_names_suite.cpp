// odd_names_suite: a suite built on the harness whose test names hold what names may hold and
// file names, terminals and XML may not: control characters (NUL among them), invalid UTF-8, the
// noncharacters U+FFFE and U+FFFF, the line breaks U+2028, U+2029 and U+0085, markup. The submit
// command's tests run it through the command, and against its own JUnit report as the oracle for
// how each name is written.
//
// Every test passes, except the one named "fails ...", which prints output that needs CDATA care
// and then fails.
#include <iostream>
#include <string>
#include <vector>

#include "harness/core/test_case.hpp"
#include "harness/driver/entry.hpp"

namespace {

using harness::TestKind;
using harness::TestResult;

struct Entry {
    std::string name;
    TestKind kind;
};

const std::vector<Entry>& entries() {
    using namespace std::string_literals;
    static const std::vector<Entry> table = {
        {"plain_name", TestKind::Unit},
        {"controls \x01 esc \x1b[1m del \x7f tab \t end", TestKind::Unit},
        {"nul \0 inside"s, TestKind::Unit},
        {"line\xe2\x80\xa8separator", TestKind::Integration},
        {"paragraph\xe2\x80\xa9separator", TestKind::Unit},
        {"next\xc2\x85line", TestKind::Unit},
        {"invalid \xff\xfe, cut \xe2\x82 and surrogate \xed\xa0\x80 end", TestKind::Unit},
        {"noncharacters \xef\xbf\xbe \xef\xbf\xbf \xef\xb7\x90", TestKind::Unit},
        {"markup \"q\" 'a' & <tag> ]]> <?pi", TestKind::Integration},
        {"line\nfeed and return\r", TestKind::Unit},
        {"nested::unit::name \x1b", TestKind::Unit},
        {"doc/page.md - example \x02 one", TestKind::Documentation},
        {"fails \x1b loudly", TestKind::Unit},
    };
    return table;
}

TestResult run_entry(const std::string& name) {
    if (name.rfind("fails ", 0) != 0) return TestResult::ok();
    std::cout << "output ]]> and <? and \x1b[31m escape\nsecond line\n";
    return TestResult::failure("failed as planned");
}

std::vector<harness::TestCase> table() {
    std::vector<harness::TestCase> tests;
    for (const Entry& entry : entries()) {
        harness::TestCase test;
        test.name = entry.name;
        test.kind = entry.kind;
        const std::string name = entry.name;
        test.body = harness::PlainTest{harness::TestCallable<>(
            harness::TestCallable<>::Object([name] { return run_entry(name); }))};
        tests.push_back(std::move(test));
    }
    return tests;
}

}  // namespace

int main(int argc, char** argv) {
    harness::start_runtime(argc, argv);
    harness::run_suite(std::vector<std::string>(argv, argv + argc), table());
    return 0;
}
