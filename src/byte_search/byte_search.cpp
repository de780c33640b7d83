#include "byte_search/byte_search.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "preprocessor/chars.hpp"

namespace spotter::byte_search {

namespace {

#if defined(__x86_64__)

// find_all over 32-byte blocks: one load of the block serves every key's
// first byte; each key's last byte is tested at its own offset.
// Also counts characters (bytes other than continuation bytes) block by block,
// so that each hit carries its character position; `chars` ends as the count
// before the returned offset. `fixed` > 0 is the number of keys, known at
// compile time for the common few-key searches; 0 takes it from `keys`.
template <bool count_chars, std::size_t fixed>
__attribute__((target("avx2,popcnt"))) std::size_t find_all_avx2(
    std::string_view text, const std::vector<std::string>& keys, std::size_t end,
    std::vector<Hit>& hits, std::uint64_t& chars) {
    const char* const base = text.data();
    const std::size_t count = fixed > 0 ? fixed : keys.size();  // at most 64
    __m256i firsts[64];
    __m256i lasts[64];
    std::size_t tails[64];  // offset of each key's last byte
    for (std::size_t i = 0; i < count; ++i) {
        firsts[i] = _mm256_set1_epi8(keys[i].front());
        lasts[i] = _mm256_set1_epi8(keys[i].back());
        tails[i] = keys[i].size() - 1;
    }
    const __m256i below_lead = _mm256_set1_epi8(-65);  // continuation bytes: -128..-65
    std::size_t at = 0;
    for (; at + 32 <= end; at += 32) {
        const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + at));
        __m256i matches[64];
        __m256i any_match = _mm256_setzero_si256();
        for (std::size_t i = 0; i < count; ++i) {
            const __m256i tail =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + at + tails[i]));
            matches[i] = _mm256_and_si256(_mm256_cmpeq_epi8(head, firsts[i]),
                                          _mm256_cmpeq_epi8(tail, lasts[i]));
            any_match = _mm256_or_si256(any_match, matches[i]);
        }
        if (!_mm256_testz_si256(any_match, any_match)) {
            const auto leads =
                count_chars ? static_cast<unsigned>(
                                  _mm256_movemask_epi8(_mm256_cmpgt_epi8(head, below_lead)))
                            : 0xFFFFFFFFu;
            auto any = static_cast<unsigned>(_mm256_movemask_epi8(any_match));
            while (any) {
                const auto bit = static_cast<unsigned>(__builtin_ctz(any));
                for (std::size_t i = 0; i < count; ++i) {
                    if ((static_cast<unsigned>(_mm256_movemask_epi8(matches[i])) >> bit & 1) &&
                        std::memcmp(base + at + bit, keys[i].data(), keys[i].size()) == 0) {
                        const auto before = static_cast<unsigned>(
                            __builtin_popcount(leads & ((1u << bit) - 1)));
                        hits.push_back({at + bit, i, chars + before});
                    }
                }
                any &= any - 1;
            }
        }
        if (count_chars) {
            chars += static_cast<unsigned>(__builtin_popcount(static_cast<unsigned>(
                _mm256_movemask_epi8(_mm256_cmpgt_epi8(head, below_lead)))));
        } else {
            chars += 32;
        }
    }
    return at;
}

template <bool count_chars>
std::size_t find_all_blocks(std::string_view text, const std::vector<std::string>& keys,
                            std::size_t end, std::vector<Hit>& hits, std::uint64_t& chars) {
    switch (keys.size()) {
        case 1: return find_all_avx2<count_chars, 1>(text, keys, end, hits, chars);
        case 2: return find_all_avx2<count_chars, 2>(text, keys, end, hits, chars);
        case 3: return find_all_avx2<count_chars, 3>(text, keys, end, hits, chars);
        case 4: return find_all_avx2<count_chars, 4>(text, keys, end, hits, chars);
        default: return find_all_avx2<count_chars, 0>(text, keys, end, hits, chars);
    }
}

#endif

}  // namespace

