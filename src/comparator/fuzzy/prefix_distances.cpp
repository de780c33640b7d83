#include "comparator/fuzzy/prefix_distances.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>
#include <utility>

#include <immintrin.h>

#include "bits/bits.hpp"
#include "interrupt/interrupt.hpp"
#include "preprocessor/chars.hpp"

namespace spotter::comparator::fuzzy {

namespace {

// What a pass puts for a distance beyond `edits`: edits + 1, or `most` + 1
// where `edits` is beyond every distance the pass can give, `most`.
std::size_t above(std::uint64_t edits, std::size_t most) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(edits, most)) + 1;
}

}  // namespace

PrefixPattern prefix_pattern_of(std::u32string_view pattern) {
    PrefixPattern p{};
    p.chars = pattern;
    p.ascii_ids.fill(PrefixPattern::none);
    for (std::size_t j = 0; j < pattern.size(); ++j) {
        const char32_t c = pattern[j];
        std::size_t id = p.distinct.find(c);
        if (id == std::u32string::npos) {
            id = p.distinct.size();
            p.distinct.push_back(c);
            p.counts.push_back(0);
            if (c < 128) p.ascii_ids[c] = id;
        }
        p.ids.push_back(id);
        ++p.counts[id];
    }
    const std::size_t words = p.words();
    p.word_positions.assign((p.distinct.size() + 1) * words, 0);
    for (std::size_t c = 0; c < 128; ++c) {
        p.ascii_offsets[c] =
            (p.ascii_ids[c] == PrefixPattern::none ? p.distinct.size() : p.ascii_ids[c]) * words;
    }
    for (std::size_t j = 0; j < pattern.size(); ++j) {
        p.word_positions[p.ids[j] * words + j / 64] |= std::uint64_t{1} << (j % 64);
    }
    if (words == 1) {
        for (std::size_t id = 0; id < p.distinct.size(); ++id) {
            if (p.distinct[id] < 128) p.ascii_positions[p.distinct[id]] = p.word_positions[id];
        }
    }
    return p;
}

// The running distance after each text character is the distance to the
// prefix that ends there.
template <class Distances>
void bit_parallel_prefix_distances(std::u32string_view text, const PrefixPattern& p, bool osa,
                                   std::vector<std::uint64_t>& work, Distances& distances) {
    LevenshteinColumns columns(p, osa, work);
    distances.clear();
    distances.reserve(text.size() + 1);
    distances.push_back(columns.distance());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 4096 == 0) interrupt::poll(4096 * p.words());
        columns.add(text[i]);
        distances.push_back(columns.distance());
    }
}

namespace {

// A text of `n` characters read as `N` parts whose semi-global columns run
// interleaved, as each step waits on the one before it in its own column. A
// stretch within the edits of a pattern has at most `overlap` characters (the
// pattern's length plus the edits), so a column started afresh that many
// characters before a place (top row zeros, row j at j, never below the true
// values) gives the right bit there: each part after the first starts that
// much before the places it gives. Texts too short for `N` parts worth the
// overlap are read in two, or in one.
template <std::size_t N>
struct Parts {
    std::array<std::size_t, N + 1> bounds;  // part p gives places bounds[p] + 1 to bounds[p + 1]
    std::array<std::size_t, N> from;        // and reads the text from from[p] on
    std::size_t together;                   // the steps that every column takes in turn

    Parts(std::size_t n, std::size_t overlap) {
        const std::size_t parts = n >= 16 * overlap ? N : n >= 2 * overlap ? 2 : 1;
        // Parts of equal length but the last, which takes what rounding leaves.
        const std::size_t length = (n + (parts - 1) * overlap) / parts;
        bounds[0] = 0;
        from[0] = 0;
        for (std::size_t p = 1; p <= N; ++p) {
            bounds[p] = p < parts ? bounds[p - 1] + length - (p > 1 ? overlap : 0) : n;
            if (p < N) from[p] = p < parts ? bounds[p] - overlap : n;
        }
        together = parts == 1 ? 0 : length;
    }

    // Calls step(p, i) for each character i that part p reads, ascending in
    // each part, the parts in turn while all have characters left;
    // poll(columns) before each block of 4096 steps of that many columns.
    template <typename Step, typename Poll>
    void run(Step step, Poll poll) const {
        if (bounds[N - 1] < bounds[N]) {
            interleaved<N>(step, poll);
        } else if (together > 0) {
            interleaved<2>(step, poll);
        }
        [&]<std::size_t... P>(std::index_sequence<P...>) {
            (tail(std::integral_constant<std::size_t, P>{}, step, poll), ...);
        }(std::make_index_sequence<N>{});
    }

private:
    // The steps that the first K parts take in turn.
    template <std::size_t K, typename Step, typename Poll>
    void interleaved(Step& step, Poll& poll) const {
        for (std::size_t block = 0; block < together; block += 4096) {
            poll(K);
            const std::size_t end = std::min(together, block + 4096);
            for (std::size_t t = block; t < end; ++t) {
                [&]<std::size_t... P>(std::index_sequence<P...>) {
                    (step(std::integral_constant<std::size_t, P>{}, from[P] + t), ...);
                }(std::make_index_sequence<K>{});
            }
        }
    }

