#include "multi_search/multi_search.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bits/bits.hpp"
#include "preprocessor/chars.hpp"

namespace spotter::multi_search {

namespace {

// Above this many children a node's edges are searched by halving.
constexpr std::uint32_t linear_edges = 12;

// Keys of at least this many bytes are picked by their first four bytes, or
// those of at least `eight` bytes by their first eight, which set two bits of
// one word of a table with about two keys to a word (`words_log_for`).
constexpr std::size_t quad = 4;
constexpr std::size_t eight = 8;

// The size of a table of two bits per key, as a power of two: about two keys
// to a word, so that a place of no key passes about one time in 250, in a
// table small enough to stay in the nearest cache for a thousand keys.
unsigned words_log_for(std::size_t keys) {
    unsigned log = 4;
    while (keys > std::size_t{2} << log) ++log;
    return log;
}

struct QuadBits {
    std::uint32_t word;
    std::uint64_t bits;
};

template <typename Word>
Word bytes_at(const std::uint8_t* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint32_t four_bytes(const std::uint8_t* bytes) { return bytes_at<std::uint32_t>(bytes); }

// Every bit from 32 up of the product depends on all four bytes.
std::uint64_t quad_hash(std::uint32_t four) { return std::uint64_t{four} * 0x9E3779B97F4A7C15ULL; }

// Bytes with each line feed among them read as a space: a line feed's byte
// of `bytes ^ 0x0A0A...` is zero, found without carries between bytes.
template <typename Word>
Word spaces_for_line_feeds(Word bytes) {
    constexpr Word ones = static_cast<Word>(~Word{0} / 0xFF);
    const Word x = bytes ^ (ones * 0x0A);
    const Word nonzero = (((x & ones * 0x7F) + ones * 0x7F) | x) & ones * 0x80;
    return bytes ^ ((~nonzero & ones * 0x80) >> 7) * (0x0A ^ 0x20);
}

// Two bits of one of 2^words_log words, picked by the top bits of `h`.
QuadBits bits_of(std::uint64_t h, unsigned words_log) {
    return {static_cast<std::uint32_t>(h >> (64 - words_log)),
            std::uint64_t{1} << (h >> 40 & 63) | std::uint64_t{1} << (h >> 34 & 63)};
}

// The folded word's low 33 bits depend on all eight bytes, so every bit of
// the product from 33 up does.
QuadBits eight_bits(std::uint64_t bytes, unsigned words_log) {
    return bits_of((bytes ^ bytes >> 31) * 0x9E3779B97F4A7C15ULL, words_log);
}

// The low `count` bytes of a word (fewer than eight).
std::uint64_t low_bytes_mask(std::size_t count) { return (std::uint64_t{1} << 8 * count) - 1; }

using ByteClass = std::array<std::uint8_t, 32>;

// A set of byte values laid out for a byte shuffle: member b sets bit
// (b >> 4 & 7) of entry (b >> 7) * 16 + (b & 15), so that a byte's low four
// bits pick the entry in the half of its top bit and the next three the bit.
void add_to_class(ByteClass& members, unsigned b) {
    members[(b >> 7) * 16 + (b & 15)] |= static_cast<std::uint8_t>(1U << (b >> 4 & 7));
}

bool in_class(const ByteClass& members, unsigned b) {
    return (members[(b >> 7) * 16 + (b & 15)] >> (b >> 4 & 7) & 1) != 0;
}

// Whether more than four bits of `bits` are set (without a call where the
// build has no population count instruction).
bool more_than_four(std::uint32_t bits) {
    for (int i = 0; i < 4; ++i) bits &= bits - 1;
    return bits != 0;
}

#if defined(__x86_64__)

struct ClassRows {
    __m256i low;   // the entries of bytes below 0x80, in both lanes
    __m256i high;  // those of the bytes from 0x80 up
};

__attribute__((target("avx2"))) inline ClassRows class_rows(const ByteClass& members) {
    const auto* entries = reinterpret_cast<const __m128i*>(members.data());
    return {_mm256_broadcastsi128_si256(_mm_loadu_si128(entries)),
            _mm256_broadcastsi128_si256(_mm_loadu_si128(entries + 1))};
}

__attribute__((target("avx2"))) inline __m256i load(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// 0xFF in each byte of `v` that is in the class, 0 in the others.
__attribute__((target("avx2"))) inline __m256i members_of(__m256i v, const ClassRows& rows) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                                          1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i low = _mm256_and_si256(v, nibble);
    const __m256i bit = _mm256_shuffle_epi8(bits, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    // The top bit of each byte of `v` picks its half.
    const __m256i entry = _mm256_blendv_epi8(_mm256_shuffle_epi8(rows.low, low),
                                             _mm256_shuffle_epi8(rows.high, low), v);
    return _mm256_cmpeq_epi8(_mm256_and_si256(entry, bit), bit);
}

// From place p on, 32 places at a time: hands each block with places whose
// byte is in `firsts`, whose next byte is in `seconds` and (`with_before`,
// then p > 0) whose previous byte is in `before` to `visit`: its start, those
// places as the bits of a word, and (with `line_feeds`) whether a line feed
// may lie among the eight bytes from each place on. Returns the first place
// of the first block whose next byte lies past the text.
template <bool with_before, typename Visit>
__attribute__((target("avx2"))) std::size_t scan_places_avx2(const std::uint8_t* bytes,
                                                             std::size_t p, std::size_t n,
                                                             const ByteClass& firsts,
                                                             const ByteClass& seconds,
                                                             const ByteClass& before,
                                                             bool line_feeds, const Visit& visit) {
    const __m256i line_feed = _mm256_set1_epi8('\n');
    const ClassRows first_rows = class_rows(firsts);
    const ClassRows second_rows = class_rows(seconds);
    const ClassRows before_rows = class_rows(before);
    for (; p + 33 <= n; p += 32) {
        __m256i wanted = _mm256_and_si256(members_of(load(bytes + p), first_rows),
                                          members_of(load(bytes + p + 1), second_rows));
        if constexpr (with_before) {
            wanted = _mm256_and_si256(wanted, members_of(load(bytes + p - 1), before_rows));
        }
        const auto places = static_cast<std::uint32_t>(_mm256_movemask_epi8(wanted));
        if (places == 0) continue;
        // Bytes p to p + 39 hold the eight from each place on.
        const bool near = line_feeds &&
                          (p + 40 > n ||
                           !_mm256_testz_si256(
                               _mm256_or_si256(_mm256_cmpeq_epi8(load(bytes + p), line_feed),
                                               _mm256_cmpeq_epi8(load(bytes + p + 8), line_feed)),
                               _mm256_set1_epi8(-1)));
        visit(p, places, near);
    }
    return p;
}

// Every lane: the masked forms of shifts and broadcasts, whose plain forms
// GCC 12 flags as reading an uninitialized vector.
constexpr __mmask8 all = 0xFF;
constexpr __mmask16 all_words = 0xFFFF;

struct ClassRows512 {
    __m512i low;   // the entries of bytes below 0x80, in every lane
    __m512i high;  // those of the bytes from 0x80 up
};

__attribute__((target("avx512bw"))) inline ClassRows512 class_rows_512(const ByteClass& members) {
    const auto* entries = reinterpret_cast<const __m128i*>(members.data());
    return {_mm512_maskz_broadcast_i32x4(all_words, _mm_loadu_si128(entries)),
            _mm512_maskz_broadcast_i32x4(all_words, _mm_loadu_si128(entries + 1))};
}

__attribute__((target("avx512bw"))) inline __m512i load_512(const std::uint8_t* at) {
    return _mm512_loadu_si512(at);
}

// members_of() for 64 bytes, as a mask.
__attribute__((target("avx512bw"))) inline __mmask64 members_512(__m512i v,
                                                                 const ClassRows512& rows) {
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i bits = _mm512_maskz_broadcast_i32x4(all_words, 
        _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128));
    const __m512i low = _mm512_and_si512(v, nibble);
    const __m512i bit =
        _mm512_shuffle_epi8(bits, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
    const __m512i entry = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v),
                                                 _mm512_shuffle_epi8(rows.low, low),
                                                 _mm512_shuffle_epi8(rows.high, low));
    return _mm512_test_epi8_mask(entry, bit);
}

// From place p on, 64 places at a time, the places scan_places_avx2() picks,
// gathered into batches of ascending places handed to `visit_batch`, every
// one with the eight bytes from it on in the text. Returns the first place
// of the first step whose 72 bytes do not all lie in the text.
template <bool with_before, typename VisitBatch>
__attribute__((target("avx512bw"))) std::size_t scan_places_avx512(
    const std::uint8_t* bytes, std::size_t p, std::size_t n, const ByteClass& firsts,
    const ByteClass& seconds, const ByteClass& before, const VisitBatch& visit_batch) {
    const ClassRows512 first_rows = class_rows_512(firsts);
    const ClassRows512 second_rows = class_rows_512(seconds);
    const ClassRows512 before_rows = class_rows_512(before);
    // Room for a step's 64 places past a batch that is not yet full.
    constexpr std::size_t batch = 256;
    std::array<std::size_t, batch + 64> places;
    std::size_t count = 0;
    for (; p + 72 <= n; p += 64) {
        // A text beyond the second level cache streams in faster when asked for ahead.
        _mm_prefetch(reinterpret_cast<const char*>(bytes + p) + 1024, _MM_HINT_T0);
        std::uint64_t wanted = members_512(load_512(bytes + p), first_rows) &
                               members_512(load_512(bytes + p + 1), second_rows);
        if constexpr (with_before) wanted &= members_512(load_512(bytes + p - 1), before_rows);
        // Four places written whether there are so many or not (the count
        // grows by those there are): a step has seldom more.
        const auto found = static_cast<std::size_t>(bits::set_bits(wanted));
        for (std::size_t i = 0; i < found; i += 4) {
            for (std::size_t j = 0; j < 4; ++j) {
                places[count + i + j] = p + static_cast<std::size_t>(std::countr_zero(wanted));
                wanted &= wanted - 1;
            }
        }
        count += found;
        if (count >= batch) {
            visit_batch(places.data(), count);
            count = 0;
        }
    }
    if (count > 0) visit_batch(places.data(), count);
    return p;
}

// both_bits_set() for the `used` lanes of eight hashes.
__attribute__((target("avx512f"))) inline __mmask8 both_bits(__m512i h, const std::uint64_t* table,
                                                             unsigned words_log, __mmask8 used) {
    const __m512i six = _mm512_set1_epi64(63);
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i word = _mm512_maskz_srli_epi64(all, h, 64 - words_log);
    const __m512i bits = _mm512_or_si512(
        _mm512_maskz_sllv_epi64(all, one, _mm512_and_si512(_mm512_maskz_srli_epi64(all, h, 40), six)),
        _mm512_maskz_sllv_epi64(all, one, _mm512_and_si512(_mm512_maskz_srli_epi64(all, h, 34), six)));
    const __m512i found =
        _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), used, word, table, 8);
    return _mm512_mask_cmpeq_epi64_mask(used, _mm512_and_si512(found, bits), bits);
}

