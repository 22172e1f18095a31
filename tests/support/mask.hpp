// What the end-to-end tests mask in whole outputs: only the parts that vary from run to run.
#pragma once

#include <string>

namespace test_support {

// Replaces run and test times ("finished in <T>s", " <T>", "exec_time": <T>, time="<T>"),
// benchmark figures (" <FIGURES>" and the JSON figure members) and the line:column positions in
// the fixture's source and its JSON listing fields. Everything else stays byte for byte.
[[nodiscard]] std::string mask_variable_parts(std::string text);

}  // namespace test_support
