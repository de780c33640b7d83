#pragma once

// Tokens of a prepared text at a separator string, and windows of consecutive
// tokens over them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preprocessor/preprocessor.hpp"

namespace spotter::iterator::tokens {

// A token: character positions in the text, end exclusive. A separator that
// overlaps itself at a shift of more than one character (such as "abab") can
// leave start > end.
struct Span {
    std::uint64_t start;
    std::uint64_t end;
};

// One window of consecutive tokens: the start of its first token, the end of
// its last, and the text between them, separators included. When start > end
// the window's text is the rest of the text from start (the length
// end - start wraps around 2^64).
struct Window {
    std::uint64_t start;
    std::uint64_t end;
    std::u32string_view text;
};

// Cuts `text` into tokens at every occurrence of `separator` (overlapping ones
// included), then yields the windows of `window` consecutive tokens, one token
// further at each step. A text with T tokens gives T - window + 1 windows, none
// when window > T, and none when window is 0. The text is cut as the windows
// are asked for, holding only the last `window` tokens.
//
// Keeps views of `text` and `separator`: both must outlive the iterator, and
// the text its windows.
class TokenIterator {
public:
    TokenIterator(std::u32string_view text, std::u32string_view separator, std::uint64_t window);
    ~TokenIterator();

    // The next window, or nothing once the windows are exhausted.
    std::optional<Window> next();

private:
    struct Tokens;
    std::unique_ptr<Tokens> tokens_;
    std::u32string_view text_;
    std::uint64_t window_;
    std::vector<Span> recent_;  // ring of the last tokens cut
    std::size_t slot_ = 0;      // the oldest token's place, once the ring is full
};

// The window size for `pattern`: the number of pieces that splitting it at the
// non-overlapping occurrences of `separator` gives, empty pieces included. An
// empty separator splits between every two characters, and its empty pieces do
// not count, so the result is the number of characters.
std::uint64_t count_pattern_tokens(std::u32string_view pattern, std::u32string_view separator);

// What both token drivers start from: the strings of the search, each
// prepared with the caller's flags. The separator is decoded, so that windows
// are compared as ranges of code points, and kept as UTF-8 for byte searches;
// the text stays UTF-8 (with whether it is ASCII) for the drivers'
// one-character-separator scans, and is decoded by the drivers where they
// need it. `window` is counted on the untrimmed pattern, since separators at
// its ends count; `key` is the pattern trimmed of white space.
struct PreparedTokens {
    preprocessor::PreparedText text;
    std::u32string key;
    std::uint64_t window;
    std::u32string separator;
    std::string separator_utf8;
};

PreparedTokens prepare_tokens(std::string_view s, std::string_view pattern,
                              std::string_view tokenizer_pattern, bool case_insensitive,
                              bool special_char_insensitive);

// prepare_tokens() with the text left empty, for callers that read the original.
PreparedTokens prepare_pattern(std::string_view pattern, std::string_view tokenizer_pattern,
                               bool case_insensitive, bool special_char_insensitive);

}  // namespace spotter::iterator::tokens
