#include "harness/report/junit_names.hpp"

namespace harness {
namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

}  // namespace

JunitNames junit_names(std::string_view name, TestKind kind) {
    switch (kind) {
        case TestKind::Unit: {
            // The pieces are cut at each "::" from the left, so in ":::" the first two colons
            // separate and the third starts the next piece ("a:::b" is "a" and ":b").
            std::size_t last = std::string_view::npos;
            for (std::size_t at = name.find("::"); at != std::string_view::npos;
                 at = name.find("::", at + 2))
                last = at;
            if (last == std::string_view::npos) return {"package", std::string(name)};
            return {std::string(name.substr(0, last)), std::string(name.substr(last + 2))};
        }
        case TestKind::Integration:
            return {"integration", std::string(name)};
        case TestKind::Documentation: {
            // The first separator: a documentation test's source path rarely holds " - ",
            // its description may.
            const std::size_t separator = name.find(" - ");
            if (separator == std::string_view::npos) return {"unknown", std::string(trim(name))};
            return {std::string(trim(name.substr(0, separator))),
                    std::string(trim(name.substr(separator + 3)))};
        }
        case TestKind::Unspecified:
            break;
    }
    return {"unknown", std::string(name)};
}

}  // namespace harness