// The hashes of eight_bits() of eight words: each folded, then multiplied.
__attribute__((target("avx512f,avx512dq"))) inline __m512i eight_hashes_512(__m512i words) {
    const __m512i golden = _mm512_set1_epi64(static_cast<long long>(0x9E3779B97F4A7C15ULL));
    return _mm512_mullo_epi64(_mm512_xor_si512(words, _mm512_maskz_srli_epi64(all, words, 31)),
                              golden);
}

// The lanes of `places` (up to eight) where a longer key can start, by the
// tables as long_passes() reads them, as the bits of a byte. Needs the eight
// bytes from each place on.
__attribute__((target("avx512bw,avx512dq"))) std::uint8_t long_places_avx512(
    const std::uint8_t* bytes, const std::size_t* places, std::size_t lanes,
    bool line_feeds, const std::uint64_t* eights, unsigned eights_log,
    const std::uint64_t* quads, unsigned quads_log, std::uint64_t medium_mask) {
    const auto used = static_cast<__mmask8>((1U << lanes) - 1);
    const __m512i at = _mm512_maskz_loadu_epi64(used, places);
    __m512i words = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), used, at, bytes, 1);
    if (line_feeds) {
        const __m512i line_feed = _mm512_set1_epi8('\n');
        words = _mm512_mask_blend_epi8(_mm512_cmpeq_epi8_mask(words, line_feed), words,
                                       _mm512_set1_epi8(' '));
    }
    // eight_bits() of the eight bytes and of those that medium_mask keeps.
    __mmask8 pass = both_bits(eight_hashes_512(words), eights, eights_log, used);
    if (medium_mask != 0) {
        const __m512i medium = _mm512_and_si512(words, _mm512_set1_epi64(static_cast<long long>(medium_mask)));
        pass |= both_bits(eight_hashes_512(medium), quads, quads_log, used);
    }
    return pass;
}

