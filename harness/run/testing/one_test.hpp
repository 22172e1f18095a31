// One test started as the run loop starts it, for the tests of running and judging one test.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "harness/cli/options.hpp"
#include "harness/core/finished_test.hpp"
#include "harness/core/test_case.hpp"
#include "harness/run/channel.hpp"
#include "harness/run/worker.hpp"

namespace harness::testing {

// One test started as the run loop starts it: in a table of its own, where it has the number
// `id` (the places before it hold tests that never start), with a results channel the test reads
// itself.
class OneTest {
public:
    explicit OneTest(TestCase test, const RunOptions& options = {}, std::size_t id = 0) : id_(id) {
        auto table = std::make_shared<TestTable>(id + 1);
        (*table)[id] = std::move(test);
        starter_.emplace(options, std::move(table), channel_);
    }

    [[nodiscard]] std::optional<WorkerHandle> start(bool force_ignore = false) {
        return starter_->start(id_, force_ignore);
    }
    [[nodiscard]] FinishedTest receive() { return std::move(channel_->receive()->result); }

    // Starts the test, takes its result and joins its worker.
    [[nodiscard]] FinishedTest run(bool force_ignore = false, bool* had_worker = nullptr) {
        std::optional<WorkerHandle> worker = start(force_ignore);
        if (had_worker != nullptr) *had_worker = worker.has_value();
        FinishedTest result = receive();
        join_worker(std::move(worker), result);
        return result;
    }

private:
    std::size_t id_;
    std::shared_ptr<ResultsChannel> channel_ = std::make_shared<ResultsChannel>();
    std::optional<TestStarter> starter_;
};

}  // namespace harness::testing
