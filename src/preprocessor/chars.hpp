#pragma once

// Character-level views of prepared texts. Texts reach the logic as valid UTF-8
// (converted from Python str), so decoding here does not validate.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace spotter::preprocessor {

// The code points of a UTF-8 text, one element per character.
std::u32string decode(std::string_view utf8);

// decode(), into `chars` (replacing its contents), so that a caller decoding
// many small pieces reuses one buffer. With `line_feeds_as_spaces`, each line
// feed comes out as a space, as text preparation leaves it.
void decode_into(std::string_view utf8, std::u32string& chars,
                 bool line_feeds_as_spaces = false);

// The UTF-8 form of a sequence of code points.
std::string encode(std::u32string_view chars);

// Number of characters in a UTF-8 text.
std::uint64_t char_count(std::string_view utf8);

// Number of characters in the lowercase form of a UTF-8 text (the text
// itself need not be lowercase): U+0130, whose lowercase form has two
// characters, counts twice, every other character once. Same pass as
// char_count().
std::uint64_t lowercased_char_count(std::string_view utf8);

// The widest vectors that char_count() and the byte search may use, in
// bytes: 64 (AVX-512), 32 (AVX2) or 0 (none, or SSE2 where a loop has it),
// each as far as the machine has it. Only tests lower it, to run every path
// on one machine.
extern int widest_vectors;

// True when every byte of `utf8` is ASCII, so bytes and characters coincide.
bool is_ascii(std::string_view utf8);

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Byte length of the UTF-8 character whose first byte is `lead`.
constexpr std::size_t utf8_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Byte offset of the character after the one that starts at byte `at`.
constexpr std::size_t next_char(std::string_view utf8, std::size_t at) {
    return at + utf8_length(static_cast<unsigned char>(utf8[at]));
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

// The first character boundary at or after byte `at` of `utf8`, at most its size.
constexpr std::size_t char_boundary(std::string_view utf8, std::size_t at) {
    while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) ++at;
    return at;
}

// How many bytes of `text` the counts of ASCII characters give room for,
// each byte taking one from its own count; a count at its type's largest
// value never runs out. Bytes of characters beyond ASCII have none.
template <typename Count>
constexpr std::size_t drawn(const std::array<Count, 128>& counts, std::string_view text) {
    std::array<Count, 128> taken{};
    std::size_t found = 0;
    for (const char b : text) {
        const auto c = static_cast<unsigned char>(b);
        const bool kept = c < 128 && (taken[c & 127] < counts[c & 127] ||
                                      counts[c & 127] == std::numeric_limits<Count>::max());
        taken[c & 127] += kept;
        found += kept;
    }
    return found;
}

// A run of white space in a UTF-8 text: the byte offset where it stops (its
// far end from where the scan began) and its number of characters.
struct WhiteRun {
    std::size_t byte;
    std::uint64_t chars;
};

// The white run that ends at byte `at`, scanning backward at most `most`
// characters.
WhiteRun white_run_before(std::string_view utf8, std::size_t at,
                          std::uint64_t most = UINT64_MAX);

// The white run that starts at byte `at`, scanning forward at most `most`
// characters.
WhiteRun white_run_after(std::string_view utf8, std::size_t at,
                         std::uint64_t most = UINT64_MAX);

// `chars` without leading and trailing white space.
std::u32string_view trim_whitespace(std::u32string_view chars);

// The same on UTF-8, as a view of `utf8`.
std::string_view trim_whitespace(std::string_view utf8);

// Byte offsets and character indices of one UTF-8 text, for callers that
// visit places in ascending order: each step counts only the stretch since
// the last one, so a whole scan costs one pass. On an ASCII text the two
// coincide and nothing is counted.
class Utf8Cursor {
public:
    Utf8Cursor(std::string_view utf8, bool ascii) : utf8_(utf8), ascii_(ascii) {}

    // Character index of byte `at`, a character boundary at or after every
    // byte or index asked for before.
    std::uint64_t index_of(std::size_t at) {
        if (ascii_) return at;
        index_ += char_count(utf8_.substr(byte_, at - byte_));
        byte_ = at;
        return index_;
    }

    // Byte offset of character `index` (the text's size when the text has no
    // more characters), `index` being at or after every index or byte asked
    // for before.
    std::size_t byte_of(std::uint64_t index) {
        if (ascii_) return index < utf8_.size() ? index : utf8_.size();
        while (index_ < index && byte_ < utf8_.size()) {
            byte_ = next_char(utf8_, byte_);
            ++index_;
        }
        return byte_;
    }

private:
    std::string_view utf8_;
    bool ascii_;
    std::size_t byte_ = 0;  // characters before byte_ number index_
    std::uint64_t index_ = 0;
};

}  // namespace spotter::preprocessor