    template <std::size_t P, typename Step, typename Poll>
    void tail(std::integral_constant<std::size_t, P> part, Step& step, Poll& poll) const {
        const std::size_t end = bounds[P + 1];
        for (std::size_t block = std::min(from[P] + together, end); block < end; block += 4096) {
            poll(1);
            const std::size_t to = std::min(end, block + 4096);
            for (std::size_t i = block; i < to; ++i) step(part, i);
        }
    }
};

// Four columns in turn keep the processor's units busy where two leave them
// waiting on each step's latency.
constexpr std::size_t column_count = 4;

// One semi-global column of a pattern of one word, a text character at a
// time, writing the bit of each place from `first_place` on into `ends`.
template <bool osa>
class OneWordColumn {
public:
    OneWordColumn(const PrefixPattern& p, std::uint64_t edits, std::size_t first_place,
                  PlaceBits& ends)
        : p_(p), edits_(edits), first_place_(first_place), ends_(ends),
          column_(p.chars.size()) {}

    // Adds text character `c`, which ends at `place`.
    void add(char32_t c, std::size_t place) {
        std::uint64_t pm = 0;
        if (c < 128) {
            pm = p_.ascii_positions[c];
        } else if (const std::size_t id = p_.id_of(c); id != PrefixPattern::none) {
            pm = p_.word_positions[id];
        }
        column_.add(pm);
        if (place < first_place_) return;
        word_ |= static_cast<std::uint64_t>(column_.bottom() <= edits_) << (place % 64);
        if (place % 64 == 63) flush(place);
    }

    // Writes the bits still held, the last place being `place`.
    void flush(std::size_t place) {
        ends_[place / 64] |= word_;
        word_ = 0;
    }

private:
    const PrefixPattern& p_;
    std::uint64_t edits_;
    std::size_t first_place_;
    PlaceBits& ends_;
    WordColumn<osa, false> column_;
    std::uint64_t word_ = 0;  // bits of the places in the word of the last place added
};

// ends_within_edits() for a pattern of one word, reading the pattern's
// positions of each ASCII character from its table, a long text in parts.
// With `osa`, by the optimal string alignment distance: a stretch within
// `edits` of it has at most as many characters as the pattern plus `edits`
// too, so the parts overlap as much.
template <bool osa>
void ends_within_one_word(std::u32string_view text, const PrefixPattern& p, std::uint64_t edits,
                          PlaceBits& ends) {
    const std::size_t n = text.size();
    ends.assign(n / 64 + 1, 0);
    const Parts<column_count> parts(n, p.chars.size() + edits);
    using Column = OneWordColumn<osa>;
    std::array<Column, column_count> columns = [&]<std::size_t... P>(
                                                   std::index_sequence<P...>) {
        return std::array<Column, column_count>{Column(p, edits, parts.bounds[P] + 1, ends)...};
    }(std::make_index_sequence<column_count>{});
    parts.run([&](auto part, std::size_t i) { columns[part].add(text[i], i + 1); },
              [](std::size_t count) { interrupt::poll(4096 * count); });
    for (std::size_t part = 0; part < column_count; ++part) {
        if (parts.bounds[part + 1] > parts.bounds[part]) columns[part].flush(parts.bounds[part + 1]);
    }
}

// The pattern's rows down to the end of block `b`, of a pattern of `m` characters.
inline std::size_t rows_through(std::size_t b, std::size_t m) {
    return std::min<std::size_t>(64 * (b + 1), m);
}

// Hyyrö's columns with Ukkonen's cut-off in Myers' blocks of 64 rows, the
// top row counting the text's characters (`anchored`) or all zeros: a column
// is computed only down to the block that holds its last distance within
// `edits` (a block is left once a bound from its last row shows none of its
// rows within `edits`, not only once that row is 64 beyond), as no row
// further down can come within `edits` in the next column. A block that joins starts from the values of the block above plus
// one per row, which are no lower than the true ones: rows above `edits` may
// be overestimated, rows within it are exact.
class CutOffColumns {
public:
    // `work` holds 3 words per word of the pattern, for as long as the columns run.
    CutOffColumns(const PrefixPattern& p, std::uint64_t edits, bool anchored, std::uint64_t* work)
        : p_(p), edits_(edits), anchored_(anchored), m_(p.chars.size()), words_(p.words()),
          vp_(work), vn_(work + words_), bottom_(work + 2 * words_),
          last_row_(std::uint64_t{1} << ((m_ - 1) % 64)),
          y_(std::min<std::size_t>(edits + 1, m_ - 1) / 64) {
        // The first column holds j at row j.
        for (std::size_t b = 0; b <= y_; ++b) {
            vp_[b] = ~std::uint64_t{0};
            vn_[b] = 0;
            bottom_[b] = rows_through(b, m_);
        }
    }

