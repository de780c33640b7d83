#include "byte_search/byte_search.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bits/bits.hpp"
#include "preprocessor/chars.hpp"

namespace spotter::byte_search {

namespace {

#if defined(__x86_64__)

// What the block passes of find_all need of the keys beside their bytes.
struct KeyShapes {
    std::size_t tails[64];  // offset of each key's last byte
    // Keys of three bytes or more are also tested on their second byte:
    // short pieces then rarely reach the byte comparison. The others test
    // their last byte twice. Each key's offset of that byte.
    std::size_t seconds[64];

    KeyShapes(const std::vector<std::string>& keys, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            tails[i] = keys[i].size() - 1;
            seconds[i] = keys[i].size() > 2 ? 1 : tails[i];
        }
    }

    // Whether key `i`, whose first, second (for three bytes or more) and last
    // bytes agree at `at`, is there: a key of up to three bytes is those
    // bytes; one of up to eight is two loads of four, without a call.
    bool agrees(const char* at, const std::string& key, std::size_t i) const {
        const std::size_t n = tails[i] + 1;
        if (n < 4) return true;
        std::uint32_t text_head, key_head, text_tail, key_tail;
        std::memcpy(&text_head, at, 4);
        std::memcpy(&key_head, key.data(), 4);
        std::memcpy(&text_tail, at + n - 4, 4);
        std::memcpy(&key_tail, key.data() + n - 4, 4);
        return text_head == key_head && text_tail == key_tail &&
               (n <= 8 || std::memcmp(at + 4, key.data() + 4, n - 8) == 0);
    }
};

// The vector operations of a block pass over blocks of `width` bytes: each
// key's first, second (KeyShapes::seconds) and last bytes broadcast, and the
// places in the block last loaded where a key's three bytes are, one bit a
// place. Vectors stay inside; only masks come out, so that one pass serves
// every width.
struct Lanes32 {
    static constexpr std::size_t width = 32;
    __m256i firsts[64], seconds[64], lasts[64];
    __m256i head;

    __attribute__((target("avx2"))) void set(std::size_t i, const std::string& key,
                                             std::size_t second) {
        firsts[i] = _mm256_set1_epi8(key.front());
        seconds[i] = _mm256_set1_epi8(key[second]);
        lasts[i] = _mm256_set1_epi8(key.back());
    }
    __attribute__((target("avx2"))) void load(const char* at) { head = at_(at); }
    // The places of key `i` in the block at `at`, its second and last bytes
    // `second` and `tail` bytes after its first.
    __attribute__((target("avx2"))) std::uint64_t places(std::size_t i, const char* at,
                                                        std::size_t second,
                                                        std::size_t tail) const {
        const __m256i all = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(head, firsts[i]),
                             _mm256_cmpeq_epi8(at_(at + tail), lasts[i])),
            _mm256_cmpeq_epi8(at_(at + second), seconds[i]));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(all));
    }
    // The bytes of the block that are not continuation bytes (-128..-65).
    __attribute__((target("avx2"))) std::uint64_t leads() const {
        return static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpgt_epi8(head, _mm256_set1_epi8(-65))));
    }

private:
    __attribute__((target("avx2"))) static __m256i at_(const char* at) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    }
};

struct Lanes64 {
    static constexpr std::size_t width = 64;
    __m512i firsts[64], seconds[64], lasts[64];
    __m512i head;

    __attribute__((target("avx512bw"))) void set(std::size_t i, const std::string& key,
                                                 std::size_t second) {
        firsts[i] = _mm512_set1_epi8(key.front());
        seconds[i] = _mm512_set1_epi8(key[second]);
        lasts[i] = _mm512_set1_epi8(key.back());
    }
    __attribute__((target("avx512bw"))) void load(const char* at) { head = _mm512_loadu_si512(at); }
    __attribute__((target("avx512bw"))) std::uint64_t places(std::size_t i, const char* at,
                                                            std::size_t second,
                                                            std::size_t tail) const {
        const __mmask64 first = _mm512_cmpeq_epi8_mask(head, firsts[i]);
        const __mmask64 last = _mm512_mask_cmpeq_epi8_mask(first, _mm512_loadu_si512(at + tail),
                                                           lasts[i]);
        return _mm512_mask_cmpeq_epi8_mask(last, _mm512_loadu_si512(at + second), seconds[i]);
    }
    __attribute__((target("avx512bw"))) std::uint64_t leads() const {
        return _mm512_cmpgt_epi8_mask(head, _mm512_set1_epi8(-65));
    }
};

