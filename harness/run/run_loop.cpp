#include "harness/run/run_loop.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "harness/run/channel.hpp"
#include "harness/run/run_loop_timing.hpp"
#include "harness/run/selection.hpp"
#include "harness/run/start_test.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;
using NumberedTests = std::vector<std::pair<std::size_t, TestCase>>;

// How a phase of the loop ended: ran to its end, stopped by fail-fast, or by a handler error.
struct PhaseEnd {
    bool stopped = false;
    IoResult error;
};

bool fail_fast_decided(const RunOptions& options, const TestOutcome& outcome) {
    return options.fail_fast && outcome.is_failure();
}

// One test at a time; each still runs on a worker of its own. No deadlines, so no Slow.
PhaseEnd run_serial(const RunOptions& options, bool force_ignore, NumberedTests& tests,
                    const std::shared_ptr<ResultsChannel>& channel, const EventHandler& handler) {
    for (auto& [id, test] : tests) {
        if (IoResult error = handler(Started{test})) return {true, error};
        std::optional<WorkerHandle> worker =
            start_test(options, force_ignore, id, std::move(test), ResultsSender(channel));
        FinishedTest result = channel->receive();
        join_worker(std::move(worker), result);
        const bool stop = fail_fast_decided(options, result.outcome);
        if (IoResult error = handler(Finished{std::move(result)})) return {true, error};
        if (stop) return {true, std::nullopt};
    }
    return {};
}

// Up to `threads` tests at once. The loop sleeps in the channel until a result arrives or the
// earliest Slow deadline passes; every test gets the same allowance, so the watch queue, kept in
// start order, is also in deadline order and the next deadline is always at its front.
class ParallelRun {
public:
    ParallelRun(const RunOptions& options, bool force_ignore, std::size_t threads,
                std::chrono::nanoseconds slow_allowance, std::shared_ptr<ResultsChannel> channel,
                const EventHandler& handler)
        : options_(options),
          force_ignore_(force_ignore),
          threads_(threads),
          slow_allowance_(slow_allowance),
          channel_(std::move(channel)),
          handler_(handler) {}

    PhaseEnd run(NumberedTests& tests) {
        PhaseEnd end = run_until_end(tests);
        // Tests still running are abandoned: they may still send, since they share the
        // channel, but nobody waits for them or reports them.
        for (auto& [id, worker] : running_)
            if (worker) worker->detach();
        running_.clear();
        return end;
    }

private:
    struct Watched {
        std::size_t id;
        TestCase test;
        Clock::time_point deadline;
    };

    PhaseEnd run_until_end(NumberedTests& tests) {
        std::size_t next = 0;
        while (pending_ > 0 || next < tests.size()) {
            while (pending_ < threads_ && next < tests.size()) {
                auto& [id, test] = tests[next++];
                const Clock::time_point deadline = Clock::now() + slow_allowance_;
                if (IoResult error = handler_(Started{test})) return {true, error};
                TestCase watched = test;
                running_.emplace(id, start_test(options_, force_ignore_, id, std::move(test),
                                                ResultsSender(channel_)));
                watch_.push_back(Watched{id, std::move(watched), deadline});
                ++pending_;
            }
            std::optional<FinishedTest> result;
            if (IoResult error = wait_for_result(result)) return {true, error};
            std::optional<WorkerHandle> worker;
            if (auto node = running_.extract(result->id); !node.empty())
                worker = std::move(node.mapped());
            join_worker(std::move(worker), *result);
            const bool stop = fail_fast_decided(options_, result->outcome);
            --pending_;
            if (IoResult error = handler_(Finished{std::move(*result)})) return {true, error};
            if (stop) return {true, std::nullopt};
        }
        return {};
    }

    IoResult wait_for_result(std::optional<FinishedTest>& result) {
        while (!result) {
            if (watch_.empty()) {
                result = channel_->receive();
                break;
            }
            result = channel_->receive_until(watch_.front().deadline);
            const Clock::time_point now = Clock::now();
            while (!watch_.empty() && watch_.front().deadline <= now) {
                Watched entry = std::move(watch_.front());
                watch_.pop_front();
                // Finished tests leave the queue silently.
                if (running_.contains(entry.id))
                    if (IoResult error = handler_(Slow{std::move(entry.test)})) return error;
            }
        }
        return std::nullopt;
    }

    const RunOptions& options_;
    bool force_ignore_;
    std::size_t threads_;
    std::chrono::nanoseconds slow_allowance_;
    std::shared_ptr<ResultsChannel> channel_;
    const EventHandler& handler_;
    std::unordered_map<std::size_t, std::optional<WorkerHandle>> running_;
    std::deque<Watched> watch_;
    std::size_t pending_ = 0;
};

// Measured benchmarks, one at a time on this thread, in selection order; no fail-fast.
IoResult run_benchmark_phase(const RunOptions& options, NumberedTests& benchmarks,
                             const std::shared_ptr<ResultsChannel>& channel,
                             const EventHandler& handler) {
    for (auto& [id, test] : benchmarks) {
        if (IoResult error = handler(Started{test})) return error;
        std::optional<WorkerHandle> worker =
            start_test(options, false, id, std::move(test), ResultsSender(channel));
        FinishedTest result = channel->receive();
        join_worker(std::move(worker), result);
        if (IoResult error = handler(Finished{std::move(result)})) return error;
    }
    return std::nullopt;
}

}  // namespace

IoResult run_loop(const RunOptions& options, std::vector<TestCase> tests,
                  const EventHandler& handler) {
    return run_loop(options, std::move(tests), handler, kSlowTestAllowance);
}

IoResult run_loop(const RunOptions& options, std::vector<TestCase> tests,
                  const EventHandler& handler, std::chrono::nanoseconds slow_allowance) {
    const std::size_t registered = tests.size();
    std::vector<TestCase> selected = apply_shard_setting(select_tests(options, std::move(tests)));
    if (!options.run_benchmarks) selected = run_benchmarks_as_tests(std::move(selected));

    NumberedTests plain;
    NumberedTests benchmarks;
    std::size_t id = 0;
    for (TestCase& test : selected) {
        if (test.is_benchmark()) {
            test.pad_name = true;
            benchmarks.emplace_back(id++, std::move(test));
        } else {
            plain.emplace_back(id++, std::move(test));
        }
    }

    if (IoResult error = handler(FilteredOutCount{registered - selected.size()})) return error;
    const std::optional<std::uint64_t> seed = choose_seed(options);
    if (IoResult error = handler(Planned{selected.size(), seed})) return error;
    const std::size_t threads = std::max<std::size_t>(thread_count(options), 1);
    if (seed) shuffle_order(*seed, plain);

    auto channel = std::make_shared<ResultsChannel>();
    const bool force_ignore = !options.run_plain_tests;
    const PhaseEnd end =
        threads == 1 ? run_serial(options, force_ignore, plain, channel, handler)
                     : ParallelRun(options, force_ignore, threads, slow_allowance, channel, handler)
                           .run(plain);
    if (end.stopped) return end.error;
    if (options.run_benchmarks) return run_benchmark_phase(options, benchmarks, channel, handler);
    return std::nullopt;
}

}  // namespace harness
