/*
 * Converts between UTF-8 and code points, counts the characters of UTF-8 text, and finds runs of
 * white space, without validating the input. decode_into picks a decoder template, so the
 * line-feed choice is fixed at compile time. Counting treats every byte that is not a continuation
 * byte as one character. count_chars picks an AVX-512, AVX2 or SSE2 loop from the text's size,
 * widest_vectors and the CPU, and each loop counts its leftover tail with the scalar loop.
 * lowercased_char_count reuses that pass and watches for 0xC4 bytes, searching for C4 B0 pairs
 * only when it saw one.
 */
#include "preprocessor/chars.hpp"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace spotter::preprocessor {

// count_chars compares this only with 64 and 32, so any value below 32 selects the SSE2 loop on
// x86-64.
int widest_vectors = 64;

namespace {

template <bool line_feeds_as_spaces>
void decode_chars(std::string_view utf8, std::u32string& chars) {
    chars.resize(utf8.size());  // never more characters than bytes
    std::size_t count = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        const unsigned char lead = *p;
        // The branch is chosen from the lead byte alone, and the later branches read p[1]..p[3]
        // unchecked, so every multi-byte sequence must be complete within the text.
        if (lead < 0x80) {
            chars[count++] = line_feeds_as_spaces && lead == '\n' ? U' ' : char32_t(lead);
            ++p;
        } else if (lead < 0xE0) {
            // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            chars[count++] = (char32_t(lead & 0x1F) << 6) | (p[1] & 0x3F);
            p += 2;
        } else if (lead < 0xF0) {
            chars[count++] = (char32_t(lead & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) |
                             (p[2] & 0x3F);
            p += 3;
        } else {
            chars[count++] = (char32_t(lead & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            p += 4;
        }
    }
    // Shrinks to the characters written, so "é" (two bytes) leaves a size of 1.
    chars.resize(count);
}

}  // namespace

void decode_into(std::string_view utf8, std::u32string& chars, bool line_feeds_as_spaces) {
    // Branching here keeps the line-feed test out of the per-byte loop, because each instantiation
    // has it as a constant.
    if (line_feeds_as_spaces) {
        decode_chars<true>(utf8, chars);
    } else {
        decode_chars<false>(utf8, chars);
    }
}

std::u32string decode(std::string_view utf8) {
    std::u32string chars;
    decode_into(utf8, chars);
    // Releases the slack left by sizing the buffer to the byte count first.
    chars.shrink_to_fit();
    return chars;
}

std::string encode(std::u32string_view chars) {
    std::string utf8;
    // One byte per character is a lower bound, and multi-byte forms grow the string past it.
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
            // Example: U+1F600 gives F0 9F 98 80.
            utf8.push_back(static_cast<char>(0xF0 | (c >> 18)));
            utf8.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return utf8;
}

namespace {

// With `watch`, `lead_c4` is set when a byte C4 (the lead byte of U+0130,
// among others) is met.
template <bool watch>
std::uint64_t count_lead_bytes(std::string_view utf8, bool& lead_c4) {
    std::uint64_t count = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Every character has exactly one byte that is not a continuation byte.
        count += (byte & 0xC0) != 0x80;
        if constexpr (watch) lead_c4 |= byte == 0xC4;
    }
    return count;
}

#if defined(__x86_64__)
// Continuation bytes are 0x80..0xBF, as signed bytes -128..-65. Each block
// adds 1 per other byte to byte-wide counters, which are summed before they
// can overflow.
template <bool watch>
__attribute__((target("avx2"))) std::uint64_t char_count_avx2(std::string_view utf8,
                                                              bool& lead_c4) {
    std::uint64_t count = 0;
    std::size_t at = 0;
    const __m256i below_lead = _mm256_set1_epi8(-65);
    const __m256i c4 = _mm256_set1_epi8(static_cast<char>(0xC4));
    __m256i seen = _mm256_setzero_si256();
    while (at + 32 <= utf8.size()) {
        __m256i counters = _mm256_setzero_si256();
        // Capping a batch at 255 blocks keeps each byte-wide counter at most 255, since each block
        // adds at most 1 per byte.
        for (int round = 0; round < 255 && at + 32 <= utf8.size(); ++round, at += 32) {
            const __m256i block =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(utf8.data() + at));
            // cmpgt sets a byte to -1 (all ones) where the byte is ASCII or a lead byte, so
            // subtracting it adds 1 there.
            counters = _mm256_sub_epi8(counters, _mm256_cmpgt_epi8(block, below_lead));
            if constexpr (watch) seen = _mm256_or_si256(seen, _mm256_cmpeq_epi8(block, c4));
        }
        // The sum of absolute differences against zero adds each group of eight byte counters into
        // one 64-bit lane, giving four lanes for 32 bytes.
        const __m256i sums = _mm256_sad_epu8(counters, _mm256_setzero_si256());
        alignas(32) std::uint64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
        count += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    // testz returns 1 only when seen is all zero, so the negation is true when any block held a
    // C4.
    if constexpr (watch) lead_c4 |= !_mm256_testz_si256(seen, seen);
    // Fewer than 32 bytes remain here, and the scalar loop counts them with the same flag.
    return count + count_lead_bytes<watch>(utf8.substr(at), lead_c4);
}

// char_count_avx2() over 64 bytes a block, the counters raised under a mask.
template <bool watch>
__attribute__((target("avx512bw"))) std::uint64_t char_count_avx512(std::string_view utf8,
                                                                    bool& lead_c4) {
    std::uint64_t count = 0;
    std::size_t at = 0;
    const __m512i below_lead = _mm512_set1_epi8(-65);
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i c4 = _mm512_set1_epi8(static_cast<char>(0xC4));
    __mmask64 seen = 0;
    while (at + 64 <= utf8.size()) {
        __m512i counters = _mm512_setzero_si512();
        for (int round = 0; round < 255 && at + 64 <= utf8.size(); ++round, at += 64) {
            const __m512i block = _mm512_loadu_si512(utf8.data() + at);
            // Only the lanes selected by the mask get one added, while the others keep their
            // counter.
            counters = _mm512_mask_add_epi8(counters, _mm512_cmpgt_epi8_mask(block, below_lead),
                                            counters, one);
            if constexpr (watch) seen |= _mm512_cmpeq_epi8_mask(block, c4);
        }
        alignas(64) std::uint64_t lanes[8];
        _mm512_store_si512(lanes, _mm512_sad_epu8(counters, _mm512_setzero_si512()));
        for (const std::uint64_t lane : lanes) count += lane;
    }
    if constexpr (watch) lead_c4 |= seen != 0;
    return count + count_lead_bytes<watch>(utf8.substr(at), lead_c4);
}

template <bool watch>
std::uint64_t char_count_sse2(std::string_view utf8, bool& lead_c4) {
    std::uint64_t count = 0;
    std::size_t at = 0;
    const __m128i below_lead = _mm_set1_epi8(-65);
    const __m128i c4 = _mm_set1_epi8(static_cast<char>(0xC4));
    __m128i seen = _mm_setzero_si128();
    while (at + 16 <= utf8.size()) {
        __m128i counters = _mm_setzero_si128();
        for (int round = 0; round < 255 && at + 16 <= utf8.size(); ++round, at += 16) {
            const __m128i block =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(utf8.data() + at));
            counters = _mm_sub_epi8(counters, _mm_cmpgt_epi8(block, below_lead));
            if constexpr (watch) seen = _mm_or_si128(seen, _mm_cmpeq_epi8(block, c4));
        }
        const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        // Adds the two 64-bit halves that hold the sums of the two groups of eight bytes.
        count += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
    // movemask is nonzero when any byte of seen has its top bit set, that is, when any byte
    // matched C4.
    if constexpr (watch) lead_c4 |= _mm_movemask_epi8(seen) != 0;
    return count + count_lead_bytes<watch>(utf8.substr(at), lead_c4);
}
#endif

template <bool watch>
std::uint64_t count_chars(std::string_view utf8, bool& lead_c4) {
#if defined(__x86_64__)
    // Texts under 64 bytes go to the scalar loop, so every vector loop sees at least one full
    // block.
    if (utf8.size() < 64) return count_lead_bytes<watch>(utf8, lead_c4);
    // The check runs at run time, and the target attributes let those loops use the instructions
    // whatever the build's baseline is.
    if (widest_vectors >= 64 && __builtin_cpu_supports("avx512bw")) {
        return char_count_avx512<watch>(utf8, lead_c4);
    }
    if (widest_vectors >= 32 && __builtin_cpu_supports("avx2")) {
        return char_count_avx2<watch>(utf8, lead_c4);
    }
    return char_count_sse2<watch>(utf8, lead_c4);
#else
    return count_lead_bytes<watch>(utf8, lead_c4);
#endif
}

}  // namespace

std::uint64_t char_count(std::string_view utf8) {
    bool unused = false;
    return count_chars<false>(utf8, unused);
}

// U+0130 is C4 B0: the pairs are sought only where the count met a C4.
std::uint64_t lowercased_char_count(std::string_view utf8) {
    bool lead_c4 = false;
    std::uint64_t count = count_chars<true>(utf8, lead_c4);
    // The pass counted each C4 B0 as one character, so each pair adds one more: "İ" counts 1 + 1 =
    // 2. B0 is a continuation byte, so pairs never overlap and skipping 2 bytes misses none.
    if (lead_c4) {
        for (std::size_t at = utf8.find("\xC4\xB0"); at != std::string_view::npos;
             at = utf8.find("\xC4\xB0", at + 2)) {
            ++count;
        }
    }
    return count;
}

bool is_ascii(std::string_view utf8) {
    const char* p = utf8.data();
    std::size_t left = utf8.size();
    // Eight bytes at a time; the compiler widens this further.
    while (left >= 64) {
        std::uint64_t any = 0;
        for (int i = 0; i < 8; ++i) {
            std::uint64_t word;
            std::memcpy(&word, p + 8 * i, 8);
            any |= word;
        }
        // Any byte with its top bit set among the 64 leaves a set bit in this mask.
        if (any & 0x8080808080808080ULL) return false;
        p += 64;
        left -= 64;
    }
    unsigned char any = 0;
    for (std::size_t i = 0; i < left; ++i) any |= static_cast<unsigned char>(p[i]);
    // An empty text or tail leaves any at 0, so the result is true.
    return any < 0x80;
}

std::u32string_view trim_whitespace(std::u32string_view chars) {
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && is_white_space(chars[first])) ++first;
    while (last > first && is_white_space(chars[last - 1])) --last;
    // For a text that is all white space, the second loop stops at first, giving an empty view.
    return chars.substr(first, last - first);
}