namespace {

// How often each byte occurs in text, roughly, in occurrences per ten
// thousand bytes of English prose with some accented and Greek words: what
// matters is the order, rare bytes first. Bytes not listed (control bytes,
// unused UTF-8 lead bytes) are taken as the rarest.
constexpr std::array<std::uint16_t, 256> byte_frequency = [] {
    std::array<std::uint16_t, 256> table{};
    const auto set = [&](std::string_view bytes, std::uint16_t frequency) {
        for (const char b : bytes) table[static_cast<unsigned char>(b)] = frequency;
    };
    set(" ", 1700);
    set("e", 1000);
    set("t", 750);
    set("a", 650);
    set("oin", 600);
    set("s", 520);
    set("hr", 500);
    set("d", 350);
    set("l", 330);
    set("\n", 150);
    set("cu", 230);
    set("m", 200);
    set("wf", 185);
    set("gyp", 155);
    set("b", 120);
    set(",.", 100);
    set("v", 80);
    set("k", 60);
    set("TAISOWHCBMP", 30);
    set("0123456789-'\"", 25);
    set("DFLNRGEYUJVK", 12);
    set("jxqz", 10);
    set("\t;:!?()", 8);
    set("XZQ/&*[]_<>=+#%$@{}|\\~^`\r", 2);
    for (unsigned b = 0x80; b < 0xC0; ++b) table[b] = 40;  // continuation bytes
    table[0xC3] = 25;                                       // Latin-1 letters
    table[0xCE] = table[0xCF] = 15;                         // Greek
    table[0xE2] = 10;                                       // punctuation, symbols
    return table;
}();

}  // namespace

std::uint16_t frequency(unsigned char b) { return byte_frequency[b]; }

namespace {

bool pair_at(const char* p, const BytePair& pair) {
    return static_cast<char>(p[0] | pair.first_mask) == pair.first &&
           static_cast<char>(p[pair.distance] | pair.second_mask) == pair.second;
}

#if defined(__x86_64__)
// The first hit in the blocks, or where the blocks end: find_pair() tests
// the places after them one by one.
__attribute__((target("avx2"))) std::size_t find_pair_avx2(std::string_view text,
                                                           std::size_t at, std::size_t end,
                                                           const BytePair& pair) {
    const char* const base = text.data();
    const __m256i first = _mm256_set1_epi8(pair.first);
    const __m256i first_mask = _mm256_set1_epi8(pair.first_mask);
    const __m256i second = _mm256_set1_epi8(pair.second);
    const __m256i second_mask = _mm256_set1_epi8(pair.second_mask);
    for (; at + 32 <= end; at += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + at));
        const __m256i b =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + at + pair.distance));
        const auto hits = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, first_mask), first),
                             _mm256_cmpeq_epi8(_mm256_or_si256(b, second_mask), second))));
        if (hits) return at + static_cast<unsigned>(__builtin_ctz(hits));
    }
    return at;
}
#endif

}  // namespace

std::size_t find_pair(std::string_view text, std::size_t from, const BytePair& pair) {
    if (from >= text.size() || text.size() - from <= pair.distance) return std::string_view::npos;
    const std::size_t end = text.size() - pair.distance;  // places where both bytes fit
    std::size_t at = from;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) at = find_pair_avx2(text, at, end, pair);
#endif
    for (; at < end; ++at) {
        if (pair_at(text.data() + at, pair)) return at;
    }
    return std::string_view::npos;
}

Searcher::Searcher(std::string_view key, bool line_feeds_as_spaces)
    : key_(key),
      spaces_(line_feeds_as_spaces && key.find(' ') != std::string_view::npos) {
    // The rarest byte, then the rarest at another offset; spaces may stand
    // for line feeds and are no anchors then (a trimmed key has other bytes).
    const auto rank = [&](std::size_t i) -> std::uint32_t {
        if (spaces_ && key[i] == ' ') return UINT32_MAX;
        return byte_frequency[static_cast<unsigned char>(key[i])];
    };
    first_ = 0;
    for (std::size_t i = 1; i < key.size(); ++i) {
        if (rank(i) < rank(first_)) first_ = i;
    }
    second_ = first_;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i != first_ && (second_ == first_ || rank(i) < rank(second_))) second_ = i;
    }
    if (rank(second_) == UINT32_MAX) second_ = first_;
}

