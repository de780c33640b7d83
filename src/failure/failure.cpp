/*
 * Writes internal-failure diagnostics to standard error and throws InternalFailure: fail()
 * reports, then throws, while resume() only throws, for failures already reported. A process-wide
 * flag limits the backtrace hint to one showing.
 */
#include "failure/failure.hpp"

#include <atomic>
#include <cstdio>

namespace spotter::failure {

namespace {
std::atomic<bool> hint_shown{false};
}

void report(const std::string& message, std::source_location where) {
    std::fprintf(stderr, "spotter: internal failure in thread '<unnamed>' at %s:%u:%u:\n%s\n",
                 where.file_name(), static_cast<unsigned>(where.line()),
                 static_cast<unsigned>(where.column()), message.c_str());
    // exchange() sets the flag and returns its old value in one atomic step, so only the first
    // report in any thread prints the hint.
    if (!hint_shown.exchange(true)) {
        std::fputs("note: for a backtrace, run the interpreter under gdb with `catch throw`\n",
                   stderr);
    }
    std::fflush(stderr);
}

void fail(const std::string& message, std::source_location where) {
    report(message, where);
    throw InternalFailure(message);
}

void resume(const std::string& message) { throw InternalFailure(message); }

}  // namespace spotter::failure
