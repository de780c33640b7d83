#pragma once

// Preparation of texts, patterns and separators before matching.

#include <cstdint>
#include <string>
#include <string_view>

namespace spotter::preprocessor {

// Line feeds become spaces; with `case_insensitive` the text is replaced by its
// full Unicode lowercase form (final sigma included; U+0130 becomes two
// characters); with `special_char_insensitive` a fixed set of accented
// lowercase letters, '@' and '€' fold to plain letters. Steps run in that order.
std::string preprocess(std::string_view text, bool case_insensitive,
                       bool special_char_insensitive);

// Without case or special-character folding the prepared text differs from
// the original only in its line feeds, so callers can read the original
// itself, taking each line feed for a space (as_prepared): same characters,
// same positions, same white space.
constexpr bool only_line_feeds_change(bool case_insensitive, bool special_char_insensitive) {
    return !case_insensitive && !special_char_insensitive;
}

// The prepared form of character `c` of such an original.
constexpr char32_t as_prepared(char32_t c) { return c == U'\n' ? U' ' : c; }

// preprocess(), also telling whether the prepared text is known to be ASCII
// (then character positions are byte offsets). `ascii` false means nothing.
struct PreparedText {
    std::string text;
    bool ascii;
};
PreparedText prepare(std::string_view text, bool case_insensitive, bool special_char_insensitive);

}  // namespace spotter::preprocessor