    // The last row's distance where it is within `edits`, some larger number elsewhere.
    std::size_t last_distance() const { return y_ + 1 == words_ ? bottom_[y_] : edits_ + 1; }

    // The blocks that the next column computes at most.
    std::size_t blocks() const { return y_ + 2; }

    // Adds `c` to the text.
    void add(char32_t c) {
        // Held in locals: stores through the word pointers could otherwise
        // be taken to change the members.
        std::uint64_t* const vp = vp_;
        std::uint64_t* const vn = vn_;
        std::uint64_t* const bottom = bottom_;
        const std::size_t words = words_;
        const std::uint64_t edits = edits_;
        std::size_t y = y_;
        const std::uint64_t* const matches = p_.positions_of(c);
        std::uint64_t hp_carry = anchored_ ? 1 : 0;
        std::uint64_t hn_carry = 0;
        for (std::size_t b = 0; b <= y; ++b) {
            // A negative carry into the block counts as a match in its first row.
            const std::uint64_t x = matches[b] | hn_carry;
            const std::uint64_t d = (((x & vp[b]) + vp[b]) ^ vp[b]) | x | vn[b];
            std::uint64_t hp = vn[b] | ~(d | vp[b]);
            std::uint64_t hn = d & vp[b];
            const std::uint64_t last = b + 1 < words ? std::uint64_t{1} << 63 : last_row_;
            bottom[b] += (hp & last) != 0;
            bottom[b] -= (hn & last) != 0;
            const std::uint64_t hp_in = hp_carry;
            const std::uint64_t hn_in = hn_carry;
            hp_carry = hp >> 63;
            hn_carry = hn >> 63;
            hp = (hp << 1) | hp_in;
            hn = (hn << 1) | hn_in;
            vp[b] = hn | ~(d | hp);
            vn[b] = hp & d;
        }
        // The last block left is one that holds a distance within `edits`,
        // or one whose first row the next column can reach within `edits`
        // from the last row of the block above.
        while (y > 0 && bottom[y - 1] > edits && least_above(bottom[y], vp[y]) > edits) --y;
        // The next column can come within `edits` one row further down at most.
        if (y + 1 < words && bottom[y] <= edits) {
            ++y;
            vp[y] = ~std::uint64_t{0};
            vn[y] = 0;
            bottom[y] = bottom[y - 1] + (rows_through(y, m_) - rows_through(y - 1, m_));
        }
        y_ = y;
    }

    // A lower bound on a block's distances from the one in its last row,
    // `bottom`, and its vertical increases `vp`: going up from the last row,
    // each row is lower by at most one, and only where its bit of vp is set
    // (bits above the pattern's last row only lower the bound).
    static std::uint64_t least_above(std::uint64_t bottom, std::uint64_t vp) {
        const auto rises = bits::set_bits(vp & ~std::uint64_t{1});
        return bottom > rises ? bottom - rises : 0;
    }

private:
    const PrefixPattern& p_;
    std::uint64_t edits_;
    bool anchored_;
    std::size_t m_;
    std::size_t words_;
    std::uint64_t* vp_;
    std::uint64_t* vn_;
    std::uint64_t* bottom_;  // each block's last row, in the current column
    std::uint64_t last_row_;  // the pattern's last row in its word
    std::size_t y_;           // the last block computed
};

// Whether the machine runs LaneColumns: AVX2, and POPCNT for the cut-off's bound.
bool lanes_supported() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

// Four columns of CutOffColumns, each in a 64-bit lane of 256-bit vectors,
// advanced together over four texts: one column's steps wait on each other,
// four in one vector give four steps for the work of one. The blocks
// computed are those that any of the four keeps. A column that computes
// blocks it could leave keeps values no lower than the true ones and exact
// within `edits`, as a block that joins does, and its last row is read only
// where every block is computed, so last_distance() is within `edits` where
// and as that of the column alone. Only where lanes_supported().
class LaneColumns {
public:
    static constexpr std::size_t lanes = 4;

    // `work` holds 12 words per word of the pattern, for as long as the columns run.
    __attribute__((target("avx2,popcnt"))) LaneColumns(const PrefixPattern& p, std::uint64_t edits,
                                                bool anchored, std::vector<std::uint64_t>& work)
        : p_(p), edits_(edits), anchored_(anchored), m_(p.chars.size()), words_(p.words()),
          absent_(p.distinct.size() * words_),
          y_(std::min<std::size_t>(edits + 1, m_ - 1) / 64) {
        work.assign(3 * lanes * words_, 0);
        vp_ = reinterpret_cast<__m256i*>(work.data());
        vn_ = vp_ + words_;
        bottom_ = vn_ + words_;
        // The first column holds j at row j.
        for (std::size_t b = 0; b <= y_; ++b) {
            start(b, _mm256_set1_epi64x(static_cast<long long>(rows_through(b, m_))));
        }
    }

