#pragma once

// Character-level views of prepared texts. Texts reach the logic as valid UTF-8
// (converted from Python str), so decoding here does not validate.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace spotter::preprocessor {

// The code points of a UTF-8 text, one element per character.
std::u32string decode(std::string_view utf8);

// decode(), into `chars` (replacing its contents), so that a caller decoding
// many small pieces reuses one buffer.
void decode_into(std::string_view utf8, std::u32string& chars);

// The UTF-8 form of a sequence of code points.
std::string encode(std::u32string_view chars);

// Number of characters in a UTF-8 text.
std::uint64_t char_count(std::string_view utf8);

// True when every byte of `utf8` is ASCII, so bytes and characters coincide.
bool is_ascii(std::string_view utf8);

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// `chars` without leading and trailing white space.
std::u32string_view trim_whitespace(std::u32string_view chars);

// The same on UTF-8, as a view of `utf8`.
std::string_view trim_whitespace_view(std::string_view utf8);

// Byte length of the UTF-8 character whose first byte is `lead`.
constexpr std::size_t utf8_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The character that starts at byte `at` of `utf8`.
constexpr char32_t decode_at(std::string_view utf8, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return lead;
    if (lead < 0xE0) return (char32_t(lead & 0x1F) << 6) | (byte(1) & 0x3F);
    if (lead < 0xF0) {
        return (char32_t(lead & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    }
    return (char32_t(lead & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
           (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
}

// Byte offset of the character that ends at byte `end` (exclusive) of `utf8`;
// requires end > 0.
constexpr std::size_t char_before(std::string_view utf8, std::size_t end) {
    std::size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace spotter::preprocessor
