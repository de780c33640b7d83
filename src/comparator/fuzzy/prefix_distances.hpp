#pragma once

// Distances from a pattern to every prefix of a text in one pass, and a lower
// bound on the Damerau-Levenshtein distance that is cheaper than the pass:
// the algorithms behind PreparedSearch::prefix_scores() and may_accept().

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "failure/failure.hpp"

namespace spotter::comparator::fuzzy {

// The pattern as the prefix passes read it: each character's index among the
// pattern's distinct characters, how often each of those occurs, and for the
// bit-parallel passes where each occurs.
struct PrefixPattern {
    static constexpr std::size_t none = std::u32string::npos;

    std::u32string chars;
    std::u32string distinct;
    std::vector<std::size_t> ids;            // distinct[ids[j]] == chars[j]
    std::vector<std::size_t> counts;         // of each distinct character
    std::array<std::size_t, 128> ascii_ids;  // id of each ASCII character, or none
    // Bit j % 64 of word j / 64 of each distinct character's words() words:
    // chars[j] is that character; then words() words of zeros, for every
    // character the pattern lacks.
    std::vector<std::uint64_t> word_positions;
    // Where each ASCII character's words begin in word_positions (the words
    // of zeros for one the pattern lacks): made once, read by every pass
    // in vector lanes, however short its text.
    std::array<std::size_t, 128> ascii_offsets;
    // For a pattern of one word, its word of positions of each ASCII
    // character (0 where it does not occur): one lookup per text character.
    std::array<std::uint64_t, 128> ascii_positions{};

    std::size_t words() const { return (chars.size() + 63) / 64; }

    std::size_t id_of(char32_t c) const { return c < 128 ? ascii_ids[c] : distinct.find(c); }

    // The words of positions of `c`, all zeros where the pattern lacks it.
    const std::uint64_t* positions_of(char32_t c) const {
        const std::size_t id = id_of(c);
        return word_positions.data() + (id == none ? distinct.size() : id) * words();
    }
};

// `pattern` read for the passes below.
PrefixPattern prefix_pattern_of(std::u32string_view pattern);

// Hyyrö's bit-vector forms of Myers' algorithm in words of 64 pattern
// characters, one text character at a time: distance() is the Levenshtein
// distance (with `osa`, the optimal string alignment distance) from the
// pattern to the text added so far. Requires a pattern of at least one
// character; `work` is working space. Both references must outlive the pass.
class LevenshteinColumns {
public:
    LevenshteinColumns(const PrefixPattern& p, bool osa, std::vector<std::uint64_t>& work)
        : p_(p), work_(work), words_(p.words()), distance_(p.chars.size()), osa_(osa),
          last_(std::uint64_t{1} << ((p.chars.size() - 1) % 64)) {
        work_.assign(4 * words_, 0);
        std::fill(work_.begin(), work_.begin() + static_cast<std::ptrdiff_t>(words_),
                  ~std::uint64_t{0});
    }

    std::size_t distance() const { return distance_; }

    // Appends `c` to the text.
    void add(char32_t c) {
        const std::size_t id = p_.id_of(c);
        const std::uint64_t* matches =
            id == PrefixPattern::none ? nullptr : p_.word_positions.data() + id * words_;
        std::uint64_t* vp = work_.data();
        std::uint64_t* vn = vp + words_;
        std::uint64_t* d0 = vn + words_;        // of the previous text character
        std::uint64_t* previous = d0 + words_;  // matches of the previous text character
        std::uint64_t hp_carry = 1;  // the top row counts the text's characters
        std::uint64_t hn_carry = 0;
        std::uint64_t swap_carry = 0;  // a transposition across the word boundary
        for (std::size_t w = 0; w < words_; ++w) {
            const std::uint64_t pm = matches ? matches[w] : 0;
            // A transposition: this character matches at j and the previous one at j - 1.
            std::uint64_t swapped = 0;
            if (osa_) {
                swapped = ((((~d0[w]) & pm) << 1) | swap_carry) & previous[w];
                swap_carry = ((~d0[w]) & pm) >> 63;
            }
            // A negative carry into the word counts as a match in its first row.
            const std::uint64_t x = pm | hn_carry;
            const std::uint64_t d = (((x & vp[w]) + vp[w]) ^ vp[w]) | x | vn[w] | swapped;
            std::uint64_t hp = vn[w] | ~(d | vp[w]);
            std::uint64_t hn = d & vp[w];
            const std::uint64_t hp_in = hp_carry;
            const std::uint64_t hn_in = hn_carry;
            if (w + 1 < words_) {
                hp_carry = hp >> 63;
                hn_carry = hn >> 63;
            } else {
                distance_ += (hp & last_) != 0;
                distance_ -= (hn & last_) != 0;
            }
            hp = (hp << 1) | hp_in;
            hn = (hn << 1) | hn_in;
            vp[w] = hn | ~(d | hp);
            vn[w] = hp & d;
            d0[w] = d;
            previous[w] = pm;
        }
    }

private:
    const PrefixPattern& p_;
    std::vector<std::uint64_t>& work_;  // per word: vp, vn, d0, previous
    std::size_t words_;
    std::size_t distance_;
    bool osa_;
    std::uint64_t last_;  // the pattern's last row in its word
};

// Hyyrö's bit vectors of one column over a pattern of 1 to 64 rows, one text
// character at a time, each given as the rows it matches. `anchored`: the
// row above the first counts the text's characters (distances to the
// text's prefixes), else it stays 0 (distances to stretches ending anywhere).
// With `osa`, a swap of neighbours counts as one edit (optimal string
// alignment), as in LevenshteinColumns.
template <bool osa, bool anchored>
class WordColumn {
public:
    explicit WordColumn(std::size_t rows)
        : last_row_(std::uint64_t{1} << (rows - 1)), bottom_(rows) {}