// The 64-bit products of the lanes of `a` with `c`, wrapping as the
// scalar product does: AVX2 multiplies only 32 bits by 32.
__attribute__((target("avx2"))) inline __m256i times(__m256i a, std::uint64_t c) {
    const __m256i low = _mm256_set1_epi64x(static_cast<std::int64_t>(c & 0xFFFFFFFF));
    const __m256i high = _mm256_set1_epi64x(static_cast<std::int64_t>(c >> 32));
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(a, high),
                                           _mm256_mul_epu32(_mm256_srli_epi64(a, 32), low));
    return _mm256_add_epi64(_mm256_mul_epu32(a, low), _mm256_slli_epi64(cross, 32));
}

// bits_of() for four hashes at once: all lanes whose two bits are both set
// in `table` (of 2^words_log words).
__attribute__((target("avx2"))) inline __m256i both_bits_set(__m256i h, const std::uint64_t* table,
                                                             unsigned words_log) {
    const __m256i six = _mm256_set1_epi64x(63);
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i word = _mm256_srli_epi64(h, static_cast<int>(64 - words_log));
    const __m256i bits = _mm256_or_si256(
        _mm256_sllv_epi64(one, _mm256_and_si256(_mm256_srli_epi64(h, 40), six)),
        _mm256_sllv_epi64(one, _mm256_and_si256(_mm256_srli_epi64(h, 34), six)));
    const __m256i words = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(table), word, 8);
    return _mm256_cmpeq_epi64(_mm256_and_si256(words, bits), bits);
}

