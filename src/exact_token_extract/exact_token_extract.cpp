#include "exact_token_extract/exact_token_extract.hpp"

#include <string>
#include <utility>

#include "iterator/tokens/tokens.hpp"
#include "preprocessor/chars.hpp"

namespace spotter::exact_token_extract {

Candidates extract(std::string s, std::string pattern, std::string tokenizer_pattern,
                   bool case_insensitive, bool special_char_insensitive) {
    const auto prepared = iterator::tokens::prepare_tokens(
        std::move(s), std::move(pattern), std::move(tokenizer_pattern), case_insensitive,
        special_char_insensitive);
    iterator::tokens::TokenIterator windows(
        prepared.text, prepared.separator,
        iterator::tokens::count_pattern_tokens(prepared.pattern, prepared.separator));
    const std::u32string_view key = preprocessor::trim_whitespace(prepared.pattern);

    Candidates found;
    while (const auto next = windows.next()) {
        if (preprocessor::trim_whitespace(next->text) == key) {
            found.push_back({next->start, next->end, 0.0});
        }
    }
    return found;
}

}  // namespace spotter::exact_token_extract