    // Where the pattern's words of positions of `c` begin in word_positions;
    // absent() for a character of no match.
    std::size_t offset_of(char32_t c) const {
        if (c < 128) return p_.ascii_offsets[c];
        const std::size_t id = p_.id_of(c);
        return id == PrefixPattern::none ? absent_ : id * words_;
    }
    std::size_t absent() const { return absent_; }

    // The blocks that the next step computes at most.
    std::size_t blocks() const { return y_ + 2; }

    // Adds to the text of each lane the character of the words at `offsets`.
    __attribute__((target("avx2,popcnt"))) void add(const std::array<std::size_t, lanes>& offsets) {
        __m256i* const vp = vp_;
        __m256i* const vn = vn_;
        __m256i* const bottom = bottom_;
        const std::size_t words = words_;
        std::size_t y = y_;
        const std::uint64_t* const positions = p_.word_positions.data();
        const std::uint64_t* const m0 = positions + offsets[0];
        const std::uint64_t* const m1 = positions + offsets[1];
        const std::uint64_t* const m2 = positions + offsets[2];
        const std::uint64_t* const m3 = positions + offsets[3];
        const __m256i ones = _mm256_set1_epi64x(-1);
        const __m256i one = _mm256_set1_epi64x(1);
        const __m128i last_shift = _mm_cvtsi32_si128(static_cast<int>((m_ - 1) % 64));
        __m256i hp_carry = anchored_ ? one : _mm256_setzero_si256();
        __m256i hn_carry = _mm256_setzero_si256();
        for (std::size_t b = 0; b <= y; ++b) {
            const __m256i pm = _mm256_set_epi64x(
                static_cast<long long>(m3[b]), static_cast<long long>(m2[b]),
                static_cast<long long>(m1[b]), static_cast<long long>(m0[b]));
            const __m256i v = _mm256_loadu_si256(vp + b);
            const __m256i n = _mm256_loadu_si256(vn + b);
            // A negative carry into the block counts as a match in its first row.
            const __m256i x = _mm256_or_si256(pm, hn_carry);
            const __m256i d = _mm256_or_si256(
                _mm256_or_si256(
                    _mm256_xor_si256(_mm256_add_epi64(_mm256_and_si256(x, v), v), v), x),
                n);
            __m256i hp = _mm256_or_si256(n, _mm256_xor_si256(_mm256_or_si256(d, v), ones));
            __m256i hn = _mm256_and_si256(d, v);
            // The bits that carry out of the block are its last row's but in
            // the pattern's last word.
            const __m256i hp_out = _mm256_srli_epi64(hp, 63);
            const __m256i hn_out = _mm256_srli_epi64(hn, 63);
            const bool inner = b + 1 < words;
            const __m256i rise =
                inner ? hp_out : _mm256_and_si256(_mm256_srl_epi64(hp, last_shift), one);
            const __m256i fall =
                inner ? hn_out : _mm256_and_si256(_mm256_srl_epi64(hn, last_shift), one);
            _mm256_storeu_si256(
                bottom + b,
                _mm256_sub_epi64(_mm256_add_epi64(_mm256_loadu_si256(bottom + b), rise), fall));
            const __m256i hp_in = hp_carry;
            const __m256i hn_in = hn_carry;
            hp_carry = hp_out;
            hn_carry = hn_out;
            hp = _mm256_or_si256(_mm256_slli_epi64(hp, 1), hp_in);
            hn = _mm256_or_si256(_mm256_slli_epi64(hn, 1), hn_in);
            _mm256_storeu_si256(vp + b,
                                _mm256_or_si256(hn, _mm256_xor_si256(_mm256_or_si256(d, hp), ones)));
            _mm256_storeu_si256(vn + b, _mm256_and_si256(hp, d));
        }
        // A block is left once every column may leave it.
        while (y > 0 && above(bottom + y - 1) == 0xF) {
            alignas(32) std::uint64_t last[lanes];
            alignas(32) std::uint64_t rises[lanes];
            _mm256_store_si256(reinterpret_cast<__m256i*>(last), _mm256_loadu_si256(bottom + y));
            _mm256_store_si256(reinterpret_cast<__m256i*>(rises), _mm256_loadu_si256(vp + y));
            bool leave = true;
            for (std::size_t lane = 0; leave && lane < lanes; ++lane) {
                leave = CutOffColumns::least_above(last[lane], rises[lane]) > edits_;
            }
            if (!leave) break;
            --y;
        }
        // And joins once any column may reach it.
        if (y + 1 < words && above(bottom + y) != 0xF) {
            ++y;
            start(y, _mm256_add_epi64(_mm256_loadu_si256(bottom + y - 1),
                                      _mm256_set1_epi64x(static_cast<long long>(
                                          rows_through(y, m_) - rows_through(y - 1, m_)))));
        }
        y_ = y;
    }

