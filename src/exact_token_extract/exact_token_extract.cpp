#include "exact_token_extract/exact_token_extract.hpp"

#include <string>
#include <utility>

#include "iterator/tokens/tokens.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::exact_token_extract {

Candidates extract(std::string s, std::string pattern, std::string tokenizer_pattern,
                   bool case_insensitive, bool special_char_insensitive) {
    using preprocessor::preprocess;
    s = preprocess(std::move(s), case_insensitive, special_char_insensitive);
    pattern = preprocess(std::move(pattern), case_insensitive, special_char_insensitive);
    tokenizer_pattern =
        preprocess(std::move(tokenizer_pattern), case_insensitive, special_char_insensitive);

    // Decoded once: windows are then compared as ranges of code points.
    const std::u32string text = preprocessor::decode(s);
    const std::u32string pattern_chars = preprocessor::decode(pattern);
    const std::u32string separator = preprocessor::decode(tokenizer_pattern);

    // The untrimmed pattern sets the window size: separators at its ends count.
    const std::uint64_t window = iterator::tokens::count_pattern_tokens(pattern_chars, separator);
    iterator::tokens::TokenIterator windows(text, separator, window);
    const std::u32string_view key = preprocessor::trim_whitespace(pattern_chars);

    Candidates found;
    while (const auto next = windows.next()) {
        if (preprocessor::trim_whitespace(next->text) == key) {
            found.push_back({next->start, next->end, 0.0});
        }
    }
    return found;
}

}  // namespace spotter::exact_token_extract
