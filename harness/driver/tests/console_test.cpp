// The console driver's own rules: how each event reaches the writer, the tally and the log.
#include "harness/driver/console.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/core/testing/test_cases.hpp"
#include "harness/process/failure.hpp"
#include "tests/support/child_process.hpp"

namespace harness {
namespace {

// Records the writer calls, and what the tally looked like at test_finished.
class RecordingWriter final : public ReportWriter {
public:
    IoResult begin_listing() override { return record("begin_listing"); }
    IoResult list_entry(const TestCase& test, std::string_view kind) override {
        return record("list_entry " + test.name + " " + std::string(kind));
    }
    IoResult end_listing(const ListingTally&) override { return record("end_listing"); }
    IoResult begin_run(std::size_t count, std::optional<std::uint64_t> seed) override {
        return record("begin_run " + std::to_string(count) + " " +
                      (seed ? std::to_string(*seed) : "none"));
    }
    IoResult test_started(const TestCase& test) override { return record("started " + test.name); }
    IoResult test_slow(const TestCase& test) override { return record("slow " + test.name); }
    // Puts the failure count into the recorded text at the moment of the call, which shows whether
    // the tally was updated before or after the writer ran.
    IoResult test_finished(FinishedTest& result, const RunTally& tally) override {
        return record("finished " + result.test->name + " [" + result.captured_output.str() +
                      "] failed so far " + std::to_string(tally.failed));
    }
    // Does not go through record, so this call is neither listed nor made to fail by fail_with.
    IoOr<bool> end_run(const RunTally& tally) override { return tally.failed == 0; }