// find_all over blocks of Lanes::width bytes: one load of the block serves
// every key's first byte; each key's second and last bytes are tested at
// their own offsets. Also counts characters (bytes other than continuation
// bytes) block by block, so that each hit carries its character position;
// `chars` ends as the count before the returned offset. `fixed` > 0 is the
// number of keys, known at compile time for the common few-key searches; 0
// takes it from `keys`. Called only from a function built for Lanes'
// instructions that inlines all it calls (find_all_avx2, find_all_avx512).
template <class Lanes, bool count_chars, std::size_t fixed>
std::size_t find_all_lanes(std::string_view text, const std::vector<std::string>& keys,
                           std::size_t end, std::vector<Hit>& hits, std::uint64_t& chars) {
    constexpr std::size_t width = Lanes::width;
    const char* const base = text.data();
    const std::size_t count = fixed > 0 ? fixed : keys.size();  // at most 64
    const KeyShapes shapes(keys, count);
    Lanes lanes;
    for (std::size_t i = 0; i < count; ++i) lanes.set(i, keys[i], shapes.seconds[i]);
    std::uint64_t places[64];  // each key's places in the block
    std::size_t at = 0;
    for (; at + width <= end; at += width) {
        lanes.load(base + at);
        std::uint64_t any = 0;
        for (std::size_t i = 0; i < count; ++i) {
            places[i] = lanes.places(i, base + at, shapes.seconds[i], shapes.tails[i]);
            any |= places[i];
        }
        const std::uint64_t leads = count_chars ? lanes.leads() : ~std::uint64_t{0};
        // Each key's places once per block, not once per place that any
        // key matches: the short pieces of a filter match in most blocks.
        while (any) {
            const auto bit = static_cast<unsigned>(__builtin_ctzll(any));
            for (std::size_t i = 0; i < count; ++i) {
                if ((places[i] >> bit & 1) && shapes.agrees(base + at + bit, keys[i], i)) {
                    const auto before = bits::set_bits(leads & ((std::uint64_t{1} << bit) - 1));
                    hits.push_back({at + bit, i, chars + before});
                }
            }
            any &= any - 1;
        }
        chars += count_chars ? bits::set_bits(leads) : width;
    }
    return at;
}

template <bool count_chars, std::size_t fixed>
__attribute__((target("avx2,popcnt"), flatten)) std::size_t find_all_avx2(
    std::string_view text, const std::vector<std::string>& keys, std::size_t end,
    std::vector<Hit>& hits, std::uint64_t& chars) {
    return find_all_lanes<Lanes32, count_chars, fixed>(text, keys, end, hits, chars);
}

template <bool count_chars, std::size_t fixed>
__attribute__((target("avx512bw,popcnt"), flatten)) std::size_t find_all_avx512(
    std::string_view text, const std::vector<std::string>& keys, std::size_t end,
    std::vector<Hit>& hits, std::uint64_t& chars) {
    return find_all_lanes<Lanes64, count_chars, fixed>(text, keys, end, hits, chars);
}

// The widest block pass that the machine and widest_vectors allow.
template <bool count_chars, std::size_t fixed>
std::size_t find_all_widest(std::string_view text, const std::vector<std::string>& keys,
                            std::size_t end, std::vector<Hit>& hits, std::uint64_t& chars) {
    if (preprocessor::widest_vectors >= 64 && __builtin_cpu_supports("avx512bw")) {
        return find_all_avx512<count_chars, fixed>(text, keys, end, hits, chars);
    }
    return find_all_avx2<count_chars, fixed>(text, keys, end, hits, chars);
}

