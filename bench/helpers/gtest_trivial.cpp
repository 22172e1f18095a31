// bench_gtest_trivial: the same trivial tests as bench_trivial_suite (Trivial.t00000, ...) in a
// GoogleTest binary, registered from a loop. The count comes from KYN_BENCH_TEST_COUNT
// (default 10000).
//
//     KYN_BENCH_TEST_COUNT=10000 bench_gtest_trivial > /dev/null
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

class Trivial : public testing::Test {
public:
    void TestBody() override {}
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const char* value = std::getenv("KYN_BENCH_TEST_COUNT");
    const std::size_t count = value != nullptr ? std::strtoull(value, nullptr, 10) : 10000;
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "t%05zu", i);
        testing::RegisterTest("Trivial", name, nullptr, nullptr, __FILE__, __LINE__,
                              []() -> Trivial* { return new Trivial; });
    }
    return RUN_ALL_TESTS();
}
