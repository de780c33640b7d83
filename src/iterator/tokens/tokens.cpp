#include "iterator/tokens/tokens.hpp"

#include <cstddef>
#include <utility>

#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::iterator::tokens {

namespace {

enum class Overlap { all, none };

// Calls `on_match(i)` for each position i at which `separator` occurs in
// `text`, in ascending order, in time linear in the text (prefix-function
// matching). With Overlap::none the search resumes after each occurrence, as a
// left-to-right split does. An empty separator occurs at every position, the
// end of the text included.
template <class OnMatch>
void for_each_occurrence(std::u32string_view text, std::u32string_view separator, Overlap overlap,
                         OnMatch on_match) {
    const std::size_t n = text.size();
    const std::size_t m = separator.size();
    if (m == 0) {
        for (std::size_t i = 0; i <= n; ++i) on_match(i);
        return;
    }
    // prefix[k]: length of the longest proper border of separator[0..k].
    std::vector<std::size_t> prefix(m, 0);
    for (std::size_t k = 1, border = 0; k < m; ++k) {
        while (border > 0 && separator[k] != separator[border]) border = prefix[border - 1];
        if (separator[k] == separator[border]) ++border;
        prefix[k] = border;
    }
    std::size_t matched = 0;
    for (std::size_t j = 0; j < n; ++j) {
        while (matched > 0 && text[j] != separator[matched]) matched = prefix[matched - 1];
        if (text[j] == separator[matched]) ++matched;
        if (matched == m) {
            on_match(j + 1 - m);
            matched = overlap == Overlap::all ? prefix[m - 1] : 0;
        }
    }
}

}  // namespace

TokenIterator::TokenIterator(std::u32string_view text, std::u32string_view separator,
                             std::uint64_t window)
    : text_(text), window_(window) {
    const std::uint64_t n = text.size();
    const std::uint64_t m = separator.size();
    std::uint64_t token_start = 0;
    for_each_occurrence(text, separator, Overlap::all, [&](std::uint64_t i) {
        // An occurrence one character after the previous one (a run such as
        // "----" at "--", or any run at an empty separator) is absorbed
        // rather than leaving an empty token.
        if (i + m == token_start + 1) {
            ++token_start;
            return;
        }
        spans_.push_back({token_start, i});
        token_start = i + m;
    });
    if (token_start != n) spans_.push_back({token_start, n});
    count_ = spans_.size();
}

std::optional<Window> TokenIterator::next() {
    // A window of 0 tokens would end before its first token; there is none.
    if (window_ == 0 || index_ >= count_ || window_ > count_ - index_) return std::nullopt;
    const std::uint64_t start = spans_[index_].start;
    const std::uint64_t end = spans_[index_ + window_ - 1].end;
    ++index_;
    // Token positions never exceed the text's length, so `start` is in range;
    // a wrapped length (start > end) is clamped to the rest of the text.
    const std::uint64_t length = end - start;
    return Window{start, end, text_.substr(start, length)};
}

std::uint64_t count_pattern_tokens(std::u32string_view pattern, std::u32string_view separator) {
    if (separator.empty()) return pattern.size();
    std::uint64_t pieces = 1;
    for_each_occurrence(pattern, separator, Overlap::none, [&](std::uint64_t) { ++pieces; });
    return pieces;
}

PreparedTokens prepare_tokens(std::string_view s, std::string_view pattern,
                              std::string_view tokenizer_pattern, bool case_insensitive,
                              bool special_char_insensitive) {
    PreparedTokens prepared =
        prepare_pattern(pattern, tokenizer_pattern, case_insensitive, special_char_insensitive);
    prepared.text = preprocessor::prepare(s, case_insensitive, special_char_insensitive);
    return prepared;
}

PreparedTokens prepare_pattern(std::string_view pattern, std::string_view tokenizer_pattern,
                               bool case_insensitive, bool special_char_insensitive) {
    PreparedTokens prepared;
    const std::u32string untrimmed = preprocessor::decode(
        preprocessor::preprocess(pattern, case_insensitive, special_char_insensitive));
    prepared.separator_utf8 =
        preprocessor::preprocess(tokenizer_pattern, case_insensitive, special_char_insensitive);
    prepared.separator = preprocessor::decode(prepared.separator_utf8);
    prepared.window = count_pattern_tokens(untrimmed, prepared.separator);
    prepared.key = preprocessor::trim_whitespace(untrimmed);
    return prepared;
}

}  // namespace spotter::iterator::tokens