template <bool count_chars>
std::size_t find_all_blocks(std::string_view text, const std::vector<std::string>& keys,
                            std::size_t end, std::vector<Hit>& hits, std::uint64_t& chars) {
    switch (keys.size()) {
        case 1: return find_all_widest<count_chars, 1>(text, keys, end, hits, chars);
        case 2: return find_all_widest<count_chars, 2>(text, keys, end, hits, chars);
        case 3: return find_all_widest<count_chars, 3>(text, keys, end, hits, chars);
        case 4: return find_all_widest<count_chars, 4>(text, keys, end, hits, chars);
        case 5: return find_all_widest<count_chars, 5>(text, keys, end, hits, chars);
        case 6: return find_all_widest<count_chars, 6>(text, keys, end, hits, chars);
        case 7: return find_all_widest<count_chars, 7>(text, keys, end, hits, chars);
        case 8: return find_all_widest<count_chars, 8>(text, keys, end, hits, chars);
        default: return find_all_widest<count_chars, 0>(text, keys, end, hits, chars);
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

bool agrees(const char* p, const AnchorByte& anchor) {
    return static_cast<char>(p[anchor.offset] | anchor.mask) == anchor.value;
}

// Where a scan over blocks stopped: at the first place where all anchors
// agree (`found`), or else at the first place the blocks left unread, fewer
// than a block before the end, which the caller tests one by one. The scans
// call nothing inside their loops, so that their vectors stay in registers.
struct Stop {
    std::size_t place;
    bool found;
};

#if defined(__x86_64__)

// The places p among the 32 from `p` whose bytes agree with all `count`
// anchors, as a byte mask; `masked` false when every anchor's mask is 0
// (no OR needed).
template <std::size_t count, bool masked>
__attribute__((target("avx2"), always_inline)) inline __m256i agreeing(const char* p,
                                                                      const __m256i* values,
                                                                      const __m256i* masks,
                                                                      const AnchorByte* anchors) {
    __m256i all = _mm256_set1_epi8(-1);
    for (std::size_t i = 0; i < count; ++i) {
        const __m256i bytes =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + anchors[i].offset));
        all = _mm256_and_si256(
            all, _mm256_cmpeq_epi8(masked ? _mm256_or_si256(bytes, masks[i]) : bytes, values[i]));
    }
    return all;
}

// First place in [at, end) where all `count` anchors agree, two blocks of
// 32 places a round, so that one test of both masks covers 64. Every byte
// read lies below end + the largest offset.
template <std::size_t count, bool masked>
__attribute__((target("avx2"))) Stop scan_avx2(const char* base, std::size_t at,
                                               std::size_t end, const AnchorByte* anchors) {
    __m256i values[count];
    __m256i masks[count];
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = _mm256_set1_epi8(anchors[i].value);
        masks[i] = _mm256_set1_epi8(anchors[i].mask);
    }
    for (; at + 64 <= end; at += 64) {
        const __m256i low = agreeing<count, masked>(base + at, values, masks, anchors);
        const __m256i high = agreeing<count, masked>(base + at + 32, values, masks, anchors);
        if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_set1_epi8(-1))) continue;
        const auto hits =
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(low))) |
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(high))) << 32;
        return {at + static_cast<std::size_t>(__builtin_ctzll(hits)), true};
    }
    for (; at + 32 <= end; at += 32) {
        const auto hits = static_cast<unsigned>(
            _mm256_movemask_epi8(agreeing<count, masked>(base + at, values, masks, anchors)));
        if (hits) return {at + static_cast<std::size_t>(__builtin_ctz(hits)), true};
    }
    return {at, false};
}

// agreeing() over 64 places, as a bit mask.
template <std::size_t count, bool masked>
__attribute__((target("avx512bw"), always_inline)) inline __mmask64 agreeing_512(
    const char* p, const __m512i* values, const __m512i* masks, const AnchorByte* anchors) {
    __mmask64 all = ~__mmask64{0};
    for (std::size_t i = 0; i < count; ++i) {
        const __m512i bytes = _mm512_loadu_si512(p + anchors[i].offset);
        all = _mm512_mask_cmpeq_epi8_mask(all, masked ? _mm512_or_si512(bytes, masks[i]) : bytes,
                                          values[i]);
    }
    return all;
}

