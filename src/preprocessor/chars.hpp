#pragma once

// Character-level views of prepared texts. Texts reach the logic as valid UTF-8
// (converted from Python str), so decoding here does not validate.

#include <cstdint>
#include <string>
#include <string_view>

namespace spotter::preprocessor {

// The code points of a UTF-8 text, one element per character.
std::u32string decode(std::string_view utf8);

// The UTF-8 form of a sequence of code points.
std::string encode(std::u32string_view chars);

// Number of characters in a UTF-8 text.
std::uint64_t char_count(std::string_view utf8);

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// `chars` without leading and trailing white space.
std::u32string_view trim_whitespace(std::u32string_view chars);

}  // namespace spotter::preprocessor