WhiteRun white_run_before(std::string_view utf8, std::size_t at, std::uint64_t most) {
    std::uint64_t run = 0;
    // Steps back one whole character per turn and stops at the limit, at byte 0 or before the
    // first character that is not white space, and returns the byte where the run begins.
    while (run < most && at > 0) {
        const std::size_t prev = char_before(utf8, at);
        if (!is_white_space(decode_at(utf8, prev))) break;
        at = prev;
        ++run;
    }
    return {at, run};
}

WhiteRun white_run_after(std::string_view utf8, std::size_t at, std::uint64_t most) {
    std::uint64_t run = 0;
    // Steps forward one character per turn while it is white space, and returns the byte just past
    // the run.
    while (run < most && at < utf8.size() && is_white_space(decode_at(utf8, at))) {
        at = next_char(utf8, at);
        ++run;
    }
    return {at, run};
}

std::string_view trim_whitespace(std::string_view utf8) {
    const std::size_t first = white_run_after(utf8, 0).byte;
    // For a text of only white space the backward scan would reach byte 0, and last - first would
    // wrap below zero, so the empty view at the end is returned first.
    if (first == utf8.size()) return utf8.substr(first);
    const std::size_t last = white_run_before(utf8, utf8.size()).byte;
    return utf8.substr(first, last - first);
}

}  // namespace spotter::preprocessor