// scan_avx2() with vectors of 64 bytes: 128 places a round, then 64. After
// a first vector read where the scan starts, the rounds read the first
// anchor's bytes on cache lines, which halves the loads that span two, and
// ask for the line 1 KB ahead (a text beyond the second level cache).
template <std::size_t count, bool masked>
__attribute__((target("avx512bw"))) Stop scan_avx512(const char* base, std::size_t at,
                                                     std::size_t end,
                                                     const AnchorByte* anchors) {
    __m512i values[count];
    __m512i masks[count];
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = _mm512_set1_epi8(anchors[i].value);
        masks[i] = _mm512_set1_epi8(anchors[i].mask);
    }
    if (at + 128 <= end) {
        const __mmask64 head = agreeing_512<count, masked>(base + at, values, masks, anchors);
        if (head) return {at + static_cast<std::size_t>(__builtin_ctzll(head)), true};
        // The places up to the next line start of the first anchor are read.
        at += 64 - reinterpret_cast<std::uintptr_t>(base + at + anchors[0].offset) % 64;
    }
    for (; at + 128 <= end; at += 128) {
        _mm_prefetch(base + at + anchors[0].offset + 1024, _MM_HINT_T0);
        const __mmask64 low = agreeing_512<count, masked>(base + at, values, masks, anchors);
        const __mmask64 high = agreeing_512<count, masked>(base + at + 64, values, masks, anchors);
        if ((low | high) == 0) continue;
        return low ? Stop{at + static_cast<std::size_t>(__builtin_ctzll(low)), true}
                   : Stop{at + 64 + static_cast<std::size_t>(__builtin_ctzll(high)), true};
    }
    for (; at + 64 <= end; at += 64) {
        const __mmask64 hits = agreeing_512<count, masked>(base + at, values, masks, anchors);
        if (hits) return {at + static_cast<std::size_t>(__builtin_ctzll(hits)), true};
    }
    return {at, false};
}

// scan_avx512() or scan_avx2() for 1 to 3 anchors, as the machine and
// widest_vectors allow; else a stop at `at`.
template <bool masked>
Stop scan_as(const char* base, std::size_t at, std::size_t end, const AnchorByte* anchors,
             std::size_t count) {
    if (preprocessor::widest_vectors >= 64 && __builtin_cpu_supports("avx512bw")) {
        switch (count) {
            case 1: return scan_avx512<1, masked>(base, at, end, anchors);
            case 2: return scan_avx512<2, masked>(base, at, end, anchors);
            default: return scan_avx512<3, masked>(base, at, end, anchors);
        }
    }
    if (preprocessor::widest_vectors < 32 || !__builtin_cpu_supports("avx2")) return {at, false};
    switch (count) {
        case 1: return scan_avx2<1, masked>(base, at, end, anchors);
        case 2: return scan_avx2<2, masked>(base, at, end, anchors);
        default: return scan_avx2<3, masked>(base, at, end, anchors);
    }
}

// scan_as() without the OR where no anchor has a mask.
Stop scan(const char* base, std::size_t at, std::size_t end, const AnchorByte* anchors,
          std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (anchors[i].mask != 0) return scan_as<true>(base, at, end, anchors, count);
    }
    return scan_as<false>(base, at, end, anchors, count);
}

#else

Stop scan(const char*, std::size_t at, std::size_t, const AnchorByte*, std::size_t) {
    return {at, false};
}

#endif

// The first place p in [at, end) where all anchors agree and `accept(p)`
// holds, or std::string_view::npos: the blocks' stops, then the places after
// them one by one.
template <class Accept>
std::size_t find_accepted(const char* base, std::size_t at, std::size_t end,
                          const AnchorByte* anchors, std::size_t count, const Accept& accept) {
    for (Stop stop = scan(base, at, end, anchors, count);;
         stop = scan(base, stop.place + 1, end, anchors, count)) {
        if (!stop.found) {
            at = stop.place;
            break;
        }
        if (accept(stop.place)) return stop.place;
    }
    for (; at < end; ++at) {
        bool all = true;
        for (std::size_t i = 0; i < count; ++i) all = all && agrees(base + at, anchors[i]);
        if (all && accept(at)) return at;
    }
    return std::string_view::npos;
}

}  // namespace

