// How a test's name is shown in the JUnit document: a class part and a test part.
#pragma once

#include <string>
#include <string_view>

#include "harness/core/test_case.hpp"

namespace harness {

struct JunitNames {
    std::string class_name;
    std::string test_name;
    friend bool operator==(const JunitNames&, const JunitNames&) = default;
};

// Splits a test's name by its kind. Unit: the pieces before the last "::" are the class, the
// last piece the test; a name without "::" has the class "package". Integration: class
// "integration", the whole name. Documentation: class and test are the parts before and after
// the first " - ", each trimmed of white space; a name without " - " has the class "unknown"
// and the trimmed whole name. Unspecified: class "unknown", the whole name.
[[nodiscard]] JunitNames junit_names(std::string_view name, TestKind kind);

}  // namespace harness