    // A bit for each lane whose last row is within `edits`.
    __attribute__((target("avx2,popcnt"))) int within() const {
        return y_ + 1 == words_ ? ~above(bottom_ + y_) & 0xF : 0;
    }

    // Each lane's last row where it is within `edits`, some larger number elsewhere.
    __attribute__((target("avx2,popcnt"))) std::array<std::uint64_t, lanes> last_distances() const {
        std::array<std::uint64_t, lanes> last;
        if (y_ + 1 < words_) {
            last.fill(edits_ + 1);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(last.data()),
                                _mm256_loadu_si256(bottom_ + y_));
        }
        return last;
    }

private:
    // Block b, every row one above the row before it, its last row at `last_rows`.
    __attribute__((target("avx2,popcnt"))) void start(std::size_t b, __m256i last_rows) {
        _mm256_storeu_si256(vp_ + b, _mm256_set1_epi64x(-1));
        _mm256_storeu_si256(vn_ + b, _mm256_setzero_si256());
        _mm256_storeu_si256(bottom_ + b, last_rows);
    }

    // A bit for each lane of the words at `at` above `edits`.
    __attribute__((target("avx2,popcnt"))) int above(const __m256i* at) const {
        const __m256i most = _mm256_set1_epi64x(static_cast<long long>(edits_));
        return _mm256_movemask_pd(
            _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_loadu_si256(at), most)));
    }

    const PrefixPattern& p_;
    std::uint64_t edits_;
    bool anchored_;
    std::size_t m_;
    std::size_t words_;
    std::size_t absent_;  // the words of zeros past the last character's
    std::size_t y_;       // the last block computed
    __m256i* vp_;
    __m256i* vn_;
    __m256i* bottom_;  // each block's last row, in the current columns
};

// ends_within_edits() on a text read in four parts, one per lane of
// LaneColumns; the last part's few extra characters are read with the other
// lanes fed a character of no match.
__attribute__((target("avx2,popcnt"))) void ends_within_in_lanes(std::u32string_view text,
                                                          const PrefixPattern& p,
                                                          std::uint64_t edits,
                                                          const Parts<column_count>& parts,
                                                          std::vector<std::uint64_t>& work,
                                                          PlaceBits& ends) {
    static_assert(column_count == LaneColumns::lanes);
    LaneColumns columns(p, edits, false, work);
    std::size_t steps = 0;
    for (std::size_t part = 0; part < column_count; ++part) {
        steps = std::max(steps, parts.bounds[part + 1] - parts.from[part]);
    }
    std::array<std::size_t, column_count> offsets;
    for (std::size_t t = 0; t < steps; ++t) {
        if (t % 4096 == 0) interrupt::poll(4096 * column_count * columns.blocks());
        for (std::size_t part = 0; part < column_count; ++part) {
            const std::size_t i = parts.from[part] + t;
            offsets[part] = i < parts.bounds[part + 1] ? columns.offset_of(text[i]) : columns.absent();
        }
        columns.add(offsets);
        for (int within = columns.within(); within != 0; within &= within - 1) {
            const auto part = static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(within)));
            const std::size_t i = parts.from[part] + t;
            if (i >= parts.bounds[part] && i < parts.bounds[part + 1]) {
                ends[(i + 1) / 64] |= std::uint64_t{1} << ((i + 1) % 64);
            }
        }
    }
}

// prefix_distances_in_lanes() on a machine with AVX2: the columns cut off at
// the most edits of any lane, exact within each lane's own, and each lane's
// distances capped where prefix_distances_within() caps them.
__attribute__((target("avx2,popcnt"))) void distances_in_lanes(
    const std::array<std::u32string_view, 4>& texts, const PrefixPattern& p,
    const std::array<std::uint64_t, 4>& edits, std::vector<std::uint64_t>& work,
    const std::array<std::vector<std::size_t>*, 4>& distances) {
    LaneColumns columns(p, *std::max_element(edits.begin(), edits.end()), true, work);
    std::array<std::size_t, LaneColumns::lanes> caps;
    std::size_t steps = 0;
    for (std::size_t lane = 0; lane < LaneColumns::lanes; ++lane) {
        caps[lane] = above(edits[lane], texts[lane].size() + p.chars.size());
        steps = std::max(steps, texts[lane].size());
        distances[lane]->resize(texts[lane].size() + 1);
        (*distances[lane])[0] = std::min<std::size_t>(columns.last_distances()[lane], caps[lane]);
    }
    std::array<std::size_t, LaneColumns::lanes> offsets;
    for (std::size_t t = 0; t < steps; ++t) {
        if (t % 4096 == 0) interrupt::poll(4096 * LaneColumns::lanes * columns.blocks());
        for (std::size_t lane = 0; lane < LaneColumns::lanes; ++lane) {
            offsets[lane] = t < texts[lane].size() ? columns.offset_of(texts[lane][t]) : columns.absent();
        }
        columns.add(offsets);
        const std::array<std::uint64_t, LaneColumns::lanes> last = columns.last_distances();
        for (std::size_t lane = 0; lane < LaneColumns::lanes; ++lane) {
            if (t < texts[lane].size()) {
                (*distances[lane])[t + 1] = std::min<std::size_t>(last[lane], caps[lane]);
            }
        }
    }
}

}  // namespace