std::size_t find_pair(std::string_view text, std::size_t from, const BytePair& pair) {
    if (from >= text.size() || text.size() - from <= pair.distance) return std::string_view::npos;
    const AnchorByte anchors[2] = {{0, pair.first, pair.first_mask},
                                   {pair.distance, pair.second, pair.second_mask}};
    // Places where both bytes fit.
    return find_accepted(text.data(), from, text.size() - pair.distance, anchors, 2,
                         [](std::size_t) { return true; });
}

Searcher::Searcher(std::string_view key, bool line_feeds_as_spaces)
    : key_(key),
      spaces_(line_feeds_as_spaces && key.find(' ') != std::string_view::npos) {
    // The rarest bytes at distinct offsets; spaces may stand for line feeds
    // and are no anchors then (a trimmed key has other bytes). A third byte
    // is tested only where the table, which counts per ten thousand bytes,
    // expects the two rarest together more often than once in about 33,000
    // places.
    const auto rank = [&](std::size_t i) -> std::uint32_t {
        if (spaces_ && key[i] == ' ') return UINT32_MAX;
        return byte_frequency[static_cast<unsigned char>(key[i])];
    };
    std::size_t chosen[3];
    count_ = 0;
    while (count_ < 3) {
        std::size_t best = key.size();
        for (std::size_t i = 0; i < key.size(); ++i) {
            if (std::find(chosen, chosen + count_, i) != chosen + count_ ||
                rank(i) == UINT32_MAX) {
                continue;
            }
            if (best == key.size() || rank(i) < rank(best)) best = i;
        }
        if (best == key.size()) break;
        chosen[count_++] = best;
    }
    if (count_ == 3 && std::uint64_t{rank(chosen[0])} * rank(chosen[1]) < 3000) count_ = 2;
    if (count_ == 0) chosen[count_++] = 0;  // not reached for trimmed keys
    for (std::size_t i = 0; i < count_; ++i) anchors_[i] = {chosen[i], key[chosen[i]], 0};
}

bool Searcher::matches(const char* at) const {
    if (!spaces_) return std::memcmp(at, key_.data(), key_.size()) == 0;
    for (std::size_t i = 0; i < key_.size(); ++i) {
        if (at[i] != key_[i] && !(key_[i] == ' ' && at[i] == '\n')) return false;
    }
    return true;
}

std::size_t Searcher::find(std::string_view text, std::size_t from) const {
    if (from > text.size() || text.size() - from < key_.size()) return std::string_view::npos;
    const char* const base = text.data();
    // Places where the key fits.
    return find_accepted(base, from, text.size() - key_.size() + 1, anchors_, count_,
                         [&](std::size_t p) { return matches(base + p); });
}

std::size_t find(std::string_view text, std::string_view key, std::size_t from) {
    return Searcher(key).find(text, from);
}

std::vector<Hit> find_all(std::string_view text, const std::vector<std::string>& keys,
                          bool ascii, std::size_t starts_below) {
    std::vector<Hit> hits;
    find_all_into(text, keys, ascii, starts_below, hits);
    return hits;
}

void find_all_into(std::string_view text, const std::vector<std::string>& keys, bool ascii,
                   std::size_t starts_below, std::vector<Hit>& hits) {
    hits.clear();
#if defined(__x86_64__)
    if (keys.size() <= 64 && preprocessor::widest_vectors >= 32 &&
        __builtin_cpu_supports("avx2")) {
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
                // The first byte alone rules out most places without a call.
                if (text[at] == keys[i].front() && keys[i].size() <= text.size() - at &&
                    std::memcmp(text.data() + at, keys[i].data(), keys[i].size()) == 0) {
                    hits.push_back({at, i, chars});
                }
            }
            chars += (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
        }
        return;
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
}

}  // namespace spotter::byte_search
