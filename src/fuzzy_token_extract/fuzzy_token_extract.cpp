#include "fuzzy_token_extract/fuzzy_token_extract.hpp"

#include <string>
#include <utility>

#include "comparator/fuzzy/fuzzy.hpp"
#include "conflict_solver/solver.hpp"
#include "iterator/tokens/tokens.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::fuzzy_token_extract {

Candidates extract(std::string s, std::string pattern, std::string tokenizer_pattern,
                   bool case_insensitive, bool special_char_insensitive, std::string metric,
                   double threshold, std::uint8_t threshold_kind,
                   std::vector<std::string> strategies) {
    using preprocessor::preprocess;
    s = preprocess(std::move(s), case_insensitive, special_char_insensitive);
    pattern = preprocess(std::move(pattern), case_insensitive, special_char_insensitive);
    tokenizer_pattern =
        preprocess(std::move(tokenizer_pattern), case_insensitive, special_char_insensitive);

    // Decoded once: windows are then handed to the comparator as ranges of
    // code points, and the solver reads the same decoded text.
    const std::u32string text = preprocessor::decode(s);
    const std::u32string pattern_chars = preprocessor::decode(pattern);
    const std::u32string separator = preprocessor::decode(tokenizer_pattern);

    // The untrimmed pattern sets the window size: separators at its ends count.
    const std::uint64_t window = iterator::tokens::count_pattern_tokens(pattern_chars, separator);
    iterator::tokens::TokenIterator windows(text, separator, window);
    const std::u32string_view key = preprocessor::trim_whitespace(pattern_chars);

    // The pattern is prepared for scoring once; the metric name is checked at
    // the first window scored, so a text without windows never checks it.
    const comparator::fuzzy::PreparedSearch search(key, metric, threshold_kind, threshold);

    // Every window is scored, also one that trims to nothing.
    Candidates accepted;
    while (const auto next = windows.next()) {
        const auto [passes, score] = search(preprocessor::trim_whitespace(next->text));
        if (passes) accepted.push_back({next->start, next->end, score});
    }
    return conflict_solver::solver(text, std::move(accepted), strategies);
}

}  // namespace spotter::fuzzy_token_extract
