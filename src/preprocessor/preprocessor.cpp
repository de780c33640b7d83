#include "preprocessor/preprocessor.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "byte_search/byte_search.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/lowercase.hpp"

namespace spotter::preprocessor {

namespace {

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

// Copies `size` bytes with line feeds turned into spaces and, with
// `lowercase`, 'A'..'Z' lowercased (the full lowercase mapping of an ASCII
// character, in any context); returns whether they are all ASCII. One pass,
// 32 or 16 bytes at a time where the machine allows.
bool finish_first_pass(const char* from, char* to, std::size_t at, std::size_t size,
                       bool lowercase, unsigned high) {
    for (; at < size; ++at) {
        const char c = from[at];
        high |= static_cast<unsigned char>(c) & 0x80;
        to[at] = c == '\n'                          ? ' '
                 : lowercase && c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A'))
                                                     : c;
    }
    return high == 0;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool first_pass_avx2(const char* from, char* to,
                                                     std::size_t size, bool lowercase) {
    const __m256i line_feed = _mm256_set1_epi8('\n');
    const __m256i space = _mm256_set1_epi8(' ');
    // 'A'..'Z' are the signed bytes above 'A' - 1 and below 'Z' + 1.
    const __m256i above = _mm256_set1_epi8('A' - 1);
    const __m256i below = _mm256_set1_epi8('Z' + 1);
    const __m256i shift = _mm256_set1_epi8(lowercase ? 'a' - 'A' : 0);
    __m256i high = _mm256_setzero_si256();
    std::size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at));
        high = _mm256_or_si256(high, block);
        const __m256i upper =
            _mm256_and_si256(_mm256_cmpgt_epi8(block, above), _mm256_cmpgt_epi8(below, block));
        const __m256i feeds = _mm256_cmpeq_epi8(block, line_feed);
        block = _mm256_add_epi8(block, _mm256_and_si256(upper, shift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at),
                            _mm256_blendv_epi8(block, space, feeds));
    }
    return finish_first_pass(from, to, at, size, lowercase,
                             static_cast<unsigned>(_mm256_movemask_epi8(high)));
}
#endif

bool first_pass(const char* from, char* to, std::size_t size, bool lowercase) {
    std::size_t at = 0;
    unsigned high = 0;  // non-zero once a byte >= 0x80 was seen
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return first_pass_avx2(from, to, size, lowercase);
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i above = _mm_set1_epi8('A' - 1);
    const __m128i below = _mm_set1_epi8('Z' + 1);
    const __m128i shift = _mm_set1_epi8(lowercase ? 'a' - 'A' : 0);
    for (; at + 16 <= size; at += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        high |= static_cast<unsigned>(_mm_movemask_epi8(block));
        const __m128i upper =
            _mm_and_si128(_mm_cmpgt_epi8(block, above), _mm_cmplt_epi8(block, below));
        const __m128i feeds = _mm_cmpeq_epi8(block, line_feed);
        block = _mm_add_epi8(block, _mm_and_si128(upper, shift));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                         _mm_or_si128(_mm_andnot_si128(feeds, block), _mm_and_si128(feeds, space)));
    }
#endif
    return finish_first_pass(from, to, at, size, lowercase, high);
}

// The text's own copy after the first pass, made block by block: each block
// is sized (zeroed) while it fits the first-level cache and then filled in
// one pass over the original. Returns whether the text is ASCII.
bool copy_first_pass(std::string_view from, std::string& to, bool lowercase) {
    constexpr std::size_t block = 16 * 1024;
    to.clear();
    to.reserve(from.size());
    bool ascii = true;
    for (std::size_t at = 0; at < from.size(); at += block) {
        const std::size_t size = std::min(block, from.size() - at);
        to.resize(at + size);
        ascii &= first_pass(from.data() + at, to.data() + at, size, lowercase);
    }
    return ascii;
}

}  // namespace

void prepare(std::string_view original, bool case_insensitive, bool special_char_insensitive,
             PreparedText& prepared, std::string& scratch) {
    std::string& text = prepared.text;
    prepared.ascii = copy_first_pass(original, text, case_insensitive);
    // The first pass lowercased ASCII. '@' folds only after the lowercasing of
    // the rest: it stops the final-sigma rule and 'a' does not.
    if (prepared.ascii) {
        if (special_char_insensitive) std::replace(text.begin(), text.end(), '@', 'a');
    } else {
        if (case_insensitive) {
            scratch.swap(text);
            lowercase(scratch, text);
        }
        if (special_char_insensitive) fold_special_chars(text);
    }
}

PreparedText prepare(std::string_view original, bool case_insensitive,
                     bool special_char_insensitive) {
    PreparedText prepared;
    std::string scratch;
    prepare(original, case_insensitive, special_char_insensitive, prepared, scratch);
    return prepared;
}

