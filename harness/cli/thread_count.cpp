#include <string>
#include <variant>

#include "harness/cli/environment.hpp"
#include "harness/cli/options.hpp"
#include "harness/cli/processors.hpp"
#include "harness/core/failure.hpp"
#include "harness/core/number.hpp"

namespace harness {

std::size_t default_thread_count() {
    if (const auto value = environment_text(test_threads_variable)) {
        const auto number = parse_unsigned(*value);
        const auto* count = std::get_if<std::uint64_t>(&number);
        if (count == nullptr || *count == 0)
            stop_harness(std::string(test_threads_variable) + " is `" + *value +
                         "`, should be a positive integer.");
        return static_cast<std::size_t>(*count);
    }
    return available_processors(probe_processors());
}

std::size_t thread_count(const RunOptions& options) {
    return options.test_threads ? *options.test_threads : default_thread_count();
}

}  // namespace harness