// The semi-global columns: row m holds the smallest distance over the
// stretches ending at each place.
void ends_within_edits(std::u32string_view text, const PrefixPattern& p, std::uint64_t edits,
                       std::vector<std::uint64_t>& work, PlaceBits& ends) {
    if (edits >= p.chars.size()) {  // the empty stretch is m edits away
        ends.assign(text.size() / 64 + 1, ~std::uint64_t{0});
        return;
    }
    // Parts in interleaved columns, as in ends_within_one_word().
    const std::size_t n = text.size();
    const Parts<column_count> parts(n, p.chars.size() + edits);
    if (parts.bounds[column_count - 1] < n && preprocessor::widest_vectors >= 32 &&
        lanes_supported()) {
        ends.assign(n / 64 + 1, 0);
        ends_within_in_lanes(text, p, edits, parts, work, ends);
        return;
    }
    if (p.words() == 1) {
        ends_within_one_word<false>(text, p, edits, ends);
        return;
    }
    ends.assign(n / 64 + 1, 0);
    const std::size_t words = p.words();
    work.assign(3 * column_count * words, 0);
    std::array<CutOffColumns, column_count> columns = [&]<std::size_t... P>(
                                                          std::index_sequence<P...>) {
        return std::array<CutOffColumns, column_count>{
            CutOffColumns(p, edits, false, work.data() + 3 * P * words)...};
    }(std::make_index_sequence<column_count>{});
    parts.run(
        [&](auto part, std::size_t i) {
            CutOffColumns& column = columns[part];
            column.add(text[i]);
            if (i >= parts.bounds[part] && column.last_distance() <= edits) {
                ends[(i + 1) / 64] |= std::uint64_t{1} << ((i + 1) % 64);
            }
        },
        [&](std::size_t count) {
            std::size_t blocks = 0;
            for (const CutOffColumns& column : columns) blocks = std::max(blocks, column.blocks());
            interrupt::poll(4096 * count * blocks);
        });
}

void osa_ends_within_edits(std::u32string_view text, const PrefixPattern& p,
                           std::uint64_t edits, PlaceBits& ends) {
    if (edits >= p.chars.size()) {  // the empty stretch is m edits away
        ends.assign(text.size() / 64 + 1, ~std::uint64_t{0});
        return;
    }
    ends_within_one_word<true>(text, p, edits, ends);
}

template <class Distances>
void prefix_distances_within(std::u32string_view text, const PrefixPattern& p,
                             std::uint64_t edits, std::vector<std::uint64_t>& work,
                             Distances& distances) {
    const std::size_t cap = above(edits, text.size() + p.chars.size());
    distances.clear();
    distances.reserve(text.size() + 1);
    work.assign(3 * p.words(), 0);
    CutOffColumns columns(p, edits, true, work.data());
    distances.push_back(std::min(columns.last_distance(), cap));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 4096 == 0) interrupt::poll(4096 * columns.blocks());
        columns.add(text[i]);
        distances.push_back(std::min(columns.last_distance(), cap));
    }
}

bool prefix_distances_in_lanes(const std::array<std::u32string_view, 4>& texts,
                               const PrefixPattern& p, const std::array<std::uint64_t, 4>& edits,
                               std::vector<std::uint64_t>& work,
                               const std::array<std::vector<std::size_t>*, 4>& distances) {
    if (preprocessor::widest_vectors < 32 || !lanes_supported()) return false;
    distances_in_lanes(texts, p, edits, work, distances);
    return true;
}

