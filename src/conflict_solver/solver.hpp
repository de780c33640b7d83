#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "candidate.hpp"

namespace spotter::conflict_solver {

// Groups candidates that overlap or touch (chains included) and keeps one per
// group, chosen by `strategies` in the caller's order: "best_match",
// "shortest", "longest", "minimum_isolated_character"; any other name keeps
// the first remaining candidate. Ties go to the earliest candidate.
//
// Requires `candidates` in ascending order of start. `text` is the prepared
// text, decoded; it is read only for isolated-character counts, and a
// candidate reaching beyond it is an internal failure.
Candidates solver(std::u32string_view text, Candidates candidates,
                  const std::vector<std::string>& strategies);

// The same with the prepared text as UTF-8.
Candidates solver(std::string_view text, Candidates candidates,
                  const std::vector<std::string>& strategies);

}  // namespace spotter::conflict_solver
