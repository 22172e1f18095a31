// odd_names_suite: a suite built on the harness whose test names hold what names may hold and
// file names, terminals and XML may not: control characters (NUL among them), invalid UTF-8, the
// noncharacters U+FFFE and U+FFFF, the line breaks U+2028, U+2029 and U+0085, markup. The submit
// command's tests run it through the command, and against its own JUnit report as the oracle for
// how each name is written.
//
// Every test passes, except the one named "fails ...", which prints output that needs CDATA care
// and then fails. The tests keep the order they stand in here.
// clang-format off
#include <iostream>

#include "harness/driver/entry.hpp"
#include "harness/run/registration.hpp"

KYN_SUITE(in_source_order);

namespace {

using harness::TestResult;

KT(plain_name) {}
KT(controls, named("controls \x01 esc \x1b[1m del \x7f tab \t end")) {}
KT(nul_inside, named("nul \0 inside")) {}
KT(line_separator, named("line\xe2\x80\xa8separator"), kind(TestKind::Integration)) {}
KT(paragraph_separator, named("paragraph\xe2\x80\xa9separator")) {}
KT(next_line, named("next\xc2\x85line")) {}
KT(invalid_utf8, named("invalid \xff\xfe, cut \xe2\x82 and surrogate \xed\xa0\x80 end")) {}
KT(noncharacters, named("noncharacters \xef\xbf\xbe \xef\xbf\xbf \xef\xb7\x90")) {}
KT(markup, named("markup \"q\" 'a' & <tag> ]]> <?pi"), kind(TestKind::Integration)) {}
KT(line_feed_and_return, named("line\nfeed and return\r")) {}
KT(nested_unit_name, named("nested::unit::name \x1b")) {}
KT(documentation, named("doc/page.md - example \x02 one"), kind(TestKind::Documentation)) {}
KT(fails_loudly, named("fails \x1b loudly")) {
    std::cout << "output ]]> and <? and \x1b[31m escape\nsecond line\n";
    return TestResult::failure("failed as planned");
}

}  // namespace

// The table of the tests above, which the build writes from their KT lines.
#include "test_table.inc"

int main(int argc, char** argv) {
    harness::start_runtime(argc, argv);
    harness::run_builtin_suite(harness::registered_tests());
    return 0;
}
