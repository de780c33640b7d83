#pragma once

#include <memory>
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

// The same with the prepared text as UTF-8, for callers that never decode it;
// or with an original whose only change in preparation is its line feeds
// (preprocessor::only_line_feeds_change): they count as the spaces they become.
Candidates solver(std::string_view text, Candidates candidates,
                  const std::vector<std::string>& strategies);

// True when `strategies` keep the first candidate of every group, whatever
// the others are: the list is empty or its first name is none of the four.
bool keeps_first(const std::vector<std::string>& strategies);

// True when `strategies` keep the first candidate of least score of every
// group: "best_match" first, and after it no name but itself until an
// unknown one, if any.
bool keeps_first_best(const std::vector<std::string>& strategies);

// solver() fed one candidate at a time, for drivers whose candidates all have
// start <= end and come in ascending order of start: then a group is final
// as soon as a candidate does not conflict with it, so no candidate list is
// kept: only the open group's best so far and, when
// "minimum_isolated_character" is asked for, the space flags of its
// characters (one bit each). Each group's survivor goes to `out` as soon as the group is
// final, and finish() closes the last one: `out` receives what solver()
// returns for the same candidates. A candidate out of that order is an
// internal failure.
//
// With Order::token_windows the candidates may also be reversed spans
// (start > end), provided both their starts and their ends strictly
// increase, as windows of consecutive tokens give them: then too a group
// that the next candidate does not conflict with is final, since no later
// candidate starts before its end.
class SolverStream {
public:
    enum class Order { ascending_starts, token_windows };

    SolverStream(std::string_view text, const std::vector<std::string>& strategies,
                 CandidateSink out);
    SolverStream(std::u32string_view text, const std::vector<std::string>& strategies,
                 CandidateSink out, Order order = Order::ascending_starts);
    ~SolverStream();
    SolverStream(const SolverStream&) = delete;
    SolverStream& operator=(const SolverStream&) = delete;

    void add(const Candidate& candidate);
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace spotter::conflict_solver