// The hashes of eight_bits() of four words.
__attribute__((target("avx2"))) inline __m256i eight_hashes(__m256i words) {
    return times(_mm256_xor_si256(words, _mm256_srli_epi64(words, 31)), 0x9E3779B97F4A7C15ULL);
}

// The places p + j for the bits j of `places` (j < 32) where a longer key
// can start, by the tables as long_passes() reads them (without line feeds
// read as spaces), four places at a time. Needs the eight bytes from every
// place p + 31 on.
__attribute__((target("avx2"))) std::uint32_t long_places_avx2(
    const std::uint8_t* at, std::uint32_t places, const std::uint64_t* eights,
    unsigned eights_log, const std::uint64_t* quads, unsigned quads_log,
    std::uint64_t medium_mask) {
    std::uint32_t passed = 0;
    for (unsigned g = 0; g < 32; g += 4) {
        if ((places >> g & 15) == 0) continue;
        const std::uint8_t* q = at + g;
        const __m256i words = _mm256_setr_epi64x(
            static_cast<std::int64_t>(bytes_at<std::uint64_t>(q)),
            static_cast<std::int64_t>(bytes_at<std::uint64_t>(q + 1)),
            static_cast<std::int64_t>(bytes_at<std::uint64_t>(q + 2)),
            static_cast<std::int64_t>(bytes_at<std::uint64_t>(q + 3)));
        // eight_bits(): the word folded, then multiplied, of the eight bytes
        // and of those that medium_mask keeps.
        __m256i pass = both_bits_set(eight_hashes(words), eights, eights_log);
        if (medium_mask != 0) {
            const __m256i medium = _mm256_and_si256(
                words, _mm256_set1_epi64x(static_cast<std::int64_t>(medium_mask)));
            pass = _mm256_or_si256(pass, both_bits_set(eight_hashes(medium), quads, quads_log));
        }
        passed |= static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(pass))) << g;
    }
    return passed & places;
}

#endif

}  // namespace

