#pragma once

// Long calls give the program that embeds the logic a say now and then: the
// drivers count their work as they go, and every few million units (a few
// milliseconds) run the check that the program installed for the thread. The
// check returns to let the call go on, or throws to abandon it; everything
// the call holds is released as the exception passes.

#include <cstdint>

namespace spotter::interrupt {

// A check that returns normally or throws.
using Check = void (*)();

namespace detail {
inline constexpr std::int64_t interval = std::int64_t{1} << 22;
inline thread_local Check check = nullptr;
inline thread_local std::int64_t budget = interval;
}  // namespace detail

// Installs `check` for the calls on this thread while it lives, with a fresh
// budget of work; the check installed before comes back after it.
class Scope {
public:
    explicit Scope(Check check) : previous_(detail::check) {
        detail::check = check;
        detail::budget = detail::interval;
    }
    ~Scope() { detail::check = previous_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Check previous_;
};

// Counts `units` of work, about one character compared or stepped over each;
// runs the installed check when the budget is used up. May throw what the
// check throws.
inline void poll(std::uint64_t units) {
    detail::budget -= static_cast<std::int64_t>(units);
    if (detail::budget >= 0) return;
    detail::budget = detail::interval;
    if (detail::check) detail::check();
}

}  // namespace spotter::interrupt