bool Searcher::matches(const char* at) const {
    if (!spaces_) return std::memcmp(at, key_.data(), key_.size()) == 0;
    for (std::size_t i = 0; i < key_.size(); ++i) {
        if (at[i] != key_[i] && !(key_[i] == ' ' && at[i] == '\n')) return false;
    }
    return true;
}

// The plain scan, which also ends each block search.
std::size_t Searcher::finish(std::string_view text, std::size_t at) const {
    const std::size_t end = text.size() - key_.size() + 1;
    for (; at < end; ++at) {
        if (text[at + first_] == key_[first_] && matches(text.data() + at)) return at;
    }
    return std::string_view::npos;
}

#if defined(__x86_64__)

// Both block versions leave the last starts, fewer than a block, to finish().

__attribute__((target("avx2"))) std::size_t Searcher::find_avx2(std::string_view text,
                                                                 std::size_t at) const {
    const char* const base = text.data();
    const std::size_t end = text.size() - key_.size() + 1;
    const __m256i first = _mm256_set1_epi8(key_[first_]);
    const __m256i second = _mm256_set1_epi8(key_[second_]);
    for (; at + 32 <= end; at += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + at + first_));
        const __m256i b =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + at + second_));
        auto hits = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second))));
        while (hits) {
            const auto bit = static_cast<std::size_t>(__builtin_ctz(hits));
            if (matches(base + at + bit)) return at + bit;
            hits &= hits - 1;
        }
    }
    return finish(text, at);
}

std::size_t Searcher::find_sse2(std::string_view text, std::size_t at) const {
    const char* const base = text.data();
    const std::size_t end = text.size() - key_.size() + 1;
    const __m128i first = _mm_set1_epi8(key_[first_]);
    const __m128i second = _mm_set1_epi8(key_[second_]);
    for (; at + 16 <= end; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + first_));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + second_));
        auto hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
        while (hits) {
            const auto bit = static_cast<std::size_t>(__builtin_ctz(hits));
            if (matches(base + at + bit)) return at + bit;
            hits &= hits - 1;
        }
    }
    return finish(text, at);
}

#endif

std::size_t Searcher::find(std::string_view text, std::size_t from) const {
    if (from > text.size() || text.size() - from < key_.size()) return std::string_view::npos;
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") ? find_avx2(text, from) : find_sse2(text, from);
#else
    return finish(text, from);
#endif
}

std::size_t find(std::string_view text, std::string_view key, std::size_t from) {
    return Searcher(key).find(text, from);
}

std::vector<Hit> find_all(std::string_view text, const std::vector<std::string>& keys,
                          bool ascii, std::size_t starts_below) {
    std::vector<Hit> hits;
#if defined(__x86_64__)
    if (keys.size() <= 64 && __builtin_cpu_supports("avx2")) {
        std::size_t longest = 0;
        for (const std::string& key : keys) longest = std::max(longest, key.size());
        // Blocks cover the starts at which every key fits; the rest go one by one.
        std::uint64_t chars = 0;
        std::size_t at = 0;
        if (text.size() >= longest) {
            const std::size_t end = text.size() - longest + 1;
            at = ascii ? find_all_blocks<false>(text, keys, end, hits, chars)
                       : find_all_blocks<true>(text, keys, end, hits, chars);
        }
        for (; at < std::min(text.size(), starts_below); ++at) {
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (keys[i].size() <= text.size() - at &&
                    std::memcmp(text.data() + at, keys[i].data(), keys[i].size()) == 0) {
                    hits.push_back({at, i, chars});
                }
            }
            chars += (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
        }
        return hits;
    }
#endif
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t at = find(text, keys[i], 0); at != std::string_view::npos;
             at = find(text, keys[i], at + 1)) {
            hits.push_back({at, i, 0});
        }
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return a.at != b.at ? a.at < b.at : a.key < b.key;
    });
    preprocessor::Utf8Cursor cursor(text, ascii);
    for (Hit& hit : hits) hit.index = cursor.index_of(hit.at);
    return hits;
}

}  // namespace spotter::byte_search