// Allison and Dix's columns as Hyyrö writes them: a zero bit of v for each
// pattern character that the longest common subsequence so far ends on, and
// v' = (v + u) | (v - u) with u = v & matches, where v - u = v & ~u since u
// lies within v. In each run of ones of v that holds a match, the lowest
// match turns to zero and the zero above the run to one, so the count of
// zeros grows by one just where that zero lies above the pattern's last row:
// where the sum carries out of the last word, as the bits above the last row
// stay ones (no match there clears them).
template <class Distances>
void prefix_common_subsequences(std::u32string_view text, const PrefixPattern& p,
                                std::vector<std::uint64_t>& work, CommonAs as,
                                Distances& lengths) {
    const std::size_t m = p.chars.size();
    const std::size_t words = p.words();
    work.assign(words, ~std::uint64_t{0});
    std::uint64_t* v = work.data();
    const auto value = [&](std::size_t common, std::size_t length) {
        switch (as) {
            case CommonAs::length:
                break;
            case CommonAs::indel:
                return m + length - 2 * common;
            case CommonAs::lcs_distance:
                return std::max(m, length) - common;
        }
        return common;
    };
    lengths.clear();
    lengths.reserve(text.size() + 1);
    lengths.push_back(value(0, 0));
    std::size_t common = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 4096 == 0) interrupt::poll(4096 * words);
        const std::size_t id = p.id_of(text[i]);
        std::uint64_t carry = 0;
        if (id != PrefixPattern::none) {  // else nothing changes
            const std::uint64_t* matches = p.word_positions.data() + id * words;
            for (std::size_t w = 0; w < words; ++w) {
                const std::uint64_t u = v[w] & matches[w];
                const std::uint64_t partial = v[w] + u;
                const std::uint64_t sum = partial + carry;
                carry = (partial < v[w]) | (sum < partial);
                v[w] = sum | (v[w] & ~u);
            }
        }
        common += carry;
        lengths.push_back(value(common, i + 1));
    }
}

