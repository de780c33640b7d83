#pragma once

// Internal failures: conditions inside the logic that are not results. fail()
// writes a diagnostic to standard error at the moment of failure and throws
// InternalFailure, which nothing but the Python entry wrapper catches.

#include <source_location>
#include <stdexcept>
#include <string>

namespace spotter::failure {

class InternalFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the diagnostic of a failure to standard error: thread, source
// location and message, and the first time in the process a hint on backtraces.
void report(const std::string& message,
            std::source_location where = std::source_location::current());

// Reports the failure on standard error (thread, source location, message and,
// the first time in the process, a hint on backtraces), then throws.
[[noreturn]] void fail(const std::string& message,
                       std::source_location where = std::source_location::current());

// Throws without a diagnostic, for a failure that was already reported
// elsewhere (a PanicException fetched back from Python code).
[[noreturn]] void resume(const std::string& message);

}  // namespace spotter::failure
