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

// preprocess(), also telling whether the prepared text is known to be ASCII
// (then character positions are byte offsets). `ascii` false means nothing.
struct PreparedText {
    std::string text;
    bool ascii;
};
PreparedText prepare(std::string_view text, bool case_insensitive, bool special_char_insensitive);

}  // namespace spotter::preprocessor