KeySearch::KeySearch(const std::vector<std::string>& keys)
    : pairs_(2 * 65536 / 64, 0) {
    const auto longer = [&](std::size_t least, std::size_t below) {
        return std::count_if(keys.begin(), keys.end(), [&](const std::string& key) {
            return key.size() >= least && key.size() < below;
        });
    };
    quads_log_ = words_log_for(static_cast<std::size_t>(longer(quad, eight)));
    quads_.assign(std::size_t{1} << quads_log_, 0);
    eights_log_ = words_log_for(static_cast<std::size_t>(longer(eight, SIZE_MAX)));
    eights_.assign(std::size_t{1} << eights_log_, 0);
    short_keys_ = longer(1, quad) > 0;
    // Keys of four to seven bytes are picked by as many bytes as the
    // shortest of them has.
    std::size_t medium_bytes = eight;
    for (const std::string& key : keys) {
        if (key.size() >= quad && key.size() < eight) medium_bytes = std::min(medium_bytes, key.size());
    }
    medium_bytes_ = medium_bytes < eight ? medium_bytes : 0;
    medium_mask_ = medium_bytes_ == 0 ? 0 : low_bytes_mask(medium_bytes_);
    // The trie, built from the keys in byte order: each key shares its path
    // with the one before it up to their common prefix, so a node's children
    // are created in ascending order of their byte.
    std::vector<std::uint32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0U);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    struct Edge {
        std::uint32_t parent;
        std::uint8_t byte;
        std::uint32_t child;
    };
    std::vector<Edge> edges;
    std::vector<std::int32_t> key_at{-1};  // by creation number
    std::vector<std::uint32_t> path{0};    // nodes along the previous key
    std::string_view previous;
    for (const std::uint32_t k : order) {
        const std::string_view key = keys[k];
        std::size_t shared = 0;
        while (shared < key.size() && shared < previous.size() && key[shared] == previous[shared]) {
            ++shared;
        }
        path.resize(shared + 1);
        for (std::size_t i = shared; i < key.size(); ++i) {
            const auto node = static_cast<std::uint32_t>(key_at.size());
            key_at.push_back(-1);
            edges.push_back({path.back(), static_cast<std::uint8_t>(key[i]), node});
            path.push_back(node);
        }
        key_at[path.back()] = static_cast<std::int32_t>(k);
        previous = key;
    }

    // Children by parent, in creation order within each.
    const std::size_t count = key_at.size();
    std::vector<std::uint32_t> first(count + 1, 0);
    for (const Edge& e : edges) ++first[e.parent + 1];
    for (std::size_t n = 0; n < count; ++n) first[n + 1] += first[n];
    std::vector<std::uint32_t> children(edges.size());
    {
        std::vector<std::uint32_t> filled(first.begin(), first.end() - 1);
        for (std::uint32_t e = 0; e < edges.size(); ++e) children[filled[edges[e].parent]++] = e;
    }

    // Each node's record at its offset in `trie_`, in creation order: since
    // the keys came in byte order, that is depth-first order, so the nodes
    // along a key that shares no more with the others lie one after another.
    std::vector<std::uint32_t> offset(count + 1, 0);
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::uint32_t edges_here = first[n + 1] - first[n];
        offset[n + 1] = offset[n] + 2 + (edges_here + 3) / 4 + edges_here;
    }
    trie_.assign(offset[count], 0);
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::uint32_t edges_here = first[n + 1] - first[n];
        std::uint32_t* record = trie_.data() + offset[n];
        record[0] = static_cast<std::uint32_t>(key_at[n] + 1);
        record[1] = edges_here;
        auto* bytes = reinterpret_cast<std::uint8_t*>(record + 2);
        std::uint32_t* targets = record + 2 + (edges_here + 3) / 4;
        for (std::uint32_t i = 0; i < edges_here; ++i) {
            const Edge& e = edges[children[first[n] + i]];
            bytes[i] = e.byte;
            targets[i] = offset[e.child];
            if (n == 0) root_row_[bytes[i]] = targets[i];
        }
    }

    // The node at the end of each longer key's first four bytes, in a table
    // at most half full, probed from the hash of the four bytes on.
    std::size_t slots = 16;
    while (slots < 2 * keys.size()) slots *= 2;
    quad_nodes_.assign(slots, 0);
    quad_slot_shift_ = static_cast<unsigned>(64 - std::countr_zero(slots));
    for (const std::string& key : keys) {
        if (key.size() < quad) continue;
        const auto* key_bytes = reinterpret_cast<const std::uint8_t*>(key.data());
        std::uint32_t node = 0;
        for (std::size_t i = 0; i < quad; ++i) node = child(node, key_bytes[i]);
        const std::uint32_t four = four_bytes(key_bytes);
        std::size_t slot = quad_hash(four) >> quad_slot_shift_;
        while (quad_nodes_[slot] != 0 && static_cast<std::uint32_t>(quad_nodes_[slot] >> 32) != four) {
            slot = (slot + 1) & (slots - 1);
        }
        quad_nodes_[slot] = std::uint64_t{four} << 32 | node;
    }

    const auto mark = [&](unsigned pair, unsigned kind) {
        pairs_[pair / 32] |= std::uint64_t{kind} << (pair % 32 * 2);
    };
    key_chars_.reserve(keys.size());
    for (const std::string& key : keys) {
        const auto b0 = static_cast<std::uint8_t>(key[0]);
        add_to_class(firsts_, b0);
        if (key.size() == 1) {
            for (unsigned b1 = 0; b1 < 256; ++b1) add_to_class(seconds_, b1);
        } else {
            add_to_class(seconds_, static_cast<std::uint8_t>(key[1]));
        }
        const auto* key_bytes = reinterpret_cast<const std::uint8_t*>(key.data());
        if (key.size() >= eight) {
            const QuadBits e = eight_bits(bytes_at<std::uint64_t>(key_bytes), eights_log_);
            eights_[e.word] |= e.bits;
        } else if (key.size() >= quad) {
            std::uint64_t start = 0;
            std::memcpy(&start, key_bytes, medium_bytes_);
            const QuadBits q = eight_bits(start, quads_log_);
            quads_[q.word] |= q.bits;
        }
        if (key.size() >= quad) {
            mark(b0 << 8 | static_cast<std::uint8_t>(key[1]), 2);
        } else if (key.size() == 1) {
            for (unsigned b1 = 0; b1 < 256; ++b1) mark(b0 << 8 | b1, 1);
        } else {
            mark(b0 << 8 | static_cast<std::uint8_t>(key[1]), 1);
        }
        key_chars_.push_back(static_cast<std::uint32_t>(preprocessor::char_count(key)));
    }
    // The node of each key's first two bytes, where walks start from the root.
    if (short_keys_) {
        pair_nodes_.assign(65536, 0);
        for (const std::string& key : keys) {
            if (key.size() < 2) continue;
            const auto b0 = static_cast<std::uint8_t>(key[0]);
            const auto b1 = static_cast<std::uint8_t>(key[1]);
            pair_nodes_[b0 << 8 | b1] = child(child(0, b0), b1);
        }
    }
    // A text read with its line feeds as spaces has keys' spaces there too;
    // the classes only pick places, so the other reading loses nothing.
    for (ByteClass* members : {&firsts_, &seconds_}) {
        if (in_class(*members, ' ')) add_to_class(*members, '\n');
    }
}