std::string anchor_sources(char b, bool case_insensitive, bool special_char_insensitive) {
    const auto byte = static_cast<unsigned char>(b);
    if (byte >= 0x80 || b == ' ' || b == '\n') return {};
    if (special_char_insensitive && std::string_view("acieu").find(b) != std::string_view::npos) {
        return {};
    }
    if (case_insensitive && (b == 'i' || b == 'k')) return {};
    // A capital is in no lowercased key.
    if (case_insensitive && b >= 'A' && b <= 'Z') return {};
    std::string sources(1, b);
    if (case_insensitive && b >= 'a' && b <= 'z') sources += static_cast<char>(b - ('a' - 'A'));
    return sources;
}

std::uint64_t prepared_char_count(std::string_view part, bool case_insensitive) {
    return case_insensitive ? lowercased_char_count(part) : char_count(part);
}

PreparedStretches::PreparedStretches(std::string_view original, bool ascii, bool case_insensitive,
                                     bool special_char_insensitive, std::uint64_t margin,
                                     bool whole_white_runs)
    : original_(original), ascii_(ascii), case_insensitive_(case_insensitive),
      special_char_insensitive_(special_char_insensitive), margin_(margin),
      whole_white_runs_(whole_white_runs),
      reach_(margin < original.size() / 4 ? static_cast<std::size_t>(margin) * 4
                                          : original.size()) {}

// A short margin is walked character by character: most texts hold far
// fewer than four bytes per character, so pieces stay small. A long one is
// taken as its most bytes, so that no anchor costs more than a short walk.
constexpr std::uint64_t walked_margin = 64;

std::size_t PreparedStretches::reach_before(std::size_t hit) const {
    if (margin_ > walked_margin) return hit > reach_ ? hit - reach_ : 0;
    std::size_t at = hit;
    for (std::uint64_t i = 0; i < margin_ && at > 0; ++i) at = char_before(original_, at);
    return at;
}

std::size_t PreparedStretches::reach_after(std::size_t hit) const {
    if (margin_ > walked_margin) return std::min(original_.size(), hit + 1 + reach_);
    std::size_t at = hit + 1;  // anchors are ASCII
    for (std::uint64_t i = 0; i < margin_ && at < original_.size(); ++i) {
        at = next_char(original_, at);
    }
    return at;
}

void PreparedStretches::count_to(std::size_t at) {
    if (at >= counted_byte_) {
        counted_chars_ += prepared_chars(original_.substr(counted_byte_, at - counted_byte_));
    } else {
        counted_chars_ -= prepared_chars(original_.substr(at, counted_byte_ - at));
    }
    counted_byte_ = at;
}

std::uint64_t PreparedStretches::index_at(std::size_t at) {
    count_to(at);
    return counted_chars_;
}

std::uint64_t PreparedStretches::prepared_chars(std::string_view part) const {
    return ascii_ ? part.size() : prepared_char_count(part, case_insensitive_);
}

std::uint64_t PreparedStretches::prepared_length() const { return prepared_chars(original_); }

// The end of a piece that covers `margin` characters past `hit`, at a cut
// or the text's end. White space is a cut either side: no context rule
// looks across it.
std::size_t PreparedStretches::cut_after(std::size_t hit) const {
    std::size_t at = reach_after(hit);
    while (at < original_.size() && !is_lowercase_cut(original_[at])) ++at;
    while (whole_white_runs_ && at < original_.size() && is_white_space(decode_at(original_, at))) {
        at = next_char(original_, at);
    }
    return at;
}

std::size_t PreparedStretches::cut_before(std::size_t hit) const {
    std::size_t start = reach_before(hit);
    while (start > 0 && !is_lowercase_cut(original_[start])) --start;
    while (whole_white_runs_ && start > 0 &&
           is_white_space(decode_at(original_, char_before(original_, start)))) {
        start = char_before(original_, start);
    }
    return start;
}

bool PreparedStretches::prepare_around(std::size_t hit) {
    // The last piece, between cuts, serves every hit whose reach it holds:
    // hits in a long stretch without cuts share one piece.
    if (prepared_ && reach_before(hit) >= start_ && reach_after(hit) <= end_) return false;
    prepared_ = true;
    start_ = cut_before(hit);
    end_ = cut_after(hit);
    index_ = index_at(start_);
    prepare(original_.substr(start_, end_ - start_), case_insensitive_, special_char_insensitive_,
            piece_, scratch_);
    return true;
}

std::string preprocess(std::string_view text, bool case_insensitive,
                       bool special_char_insensitive) {
    return prepare(text, case_insensitive, special_char_insensitive).text;
}

}  // namespace spotter::preprocessor

