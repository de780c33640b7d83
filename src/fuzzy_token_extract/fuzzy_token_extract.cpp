#include "fuzzy_token_extract/fuzzy_token_extract.hpp"

#include <string>
#include <utility>

#include "comparator/fuzzy/fuzzy.hpp"
#include "conflict_solver/solver.hpp"
#include "iterator/tokens/tokens.hpp"
#include "preprocessor/chars.hpp"

namespace spotter::fuzzy_token_extract {

Candidates extract(std::string s, std::string pattern, std::string tokenizer_pattern,
                   bool case_insensitive, bool special_char_insensitive, std::string metric,
                   double threshold, std::uint8_t threshold_kind,
                   std::vector<std::string> strategies) {
    const auto prepared = iterator::tokens::prepare_tokens(
        std::move(s), std::move(pattern), std::move(tokenizer_pattern), case_insensitive,
        special_char_insensitive);
    iterator::tokens::TokenIterator windows(
        prepared.text, prepared.separator,
        iterator::tokens::count_pattern_tokens(prepared.pattern, prepared.separator));
    const std::u32string_view key = preprocessor::trim_whitespace(prepared.pattern);

    // The pattern is prepared for scoring once; the metric name is checked at
    // the first window scored, so a text without windows never checks it.
    const comparator::fuzzy::PreparedSearch search(key, metric, threshold_kind, threshold);

    // Every window is scored, also one that trims to nothing.
    Candidates accepted;
    while (const auto next = windows.next()) {
        const auto [passes, score] = search(preprocessor::trim_whitespace(next->text));
        if (passes) accepted.push_back({next->start, next->end, score});
    }
    return conflict_solver::solver(prepared.text, std::move(accepted), strategies);
}

}  // namespace spotter::fuzzy_token_extract