// The node reached by the four bytes `four`, or 0 if no key starts with them.
std::uint32_t KeySearch::quad_node(std::uint32_t four) const {
    const std::size_t mask = quad_nodes_.size() - 1;
    for (std::size_t slot = quad_hash(four) >> quad_slot_shift_;; slot = (slot + 1) & mask) {
        const std::uint64_t entry = quad_nodes_[slot];
        if (entry == 0 || static_cast<std::uint32_t>(entry >> 32) == four) {
            return static_cast<std::uint32_t>(entry);
        }
    }
}

// The child of `node` on `byte`, or 0 (the root is nobody's child).
std::uint32_t KeySearch::child(std::uint32_t node, std::uint8_t byte) const {
    if (node == 0) return root_row_[byte];
    const std::uint32_t edges = trie_[node + 1];
    const auto* first = reinterpret_cast<const std::uint8_t*>(trie_.data() + node + 2);
    const std::uint8_t* last = first + edges;
    const std::uint8_t* e = first;
    if (edges <= linear_edges) {
        while (e != last && *e != byte) ++e;
    } else {
        e = std::lower_bound(first, last, byte);
    }
    if (e == last || *e != byte) return 0;
    return trie_[node + 2 + (edges + 3) / 4 + static_cast<std::uint32_t>(e - first)];
}