    // The last row's distance.
    std::size_t bottom() const { return bottom_; }

    // Appends a text character that matches the rows of `pm`.
    void add(std::uint64_t pm) {
        std::uint64_t d = (((pm & vp_) + vp_) ^ vp_) | pm | vn_;
        if constexpr (osa) {
            // This character matches at j and the previous one at j - 1.
            d |= (((~d0_) & pm) << 1) & previous_;
            d0_ = d;
            previous_ = pm;
        }
        std::uint64_t hp = vn_ | ~(d | vp_);
        const std::uint64_t hn = d & vp_;
        bottom_ += (hp & last_row_) != 0;
        bottom_ -= (hn & last_row_) != 0;
        hp = (hp << 1) | (anchored ? 1 : 0);
        vp_ = (hn << 1) | ~(d | hp);
        vn_ = hp & d;
    }

private:
    std::uint64_t last_row_;
    std::size_t bottom_;
    // Rows above the pattern's last are never read: carries run upwards only.
    std::uint64_t vp_ = ~std::uint64_t{0};
    std::uint64_t vn_ = 0;
    std::uint64_t d0_ = 0;        // with `osa`: of the previous text character
    std::uint64_t previous_ = 0;  // and its matches
};

// A lower bound on the Damerau-Levenshtein distance from the pattern to a
// text that grows one character at a time: every insertion, deletion,
// substitution or transposition changes each text's surplus of characters
// over the other by at most one. `left` is working space; both references
// must outlive the bound.
class CountBound {
public:
    CountBound(const PrefixPattern& pattern, std::vector<std::size_t>& left)
        : pattern_(pattern), left_(left) {
        left_ = pattern.counts;
    }

    // Appends `c` to the text.
    void add(char32_t c) {
        const std::size_t id = pattern_.id_of(c);
        if (id != PrefixPattern::none && left_[id] > 0) {
            --left_[id];
        } else {
            ++surplus_;
        }
        ++length_;
    }

    // Characters added so far.
    std::size_t length() const { return length_; }
    // The bound for the text added so far.
    std::size_t lower() const {
        return std::max(surplus_, pattern_.chars.size() - (length_ - surplus_));
    }

private:
    const PrefixPattern& pattern_;
    std::vector<std::size_t>& left_;  // of each distinct pattern character, not yet matched
    std::size_t surplus_ = 0;         // characters of the text beyond those of the pattern
    std::size_t length_ = 0;
};

// The distances of the prefixes of one text in two bits a length, for a
// text too long to keep them whole: neighbouring distances differ by at most
// one, so each is kept as its step from the one before, the last whole, and
// the others are read back from it one length down at a time. A prefix pass
// fills it as it fills a vector (clear, reserve, push_back), one length after
// another from 0.
class DistanceSteps {
public:
    void clear() {
        steps_.clear();
        size_ = 0;
    }

    void reserve(std::size_t count) { steps_.reserve(count / 32 + 1); }

    // Appends the distance of the next length; more than one away from the
    // last is an internal failure. Not after at().
    void push_back(std::size_t distance) {
        if (size_ % 32 == 0) steps_.push_back(0);
        if (size_ > 0) {
            const std::size_t step = distance + 1 - distance_;
            if (step > 2) failure::fail("prefix distances more than one apart");
            steps_[size_ / 32] |= std::uint64_t{step} << (2 * (size_ % 32));
        }
        length_ = size_++;
        distance_ = distance;
    }

