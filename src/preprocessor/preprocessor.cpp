#include "preprocessor/preprocessor.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "preprocessor/chars.hpp"

namespace spotter::preprocessor {

namespace {

void lowercase_piece(std::string_view piece, icu::StringByteSink<std::string>& sink) {
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())),
                              sink, nullptr, status);
    // The input is valid UTF-8 by construction; the only failure left is memory.
    if (U_FAILURE(status)) throw std::bad_alloc();
}

// Full default lowercase mapping (root locale: no language-specific rules).
// ICU takes at most 2^31 - 1 bytes at once, so longer texts are cut at a
// space or a digit: neither is cased nor case-ignorable, so no context rule
// (final sigma) looks across the cut.
std::string lowercase(std::string_view text) {
    constexpr std::size_t piece_limit = std::size_t{1} << 30;
    std::string lowered;
    lowered.reserve(text.size());
    icu::StringByteSink<std::string> sink(&lowered);
    while (text.size() > piece_limit) {
        std::size_t cut = piece_limit;
        while (cut < text.size() && text[cut] != ' ' && !(text[cut] >= '0' && text[cut] <= '9')) {
            ++cut;
        }
        if (cut >= std::size_t{INT32_MAX}) throw std::bad_alloc();
        lowercase_piece(text.substr(0, cut), sink);
        text.remove_prefix(cut);
    }
    lowercase_piece(text, sink);
    return lowered;
}

constexpr char32_t fold(char32_t c) {
    switch (c) {
        case U'à': case U'â': case U'ä': case U'@': return U'a';
        case U'ç': return U'c';
        case U'è': case U'é': case U'ê': case U'ë': case U'€': return U'e';
        case U'ï': return U'i';
        case U'ù': case U'û': case U'ü': return U'u';
        default: return c;
    }
}

std::string fold_special_chars(const std::string& text) {
    std::u32string chars = decode(text);
    std::transform(chars.begin(), chars.end(), chars.begin(), fold);
    return encode(chars);
}

}  // namespace

std::string preprocess(std::string text, bool case_insensitive, bool special_char_insensitive) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    if (case_insensitive) text = lowercase(text);
    if (special_char_insensitive) text = fold_special_chars(text);
    return text;
}

std::string trim_whitespace(std::string_view text) {
    return encode(trim_whitespace(std::u32string_view(decode(text))));
}

std::string char_substring(std::string_view text, std::uint64_t start, std::uint64_t count) {
    std::size_t byte = 0;
    auto skip_char = [&] {
        do ++byte;
        while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80);
    };
    for (std::uint64_t i = 0; i < start && byte < text.size(); ++i) skip_char();
    const std::size_t first = byte;
    for (std::uint64_t i = 0; i < count && byte < text.size(); ++i) skip_char();
    return std::string(text.substr(first, byte - first));
}

}  // namespace spotter::preprocessor

