#include "harness/report/utf8.hpp"

#include <gtest/gtest.h>

namespace harness {
namespace {

struct RepairCase {
    std::string input;
    std::string expected;
};

// Cases from the Unicode standard's discussion of maximal subparts (U+FFFD is shown as R).
TEST(RepairUtf8, ReplacesEachMaximalSubpartOnce) {
    const std::string R = "\xEF\xBF\xBD";
    const RepairCase cases[] = {
        {"", ""},
        {"plain ascii\n", "plain ascii\n"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xC0\xAF", R + R},                       // overlong lead bytes never start a sequence
        {"\xE0\x80\xAF", R + R + R},               // E0 needs A0..BF next
        {"\xED\xA0\x80", R + R + R},               // surrogates are ill-formed
        {"\xF4\x90\x80\x80", R + R + R + R},       // beyond U+10FFFF
        {"\xE2\x82", R},                           // truncated: one maximal subpart
        {"\xE2\x82" "A", R + "A"},
        {"\xF0\x9F\x98", R},
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        {"\x80", R},
    };
    for (const auto& c : cases) EXPECT_EQ(repair_utf8(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace harness