    // The distance at `length`, no more than the length asked for before
    // (at first, the last length pushed).
    std::size_t at(std::size_t length) {
        if (size_ == 0 || length > length_) failure::fail("prefix distances read upwards");
        for (; length_ > length; --length_) {
            const std::uint64_t step = (steps_[length_ / 32] >> (2 * (length_ % 32))) & 3;
            distance_ = distance_ + 1 - step;
        }
        return distance_;
    }

private:
    std::vector<std::uint64_t> steps_;  // distance[L] + 1 - distance[L - 1], two bits each
    std::size_t size_ = 0;              // lengths pushed
    std::size_t length_ = 0;
    std::size_t distance_ = 0;  // at length_
};

// The passes below put one distance per prefix length into `distances`, a
// std::vector<std::size_t> or a DistanceSteps, which they clear first.

// The Levenshtein distance (with `osa`, the optimal string alignment
// distance) from the pattern to every prefix of `text`: distances[L] is the
// distance to text[0, L). Requires a pattern of at least one character;
// `work` is working space.
template <class Distances>
void bit_parallel_prefix_distances(std::u32string_view text, const PrefixPattern& p, bool osa,
                                   std::vector<std::uint64_t>& work, Distances& distances);

// One bit for each place 0 to n of a text of n characters: bit e % 64 of
// word e / 64 for place e. Bits past place n may be set.
using PlaceBits = std::vector<std::uint64_t>;

inline bool place_bit(const PlaceBits& bits, std::size_t e) {
    return (bits[e / 64] >> (e % 64)) & 1;
}

// The first place from `e` on whose bit is set, else a place past the last
// word of `bits`.
inline std::size_t next_place_bit(const PlaceBits& bits, std::size_t e) {
    std::size_t w = e / 64;
    if (w >= bits.size()) return e;
    std::uint64_t word = bits[w] & (~std::uint64_t{0} << (e % 64));
    while (word == 0) {
        if (++w == bits.size()) return 64 * w;
        word = bits[w];
    }
    return 64 * w + static_cast<std::size_t>(std::countr_zero(word));
}

// For every e from 0 to text.size(), the bit of place e in `ends` says
// whether some stretch of `text` that ends at e is within `edits` Levenshtein
// edits of the pattern. Requires a pattern of at least one character; `work`
// is working space.
void ends_within_edits(std::u32string_view text, const PrefixPattern& p, std::uint64_t edits,
                       std::vector<std::uint64_t>& work, PlaceBits& ends);

// ends_within_edits() by the optimal string alignment distance (a swap of
// neighbours one edit) for a pattern of 1 to 64 characters.
void osa_ends_within_edits(std::u32string_view text, const PrefixPattern& p,
                           std::uint64_t edits, PlaceBits& ends);

// The Levenshtein distance from the pattern to every prefix of `text`, as
// bit_parallel_prefix_distances() gives it, where it is at most `edits`;
// where it is more, distances[L] is edits + 1 (so neighbours stay at most one
// apart). Costs about one word per text character where few prefixes come
// near the pattern. Requires a pattern of at least one character; `work` is
// working space.
template <class Distances>
void prefix_distances_within(std::u32string_view text, const PrefixPattern& p,
                             std::uint64_t edits, std::vector<std::uint64_t>& work,
                             Distances& distances);

// What prefix_common_subsequences() gives for a prefix of L characters that
// shares c characters in order with the pattern of m: c itself, the Indel
// distance m + L - 2c, or the LCS distance max(m, L) - c.
enum class CommonAs { length, indel, lcs_distance };

// prefix_distances_within() of four texts at once, each with its own
// `edits`, in the lanes of one vector: distances[i] is what that gives for
// texts[i] and edits[i], capped in the same way. False, with nothing done,
// where the machine lacks the vectors.
bool prefix_distances_in_lanes(const std::array<std::u32string_view, 4>& texts,
                               const PrefixPattern& p, const std::array<std::uint64_t, 4>& edits,
                               std::vector<std::uint64_t>& work,
                               const std::array<std::vector<std::size_t>*, 4>& distances);

// The length of the longest common subsequence of the pattern and every
// prefix of `text`, or a distance made from it (`as`): lengths[L] for
// text[0, L). The bit-parallel form in words of 64 pattern characters.
// Requires a pattern of at least one character; `work` is working space.
template <class Distances>
void prefix_common_subsequences(std::u32string_view text, const PrefixPattern& p,
                                std::vector<std::uint64_t>& work, CommonAs as,
                                Distances& lengths);

// The unrestricted Damerau-Levenshtein distance from the pattern to every
// prefix of `text`, as distances[L] above, where it is at most `edits`;
// where it is more, distances[L] is edits + 1. Any pattern length. `table`
// and `last_row` are working space.
template <class Distances>
void damerau_prefix_distances(std::u32string_view text, const PrefixPattern& p,
                              std::uint64_t edits, std::vector<std::size_t>& table,
                              std::vector<std::size_t>& last_row, Distances& distances);

}  // namespace spotter::comparator::fuzzy
