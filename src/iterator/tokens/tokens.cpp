#include "iterator/tokens/tokens.hpp"

#include <cstddef>
#include <memory>
#include <utility>

#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::iterator::tokens {

namespace {

// Occurrences of a separator in a text, in ascending order, one at a time, in
// time linear in the text (prefix-function matching). With `overlapping`
// false the search resumes after each occurrence, as a left-to-right split
// does. An empty separator occurs at every position, the end of the text
// included.
class Occurrences {
public:
    Occurrences(std::u32string_view text, std::u32string_view separator, bool overlapping)
        : text_(text), separator_(separator), overlapping_(overlapping), border_(separator.size()) {
        // border_[k]: length of the longest proper border of separator[0..k].
        for (std::size_t k = 1, border = 0; k < separator.size(); ++k) {
            while (border > 0 && separator[k] != separator[border]) border = border_[border - 1];
            if (separator[k] == separator[border]) ++border;
            border_[k] = border;
        }
    }

    // Where the next occurrence starts, or nothing past the last.
    std::optional<std::size_t> next() {
        const std::size_t m = separator_.size();
        if (m == 0) {
            if (at_ > text_.size()) return std::nullopt;
            return at_++;
        }
        while (at_ < text_.size()) {
            const char32_t c = text_[at_++];
            while (matched_ > 0 && c != separator_[matched_]) matched_ = border_[matched_ - 1];
            if (c == separator_[matched_]) ++matched_;
            if (matched_ == m) {
                matched_ = overlapping_ ? border_[m - 1] : 0;
                return at_ - m;
            }
        }
        return std::nullopt;
    }

private:
    std::u32string_view text_;
    std::u32string_view separator_;
    bool overlapping_;
    std::vector<std::size_t> border_;
    std::size_t at_ = 0;       // the next character to read
    std::size_t matched_ = 0;  // separator characters matched before it
};

}  // namespace

struct TokenIterator::Tokens {
    Occurrences occurrences;
    std::uint64_t separator_length;
    std::uint64_t token_start = 0;
    bool ended = false;

    // The next token, or nothing after the last.
    std::optional<Span> next(std::uint64_t text_length) {
        while (!ended) {
            const auto i = occurrences.next();
            if (!i) {
                ended = true;
                if (token_start != text_length) return Span{token_start, text_length};
                return std::nullopt;
            }
            // An occurrence one character after the previous one (a run such
            // as "----" at "--", or any run at an empty separator) is
            // absorbed rather than leaving an empty token.
            if (*i + separator_length == token_start + 1) {
                ++token_start;
                continue;
            }
            const Span token{token_start, *i};
            token_start = *i + separator_length;
            return token;
        }
        return std::nullopt;
    }
};

TokenIterator::TokenIterator(std::u32string_view text, std::u32string_view separator,
                             std::uint64_t window)
    : tokens_(std::make_unique<Tokens>(Tokens{Occurrences(text, separator, true), separator.size()})),
      text_(text),
      window_(window) {}

TokenIterator::~TokenIterator() = default;

std::optional<Window> TokenIterator::next() {
    // A window of 0 tokens would end before its first token; there is none.
    if (window_ == 0) return std::nullopt;
    while (const auto token = tokens_->next(text_.size())) {
        // The ring grows up to a window's worth of tokens, then `slot_` is
        // the oldest token's, which the next one replaces.
        if (recent_.size() < window_) {
            recent_.push_back(*token);
            if (recent_.size() < window_) continue;
        } else {
            recent_[slot_] = *token;
            if (++slot_ == window_) slot_ = 0;
        }
        const std::uint64_t start = recent_[slot_].start;
        const std::uint64_t end = token->end;
        // Token positions never exceed the text's length, so `start` is in
        // range; a wrapped length (start > end) is clamped to the rest of the
        // text.
        const std::uint64_t length = end - start;
        return Window{start, end, text_.substr(start, length)};
    }
    return std::nullopt;
}

std::uint64_t count_pattern_tokens(std::u32string_view pattern, std::u32string_view separator) {
    if (separator.empty()) return pattern.size();
    std::uint64_t pieces = 1;
    Occurrences occurrences(pattern, separator, false);
    while (occurrences.next()) ++pieces;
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