    std::vector<std::string> calls;
    // Returned by every recorded call; empty, as it starts out, it means success.
    IoResult fail_with;

private:
    // Notes the call before returning the result, so a call that is made to fail is still listed.
    IoResult record(std::string call) {
        calls.push_back(std::move(call));
        return fail_with;
    }
};

using testing::make_test;

// Builds the event for a finished test from a name, an outcome and the captured output; the test
// case itself is made afresh from the name.
Finished finished(std::string_view name, TestOutcome outcome, std::string_view output) {
    return Finished{
        testing::finished_test(make_test(name), std::move(outcome), std::nullopt, output)};
}

// Sends one run's events through handle_event in order: a failure, a test over its time limit and
// a success, so each of the three output lists ends up with exactly one entry.
TEST(HandleEvent, CountsAndCollectsAfterTheWriterSawTheTallyBeforeTheResult) {
    RecordingWriter writer;
    ConsoleRun run;
    // Without this the tally would drop the output of "c", and the check on success_outputs below
    // would fail.
    run.show_output = true;
    const RunTally& tally = run.tally;
    // An IoResult holds a value only on error, so ASSERT_FALSE means the event went through. This
    // event reaches the tally alone: the recorded calls below start with begin_run.
    ASSERT_FALSE(handle_event(FilteredOutCount{4}, run, writer));
    ASSERT_FALSE(handle_event(Planned{3, 99}, run, writer));
    const TestCase a = make_test("a");
    ASSERT_FALSE(handle_event(Started{a}, run, writer));
    ASSERT_FALSE(handle_event(Slow{a}, run, writer));
    ASSERT_FALSE(
        handle_event(finished("a", TestOutcome::failed_with("why"), "out\n"), run, writer));
    ASSERT_FALSE(
        handle_event(finished("b", TestOutcome::time_limit_exceeded(), "late"), run, writer));
    ASSERT_FALSE(handle_event(finished("c", TestOutcome::passed(), "fine"), run, writer));

    // Each count is the one before the result at hand is added: "a" fails but sees 0, "b" sees the
    // 1 from "a", and "c" sees 2 because running over time counts as a failure too.
    EXPECT_EQ(writer.calls,
              (std::vector<std::string>{
                  "begin_run 3 99", "started a", "slow a", "finished a [out\n] failed so far 0",
                  "finished b [late] failed so far 1", "finished c [fine] failed so far 2"}));
    EXPECT_EQ(tally.filtered_out_count, 4U);
    EXPECT_EQ(tally.total_planned, 3U);
    // "a" and "b" together: the time limit adds to the same counter as a failed check, though the
    // outputs are kept in separate lists.
    EXPECT_EQ(tally.failed, 2U);
    EXPECT_EQ(tally.passed, 1U);
    // Asserted rather than expected, because the lines after it read element 0, which must exist.
    ASSERT_EQ(tally.failure_outputs.size(), 1U);
    EXPECT_EQ(tally.failure_outputs[0].output, "out\n");
    EXPECT_EQ(tally.failure_outputs[0].note, "why");
    ASSERT_EQ(tally.over_time_outputs.size(), 1U);
    EXPECT_EQ(tally.over_time_outputs[0].output, "late");
    ASSERT_EQ(tally.success_outputs.size(), 1U);
    EXPECT_EQ(tally.success_outputs[0].output, "fine");
}

// Without --show-output no report shows a success's output, so the tally does not keep it.
TEST(HandleEvent, KeepsSuccessesOnlyWhenTheyWillBeShown) {
    RecordingWriter writer;
    ConsoleRun run;
    ASSERT_FALSE(handle_event(finished("c", TestOutcome::passed(), "fine"), run, writer));
    EXPECT_EQ(run.tally.passed, 1U);
    EXPECT_TRUE(run.tally.success_outputs.empty());
}

// The writer is called before the tally is updated, so its error comes back from handle_event with
// the result not counted.
TEST(HandleEvent, AWriterErrorLeavesTheTallyUntouched) {
    RecordingWriter writer;
    writer.fail_with = IoError{32};
    ConsoleRun run;
    // Switched on so that an empty success_outputs below can only come from the error, not from
    // successes being left out anyway.
    run.show_output = true;
    EXPECT_EQ(handle_event(finished("a", TestOutcome::passed(), ""), run, writer), IoError{32});
    EXPECT_EQ(run.tally.passed, 0U);
    EXPECT_TRUE(run.tally.success_outputs.empty());
}

// The destination is a colour terminal only for a writer that will colour: otherwise the
// terminal's description is not looked for at all (it would change no byte, and reading it is
// a risk: it may be a FIFO). The built-in fallback stands in for a found description here.
TEST(ReportDestination, ColourTerminalOnlyForAWriterThatColours) {
    struct Case {
        const char* what;
        ReportFormat format;
        ColorChoice color;
        bool listing;
        bool colour_terminal;
    };
    // Each format that can colour is tried with both choices; the JSON and JUnit runs and both
    // listings ask for colour and must still not get a colour terminal.
    const std::vector<Case> cases = {
        {"pretty run, always", ReportFormat::Pretty, ColorChoice::Always, false, true},
        {"terse run, always", ReportFormat::Terse, ColorChoice::Always, false, true},
        {"pretty run, never", ReportFormat::Pretty, ColorChoice::Never, false, false},
        {"terse run, never", ReportFormat::Terse, ColorChoice::Never, false, false},
        {"json run, always", ReportFormat::Json, ColorChoice::Always, false, false},
        {"junit run, always", ReportFormat::Junit, ColorChoice::Always, false, false},
        {"pretty listing, always", ReportFormat::Pretty, ColorChoice::Always, true, false},
        {"terse listing, always", ReportFormat::Terse, ColorChoice::Always, true, false},
    };
    for (const auto& c : cases) {
        RunOptions options;
        options.format = c.format;
        options.color = c.color;
        // The environment is changed in the child only, so neither the other cases nor later tests
        // see these variables.
        const int status = test_support::exit_code_in_child([&] {
            ::setenv("TERM", "kyn-no-such-terminal", 1);
            ::setenv("MSYSCON", "mintty.exe", 1);
            ::setenv("TERMINFO_DIRS", "/kyn-no-such-directory", 1);
            ::unsetenv("TERMINFO");
            // One thread and a name width of 0 are enough here, since nothing is printed: only the
            // destination that was chosen is looked at.
            const ConsoleWriter console =
                c.listing ? make_list_writer(options) : make_report_writer(options, 1, 0);
            return console.output->is_colour_terminal() ? 1 : 0;
        });
        EXPECT_EQ(status, c.colour_terminal ? 1 : 0) << c.what;
    }
}

}  // namespace
}  // namespace harness