// The unrestricted Damerau-Levenshtein distance from the pattern to every
// prefix of `text`: Lowrance and Wagner's recurrence with one row per
// character of the text, the row after character L ending in the distance to
// text[0, L). A transposition reaches back only to the row before the last
// text character equal to a pattern character, so `table` keeps that row for
// each distinct pattern character, then the previous and the current row:
// memory in the pattern's size, whatever the text's.
// An entry never falls along a diagonal (drop an alignment's last text
// character and what it was aligned with, and the cost does not grow), so an
// entry within `edits` lies one column after an entry within `edits` in the
// row above (column 0, the row's number, being exact). Each row is therefore
// computed only from one column after the first entry within `edits` in the
// row above to one column after the last: Ukkonen's cut-off on both sides,
// which keeps to the band of entries within `edits` of the diagonal. Entries
// outside a row's computed columns read as infinity, above every true value,
// and an entry within `edits` is reached through entries no larger, all
// computed: computed entries are exact where within `edits`, above it
// elsewhere. Only the two entries next to a row's computed columns that the
// next row reads are written (infinity), so a row holds older values
// elsewhere, which reads never see; a kept row keeps its computed columns for
// the transpositions that read it.
// Once a row has no entry within `edits`, neither has any row after it, and
// the rows stop there.
template <class Distances>
void damerau_prefix_distances(std::u32string_view text, const PrefixPattern& p,
                              std::uint64_t edits, std::vector<std::size_t>& table,
                              std::vector<std::size_t>& last_row, Distances& distances) {
    const std::size_t n = text.size();
    const std::size_t m = p.chars.size();
    const std::size_t cols = m + 2;  // column j held at j + 1; the first entry is never read
    const std::size_t infinity = n + m;
    const std::size_t none = PrefixPattern::none;
    const std::size_t kept = p.distinct.size();
    // Rows are swapped, never copied: the row kept for a character is given
    // back as working space when the character comes again. Reads stay in
    // written entries, so the table need not be cleared.
    table.resize((kept + 2) * cols);
    const auto row = [&](std::size_t slot) { return table.data() + slot * cols; };
    std::size_t previous_slot = kept;
    std::size_t current_slot = kept + 1;
    std::size_t* previous = row(previous_slot);
    std::size_t* current = row(current_slot);
    for (std::size_t j = 0; j <= m; ++j) previous[j + 1] = j;
    // The computed columns of the previous row, and its first and last
    // columns within `edits`.
    std::size_t previous_first = 1;
    std::size_t previous_last = m;
    std::size_t low = 0;
    std::size_t high = std::min<std::uint64_t>(m, edits);
    // For each distinct pattern character: the last text position (from 1)
    // that holds it, 0 for none; the last column before the computed ones
    // that holds it; the slot of the row kept for it, and that row's
    // computed columns.
    last_row.assign(5 * kept, 0);
    std::size_t* const before_computed = last_row.data() + kept;
    std::size_t* const kept_slot = before_computed + kept;
    std::size_t* const kept_first = kept_slot + kept;
    std::size_t* const kept_last = kept_first + kept;
    for (std::size_t id = 0; id < kept; ++id) kept_slot[id] = id;
    std::size_t columns_before = 0;
    const std::size_t cap = above(edits, infinity);
    distances.clear();
    distances.reserve(n + 1);
    distances.push_back(std::min(m, cap));
    // The entry for text[0, a) and pattern[0, b), held at `at` in a row
    // computed from column `first` to `last`: infinity outside them (the
    // first row and column are always exact).
    const auto read = [&](std::size_t a, std::size_t b, std::size_t at, std::size_t first,
                          std::size_t last, auto banded) {
        if constexpr (decltype(banded)::value) {
            if (a > 0 && b > 0 && (b < first || b > last)) return infinity;
        }
        return at;
    };
    const auto rows = [&](auto banded) {
        for (std::size_t i = 1; i <= n; ++i) {
            const char32_t c = text[i - 1];
            const std::size_t first = low + 1;
            const std::size_t last = std::min(m, high + 1);
            interrupt::poll(last + 2 - first);
            for (; columns_before + 1 < first && columns_before < m; ++columns_before) {
                before_computed[p.ids[columns_before]] = columns_before + 1;
            }
            const std::size_t id = p.id_of(c);
            current[1] = i;
            // The entry left of the first computed one, which it reads.
            if (first > 1) current[first] = infinity;
            // Of a pattern character equal to c, in this row.
            std::size_t last_column = id == none ? 0 : before_computed[id];
            std::size_t row_low = i <= edits ? 0 : none;
            std::size_t row_high = row_low;
            // The text character before c; the first row has none, and no
            // kept row either.
            const char32_t before_c = i > 1 ? text[i - 2] : c;
            for (std::size_t j = first; j <= last; ++j) {
                const char32_t pc = p.chars[j - 1];
                const std::size_t l = last_column;
                // A transposition from the entry (k - 1, l - 1) costs
                // (i - k) + (j - l) - 1 more, while substitutions and one
                // insertion or deletion per step reach the entry (i, j) from
                // there for max(i - k, j - l) + 1 more: it can only be
                // cheaper where the text character before c is the pattern's
                // (k = i - 1) or the pattern character before this one is c
                // (l = j - 1).
                const bool swap_may_pay = pc == before_c || l + 1 == j;
                std::size_t cost = 1;
                if (c == pc) {
                    cost = 0;
                    last_column = j;
                }
                std::size_t best =
                    std::min({previous[j] + cost, current[j] + 1, previous[j + 1] + 1});
                if (swap_may_pay) {
                    const std::size_t jd = p.ids[j - 1];
                    const std::size_t k = last_row[jd];
                    if (k != 0 && l != 0) {
                        best = std::min(best, read(k - 1, l - 1, row(kept_slot[jd])[l],
                                                   kept_first[jd], kept_last[jd], banded) +
                                                  (i - k - 1) + 1 + (j - l - 1));
                    }
                }
                current[j + 1] = best;
                const bool within = best <= edits;
                row_low = std::min(row_low, within ? j : none);
                row_high = within ? j : row_high;
            }
            // The entry right of the last computed one, which the next row reads.
            if (last < m) current[last + 2] = infinity;
            distances.push_back(std::min(read(i, m, current[m + 1], first, last, banded), cap));
            if (row_low == none) {
                for (std::size_t rest = i + 1; rest <= n; ++rest) distances.push_back(cap);
                return;
            }
            if (id != none) {
                std::swap(kept_slot[id], previous_slot);
                kept_first[id] = previous_first;
                kept_last[id] = previous_last;
                last_row[id] = i;
            }
            std::swap(previous_slot, current_slot);
            previous = row(previous_slot);
            current = row(current_slot);
            previous_first = first;
            previous_last = last;
            low = row_low;
            high = row_high;
        }
    };
    // With every entry within `edits` (no distance exceeds the longer
    // length), every row is computed whole and reads skip the test.
    if (edits < std::max(n, m)) {
        rows(std::true_type{});
    } else {
        rows(std::false_type{});
    }
}

// Each pass for the two kinds of distance lists.
#define SPOTTER_PREFIX_PASSES(Distances)                                                      \
    template void bit_parallel_prefix_distances(std::u32string_view, const PrefixPattern&, bool, \
                                                std::vector<std::uint64_t>&, Distances&);      \
    template void prefix_distances_within(std::u32string_view, const PrefixPattern&,           \
                                          std::uint64_t, std::vector<std::uint64_t>&,          \
                                          Distances&);                                         \
    template void prefix_common_subsequences(std::u32string_view, const PrefixPattern&,        \
                                             std::vector<std::uint64_t>&, CommonAs,            \
                                             Distances&);                                      \
    template void damerau_prefix_distances(std::u32string_view, const PrefixPattern&,          \
                                           std::uint64_t, std::vector<std::size_t>&,           \
                                           std::vector<std::size_t>&, Distances&);
SPOTTER_PREFIX_PASSES(std::vector<std::size_t>)
SPOTTER_PREFIX_PASSES(DistanceSteps)
#undef SPOTTER_PREFIX_PASSES

}  // namespace spotter::comparator::fuzzy
