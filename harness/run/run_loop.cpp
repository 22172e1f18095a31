#include "harness/run/run_loop.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "harness/process/capture.hpp"
#include "harness/run/channel.hpp"
#include "harness/run/judge.hpp"
#include "harness/run/run_loop_timing.hpp"
#include "harness/run/selection.hpp"
#include "harness/run/worker.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// How a phase of the loop ended: ran to its end, stopped by fail-fast, or by a handler error.
struct PhaseEnd {
    bool stopped = false;
    IoResult error;
};

bool fail_fast_decided(const RunOptions& options, const TestOutcome& outcome) {
    return options.fail_fast && outcome.is_failure();
}

// Takes the record out of a received node; the node goes back at once.
FinishedTest take_result(ReceivedResult node) {
    return std::move(node->result);
}

// One test at a time; each still runs on a worker of its own. No deadlines, so no Slow.
PhaseEnd run_serial(const RunOptions& options, bool force_ignore,
                    const std::vector<std::size_t>& order, TestStarter& starter,
                    ResultsChannel& channel, const EventHandler& handler) {
    for (const std::size_t id : order) {
        if (IoResult error = handler(Started{starter.tests()[id]})) return {true, error};
        reset_standard_streams();
        std::optional<WorkerHandle> worker = starter.start(id, force_ignore);
        // One test at a time: the loop waits for the worker to end rather than for its result,
        // which the worker sent before ending, so the loop wakes once per test instead of twice
        // (for the result, then for the end). A test without a worker sent its result already.
        const bool ended_normally = !worker || worker->join();
        FinishedTest result = take_result(channel.receive());
        judge_worker_end(ended_normally, result);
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
                std::chrono::nanoseconds slow_allowance, TestStarter& starter,
                ResultsChannel& channel, const EventHandler& handler)
        : options_(options),
          force_ignore_(force_ignore),
          threads_(threads),
          slow_allowance_(slow_allowance),
          starter_(starter),
          channel_(channel),
          handler_(handler) {
        running_.reserve(std::min(threads, starter.tests().size()));
    }

    PhaseEnd run(const std::vector<std::size_t>& order) {
        PhaseEnd end = run_until_end(order);
        // Tests still running are abandoned: they may still send, since they share the
        // channel, but nobody waits for them or reports them.
        for (Running& test : running_) {
            if (test.worker) test.worker->detach();
        }
        return end;
    }

private:
    struct Watched {
        std::size_t id;
        Clock::time_point deadline;
    };
    // A started test whose result has not been taken; its worker is absent for a test reported
    // without one.
    struct Running {
        std::size_t id;
        std::optional<WorkerHandle> worker;
    };

    PhaseEnd run_until_end(const std::vector<std::size_t>& order) {
        std::size_t next = 0;
        while (!running_.empty() || next < order.size()) {
            while (running_.size() < threads_ && next < order.size()) {
                const std::size_t id = order[next++];
                const Clock::time_point deadline = Clock::now() + slow_allowance_;
                if (IoResult error = handler_(Started{starter_.tests()[id]})) return {true, error};
                // The standard streams are shared by every test: reset only while none runs.
                if (running_.empty()) reset_standard_streams();
                clear_standard_stream_errors();
                running_.push_back(Running{id, starter_.start(id, force_ignore_)});
                watch_.push_back(Watched{id, deadline});
            }
            std::optional<FinishedTest> result;
            if (IoResult error = wait_for_result(result)) return {true, error};
            const auto taken = find_running(result->id);
            std::optional<WorkerHandle> worker = std::move(taken->worker);
            if (taken + 1 != running_.end()) *taken = std::move(running_.back());
            running_.pop_back();
            // Tests mostly end in the order they started, so the watch queue drops finished
            // tests from its front and stays about as long as the number running.
            while (!watch_.empty() && find_running(watch_.front().id) == running_.end())
                watch_.pop_front();
            join_worker(std::move(worker), *result);
            const bool stop = fail_fast_decided(options_, result->outcome);
            if (IoResult error = handler_(Finished{std::move(*result)})) return {true, error};
            if (stop) return {true, std::nullopt};
        }
        return {};
    }

    // At most `threads_` tests run at once, so a search beats keeping an entry per test.
    std::vector<Running>::iterator find_running(std::size_t id) {
        return std::find_if(running_.begin(), running_.end(),
                            [id](const Running& test) { return test.id == id; });
    }

    IoResult wait_for_result(std::optional<FinishedTest>& result) {
        while (!result) {
            if (watch_.empty()) {
                result = take_result(channel_.receive());
                break;
            }
            if (ReceivedResult node = channel_.receive_until(watch_.front().deadline))
                result = take_result(std::move(node));
            const Clock::time_point now = Clock::now();
            while (!watch_.empty() && watch_.front().deadline <= now) {
                const std::size_t id = watch_.front().id;
                watch_.pop_front();
                // Finished tests leave the queue silently; a test whose result came with its
                // deadline is still running until that result is taken, so its warning comes
                // first.
                if (find_running(id) != running_.end()) {
                    if (IoResult error = handler_(Slow{starter_.tests()[id]})) return error;
                }
            }
        }
        return std::nullopt;
    }

    const RunOptions& options_;
    bool force_ignore_;
    std::size_t threads_;
    std::chrono::nanoseconds slow_allowance_;
    TestStarter& starter_;
    ResultsChannel& channel_;
    const EventHandler& handler_;
    // Started tests whose results have not been taken, in no particular order.
    std::vector<Running> running_;
    std::deque<Watched> watch_;
};