std::vector<Hit> KeySearch::find_all(std::string_view text, bool ascii, const Follows* follows,
                                     bool line_feeds_as_spaces) const {
    std::vector<Hit> hits;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    const auto byte_at = [&](std::size_t i) -> std::uint8_t {
        return line_feeds_as_spaces && bytes[i] == '\n' ? ' ' : bytes[i];
    };
    // The bytes from i on, with line feeds as spaces if `line_feeds`.
    const auto word_at = [&]<typename Word>(std::size_t i, Word, bool line_feeds) {
        const Word word = bytes_at<Word>(bytes + i);
        return line_feeds ? spaces_for_line_feeds(word) : word;
    };
    const auto four_at = [&](std::size_t i, bool line_feeds) {
        return word_at(i, std::uint32_t{}, line_feeds);
    };
    std::size_t counted = 0;  // characters before byte `counted` are in `chars`
    std::uint64_t chars = 0;
    // Whether a wanted key can start with the bytes at p: a short key by its
    // first two, where the byte after the text stands for any byte, since
    // keys of one byte are marked with every second byte; a longer one, which
    // needs four bytes of text, by its first two and its first four.
    const auto pair_kinds = [&](std::size_t p) -> unsigned {
        const unsigned pair =
            static_cast<unsigned>(byte_at(p)) << 8 | (p + 1 < n ? byte_at(p + 1) : 0);
        return static_cast<unsigned>(pairs_[pair / 32] >> (pair % 32 * 2) & 3);
    };
    // Whether a longer key can start at p: one of under eight bytes by its
    // first `medium_bytes_` bytes, a longer one by the first eight.
    // `line_feeds`: they may hold a line feed to be read as a space.
    const auto long_passes = [&](std::size_t p, bool line_feeds) -> bool {
        if (p + eight <= n) {
            const std::uint64_t word = word_at(p, std::uint64_t{}, line_feeds);
            const QuadBits e = eight_bits(word, eights_log_);
            if ((eights_[e.word] & e.bits) == e.bits) return true;
            if (medium_bytes_ == 0) return false;
            const QuadBits q = eight_bits(word & medium_mask_, quads_log_);
            return (quads_[q.word] & q.bits) == q.bits;
        }
        if (medium_bytes_ == 0 || p + medium_bytes_ > n) return false;
        std::uint64_t first = 0;
        std::memcpy(&first, bytes + p, medium_bytes_);
        const QuadBits q =
            eight_bits(line_feeds ? spaces_for_line_feeds(first) : first, quads_log_);
        return (quads_[q.word] & q.bits) == q.bits;
    };
#if defined(__x86_64__)
    const bool vectors = preprocessor::widest_vectors >= 32 && __builtin_cpu_supports("avx2");
    const bool wide = preprocessor::widest_vectors >= 64 && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512dq");
#endif
    // Every key that starts at p. Where no short key can, the walk starts
    // at the node of the first four bytes.
    const auto walk = [&](std::size_t p) {
        std::uint32_t node = 0;
        std::size_t i = p;
        if (p + quad <= n && (!short_keys_ || (pair_kinds(p) & 1) == 0)) {
            node = quad_node(four_at(p, line_feeds_as_spaces));
            if (node == 0) return;
            i = p + quad;
        }
        std::uint64_t index = p;
        if (!ascii) {
            chars += preprocessor::char_count(text.substr(counted, p - counted));
            counted = p;
            index = chars;
        }
        const auto report = [&] {
            if (trie_[node] != 0) hits.push_back({trie_[node] - 1, {p, index}});
        };
        if (node != 0) {
            report();
        } else if (!pair_nodes_.empty() && p + 1 < n) {
            // The first two steps by tables: a node of many children is
            // searched for no byte.
            node = root_row_[byte_at(p)];
            if (node == 0) return;
            report();
            node = pair_nodes_[static_cast<unsigned>(byte_at(p)) << 8 | byte_at(p + 1)];
            if (node == 0) return;
            report();
            i = p + 2;
        }
        for (; i < n; ++i) {
            node = child(node, byte_at(i));
            if (node == 0) break;
            report();
        }
    };
    // The places p + j for the bits j of `places` (j < 32): their first two
    // bytes tested, without branches for a full block of eight, then the
    // first four or eight bytes of those that only a longer key can start at,
    // then the walks in order. Without keys of under four bytes, the first
    // two bytes say nothing that the longer ones do not.
    const auto visit = [&](std::size_t p, std::uint32_t places, bool line_feeds) {
        std::uint32_t short_keys = 0;
        std::uint32_t long_keys = places;
        const auto test = [&](unsigned j) {
            const unsigned kinds = pair_kinds(p + j);
            short_keys |= (kinds & 1) << j;
            long_keys |= (kinds >> 1) << j;
        };
        if (short_keys_) {
            long_keys = 0;
            if (places == 0xFF) {
                for (unsigned j = 0; j < 8; ++j) test(j);
            } else {
                for (; places != 0; places &= places - 1) test(std::countr_zero(places));
            }
        }
        long_keys &= ~short_keys;
#if defined(__x86_64__)
        // Four places a vector: worth it where the places are many, as where
        // keys start with common bytes; one at a time otherwise.
        if (vectors && !line_feeds && p + 31 + eight <= n && more_than_four(long_keys)) {
            long_keys = long_places_avx2(bytes + p, long_keys, eights_.data(), eights_log_,
                                         quads_.data(), quads_log_, medium_mask_);
        } else
#endif
        {
            for (std::uint32_t rest = long_keys; rest != 0; rest &= rest - 1) {
                const std::size_t at = p + static_cast<std::size_t>(std::countr_zero(rest));
                if (!long_passes(at, line_feeds)) long_keys &= ~(1U << (at - p));
            }
        }
        for (std::uint32_t starts = short_keys | long_keys; starts != 0; starts &= starts - 1) {
            walk(p + static_cast<std::size_t>(std::countr_zero(starts)));
        }
    };
#if defined(__x86_64__)
    // Ascending places, eight bytes in the text from each: those that only
    // a longer key can start at tested by the tables eight at a time, then
    // the walks in order.
    const auto visit_batch = [&](const std::size_t* places, std::size_t count) {
        for (std::size_t i = 0; i < count; i += 8) {
            const std::size_t lanes = std::min<std::size_t>(8, count - i);
            const unsigned passed = long_places_avx512(
                bytes, places + i, lanes, line_feeds_as_spaces, eights_.data(), eights_log_,
                quads_.data(), quads_log_, medium_mask_);
            if (!short_keys_) {
                for (unsigned rest = passed; rest != 0; rest &= rest - 1) {
                    walk(places[i + static_cast<std::size_t>(std::countr_zero(rest))]);
                }
                continue;
            }
            for (std::size_t j = 0; j < lanes; ++j) {
                const unsigned kinds = pair_kinds(places[i + j]);
                if ((kinds & 1) != 0 || ((kinds & 2) != 0 && (passed >> j & 1) != 0)) {
                    walk(places[i + j]);
                }
            }
        }
    };
    ByteClass before{};
    if (follows != nullptr) {
        for (unsigned b = 0; b < 256; ++b) {
            if ((*follows)[b]) add_to_class(before, b);
        }
    }
#endif
    // Blocks of 32 places picked by vectors where the bytes around them are
    // all in the text, else blocks of eight (with `follows`, only the places
    // it admits, which are few).
    constexpr std::size_t block = 8;
    for (std::size_t p = 0; p < n;) {
#if defined(__x86_64__)
        if (wide && (follows == nullptr || p > 0) && p + 72 <= n) {
            p = follows == nullptr
                    ? scan_places_avx512<false>(bytes, p, n, firsts_, seconds_, before,
                                                visit_batch)
                    : scan_places_avx512<true>(bytes, p, n, firsts_, seconds_, before,
                                               visit_batch);
        }
        if (vectors && (follows == nullptr || p > 0) && p + 33 <= n) {
            p = follows == nullptr
                    ? scan_places_avx2<false>(bytes, p, n, firsts_, seconds_, before,
                                              line_feeds_as_spaces, visit)
                    : scan_places_avx2<true>(bytes, p, n, firsts_, seconds_, before,
                                             line_feeds_as_spaces, visit);
            continue;
        }
#endif
        const std::size_t places = std::min(block, n - p);
        std::uint32_t admitted = (1U << places) - 1;
        if (follows != nullptr) {
            admitted = 0;
            for (std::size_t j = 0; j < places; ++j) {
                admitted |= std::uint32_t{(*follows)[p + j > 0 ? bytes[p + j - 1] : 256]} << j;
            }
        }
        visit(p, admitted, line_feeds_as_spaces);
        p += places;
    }
    return hits;
}

}  // namespace spotter::multi_search
