#include "preprocessor/chars.hpp"

namespace spotter::preprocessor {

std::u32string decode(std::string_view utf8) {
    std::u32string chars;
    chars.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            chars.push_back(lead);
            ++p;
        } else if (lead < 0xE0) {
            chars.push_back((char32_t(lead & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if (lead < 0xF0) {
            chars.push_back((char32_t(lead & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) |
                            (p[2] & 0x3F));
            p += 3;
        } else {
            chars.push_back((char32_t(lead & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                            (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F));
            p += 4;
        }
    }
    chars.shrink_to_fit();
    return chars;
}

std::string encode(std::u32string_view chars) {
    std::string utf8;
    utf8.reserve(chars.size());
    for (const char32_t c : chars) {
        if (c < 0x80) {
            utf8.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
            utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            utf8.push_back(static_cast<char>(0xF0 | (c >> 18)));
            utf8.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return utf8;
}

std::uint64_t char_count(std::string_view utf8) {
    std::uint64_t count = 0;
    for (const char byte : utf8) {
        // Every character has exactly one byte that is not a continuation byte.
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }
    return count;
}

std::u32string_view trim_whitespace(std::u32string_view chars) {
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && is_white_space(chars[first])) ++first;
    while (last > first && is_white_space(chars[last - 1])) --last;
    return chars.substr(first, last - first);
}

}  // namespace spotter::preprocessor
