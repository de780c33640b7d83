#include "preprocessor/preprocessor.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// The fold of special characters, on UTF-8 in place: every folded character
// becomes one ASCII byte, so the text only shrinks. Folded: à â ä ç è é ê ë ï
// ù û ü (two bytes, lead 0xC3), '@' and '€' (E2 82 AC).
void fold_special_chars(std::string& text) {
    constexpr auto latin1_fold = [] {
        std::array<char, 64> table{};  // second byte 0x80..0xBF after lead 0xC3
        const auto set = [&](char32_t c, char to) { table[(c - 0xC0) & 0x3F] = to; };
        for (const char32_t c : {U'à', U'â', U'ä'}) set(c, 'a');
        set(U'ç', 'c');
        for (const char32_t c : {U'è', U'é', U'ê', U'ë'}) set(c, 'e');
        set(U'ï', 'i');
        for (const char32_t c : {U'ù', U'û', U'ü'}) set(c, 'u');
        return table;
    }();
    const std::size_t size = text.size();
    char* const data = text.data();
    std::size_t out = 0;
    for (std::size_t in = 0; in < size;) {
        const auto byte = static_cast<unsigned char>(data[in]);
        if (byte == '@') {
            data[out++] = 'a';
            ++in;
        } else if (byte == 0xC3 && latin1_fold[static_cast<unsigned char>(data[in + 1]) & 0x3F]) {
            data[out++] = latin1_fold[static_cast<unsigned char>(data[in + 1]) & 0x3F];
            in += 2;
        } else if (byte == 0xE2 && static_cast<unsigned char>(data[in + 1]) == 0x82 &&
                   static_cast<unsigned char>(data[in + 2]) == 0xAC) {
            data[out++] = 'e';
            in += 3;
        } else {
            const std::size_t length = utf8_length(byte);
            // memmove: the output never runs ahead of the input.
            if (out != in) std::memmove(data + out, data + in, length);
            out += length;
            in += length;
        }
    }
    text.resize(out);
}

// Copies `size` bytes with line feeds turned into spaces; returns whether they
// are all ASCII. One pass, 32 or 16 bytes at a time where the machine allows.
bool finish_line_feeds(const char* from, char* to, std::size_t at, std::size_t size,
                       unsigned high) {
    for (; at < size; ++at) {
        high |= static_cast<unsigned char>(from[at]) & 0x80;
        to[at] = from[at] == '\n' ? ' ' : from[at];
    }
    return high == 0;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool copy_line_feeds_avx2(const char* from, char* to,
                                                          std::size_t size) {
    const __m256i line_feed = _mm256_set1_epi8('\n');
    const __m256i space = _mm256_set1_epi8(' ');
    __m256i high = _mm256_setzero_si256();
    std::size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at));
        high = _mm256_or_si256(high, block);
        const __m256i feeds = _mm256_cmpeq_epi8(block, line_feed);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at),
                            _mm256_blendv_epi8(block, space, feeds));
    }
    return finish_line_feeds(from, to, at, size,
                             static_cast<unsigned>(_mm256_movemask_epi8(high)));
}
#endif

bool copy_line_feeds(const char* from, char* to, std::size_t size) {
    std::size_t at = 0;
    unsigned high = 0;  // non-zero once a byte >= 0x80 was seen
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return copy_line_feeds_avx2(from, to, size);
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i space = _mm_set1_epi8(' ');
    for (; at + 16 <= size; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        high |= static_cast<unsigned>(_mm_movemask_epi8(block));
        const __m128i feeds = _mm_cmpeq_epi8(block, line_feed);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                         _mm_or_si128(_mm_andnot_si128(feeds, block), _mm_and_si128(feeds, space)));
    }
#endif
    return finish_line_feeds(from, to, at, size, high);
}

// Both flags on an ASCII text in one pass: the full lowercase mapping of an
// ASCII text is A-Z to a-z (the two context rules concern non-ASCII letters),
// and the only ASCII character folded is '@'.
void prepare_ascii(std::string& text, bool case_insensitive, bool special_char_insensitive) {
    char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t at = 0;
#if defined(__x86_64__)
    // 'A'..'Z' are the signed bytes above 'A' - 1 and below 'Z' + 1.
    const __m128i above = _mm_set1_epi8('A' - 1);
    const __m128i below = _mm_set1_epi8('Z' + 1);
    const __m128i shift = _mm_set1_epi8(case_insensitive ? 0x20 : 0);
    const __m128i at_sign = _mm_set1_epi8('@');
    const __m128i fold_at = _mm_set1_epi8(special_char_insensitive ? 'a' - '@' : 0);
    for (; at + 16 <= size; at += 16) {
        auto* const p = reinterpret_cast<__m128i*>(data + at);
        __m128i block = _mm_loadu_si128(p);
        const __m128i upper =
            _mm_and_si128(_mm_cmpgt_epi8(block, above), _mm_cmplt_epi8(block, below));
        const __m128i ats = _mm_cmpeq_epi8(block, at_sign);
        block = _mm_add_epi8(block, _mm_and_si128(upper, shift));
        block = _mm_add_epi8(block, _mm_and_si128(ats, fold_at));
        _mm_storeu_si128(p, block);
    }
#endif
    for (; at < size; ++at) {
        const auto byte = static_cast<unsigned char>(data[at]);
        if (case_insensitive && byte >= 'A' && byte <= 'Z') {
            data[at] = static_cast<char>(byte + 0x20);
        }
        if (special_char_insensitive && byte == '@') data[at] = 'a';
    }
}

// The text's own copy, with line feeds turned into spaces, made block by
// block: each block is sized (zeroed) while it fits the first-level cache and
// then filled in one pass over the original. Returns whether the text is ASCII.
bool copy_replacing_line_feeds(std::string_view from, std::string& to) {
    constexpr std::size_t block = 16 * 1024;
    to.reserve(from.size());
    bool ascii = true;
    for (std::size_t at = 0; at < from.size(); at += block) {
        const std::size_t size = std::min(block, from.size() - at);
        to.resize(at + size);
        ascii &= copy_line_feeds(from.data() + at, to.data() + at, size);
    }
    return ascii;
}

}  // namespace

PreparedText prepare(std::string_view original, bool case_insensitive,
                     bool special_char_insensitive) {
    std::string text;
    const bool ascii = copy_replacing_line_feeds(original, text);
    if (ascii) {
        if (case_insensitive || special_char_insensitive) {
            prepare_ascii(text, case_insensitive, special_char_insensitive);
        }
    } else {
        if (case_insensitive) text = lowercase(text);
        if (special_char_insensitive) fold_special_chars(text);
    }
    return {std::move(text), ascii};
}

std::string preprocess(std::string_view text, bool case_insensitive,
                       bool special_char_insensitive) {
    return prepare(text, case_insensitive, special_char_insensitive).text;
}

}  // namespace spotter::preprocessor

