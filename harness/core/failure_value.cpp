/*
 * Gives a failure's text, even if empty, or else names its type.
 */
#include "harness/core/failure_value.hpp"

namespace harness {

std::string FailureValue::message() const {
    if (text) return *text;
    return "the test threw a value of type `" + type_name + "`, which carries no message";
}

}  // namespace harness
