#include "harness/process/failure.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <thread>

namespace harness {
namespace {

// Captures std::cerr for the duration of a scope.
class CerrCapture {
public:
    CerrCapture() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(previous_); }
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;
    [[nodiscard]] std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

TEST(FailedCheck, ReportsThreadPlaceAndMessageThenEndsTheTest) {
    CerrCapture cerr;
    // On a thread of its own, which nothing has named (other tests name the main thread).
    std::thread([] {
        try {
            KYN_CHECK(1 + 1 == 3, "arithmetic is off");
            ADD_FAILURE() << "the check did not end the test";
        } catch (const TestFailure& failure) {
            EXPECT_EQ(failure.message(), "arithmetic is off");
        }
    }).join();
    const std::string report = cerr.text();
    EXPECT_EQ(
        report.rfind("thread '<unnamed>' failed at harness/process/tests/failure_test.cpp:", 0), 0U)
        << report;
    EXPECT_NE(report.find(":\narithmetic is off\n"), std::string::npos) << report;
}

TEST(FailedCheck, PassingCheckWritesNothing) {
    CerrCapture cerr;
    KYN_CHECK(true, "never shown");
    EXPECT_EQ(cerr.text(), "");
}

}  // namespace
}  // namespace harness