// Measured benchmarks, one at a time on this thread, in selection order; no fail-fast.
IoResult run_benchmark_phase(const std::vector<std::size_t>& benchmarks, TestStarter& starter,
                             ResultsChannel& channel, const EventHandler& handler) {
    for (const std::size_t id : benchmarks) {
        if (IoResult error = handler(Started{starter.tests()[id]})) return error;
        reset_standard_streams();
        std::optional<WorkerHandle> worker = starter.start(id, false);
        FinishedTest result = take_result(channel.receive());
        join_worker(std::move(worker), result);
        if (IoResult error = handler(Finished{std::move(result)})) return error;
    }
    return std::nullopt;
}

}  // namespace

IoResult run_loop(const RunOptions& options, std::size_t threads, std::vector<TestCase> tests,
                  const EventHandler& handler) {
    return run_loop(options, threads, std::move(tests), handler, kSlowTestAllowance);
}

IoResult run_loop(const RunOptions& options, std::size_t threads, std::vector<TestCase> tests,
                  const EventHandler& handler, std::chrono::nanoseconds slow_allowance) {
    const std::size_t registered = tests.size();
    std::vector<TestCase> selected = select_tests(options, std::move(tests));
    if (options.shard) selected = select_shard(std::move(selected), *options.shard);
    if (!options.run_benchmarks) selected = run_benchmarks_as_tests(std::move(selected));

    // Number the tests by their place in the table; benchmarks wait for the benchmark phase.
    std::vector<std::size_t> plain;
    std::vector<std::size_t> benchmarks;
    plain.reserve(selected.size());
    for (std::size_t id = 0; id < selected.size(); ++id) {
        if (selected[id].is_benchmark()) {
            selected[id].pad_name = true;
            benchmarks.push_back(id);
        } else {
            plain.push_back(id);
        }
    }
    const auto table = std::make_shared<const TestTable>(std::move(selected));

    if (IoResult error = handler(FilteredOutCount{registered - table->size()})) return error;
    const std::optional<std::uint64_t> seed = choose_seed(options);
    if (IoResult error = handler(Planned{table->size(), seed})) return error;
    if (seed) shuffle_order(*seed, plain, *table);

    // Shared with the workers, so that an abandoned one can still send after the loop returns.
    auto channel = std::make_shared<ResultsChannel>();
    TestStarter starter(options, table, channel);
    const bool force_ignore = !options.run_plain_tests;
    const PhaseEnd end = threads == 1
                             ? run_serial(options, force_ignore, plain, starter, *channel, handler)
                             : ParallelRun(options, force_ignore, threads, slow_allowance, starter,
                                           *channel, handler)
                                   .run(plain);
    if (end.stopped) return end.error;
    if (options.run_benchmarks) return run_benchmark_phase(benchmarks, starter, *channel, handler);
    return std::nullopt;
}

}  // namespace harness
