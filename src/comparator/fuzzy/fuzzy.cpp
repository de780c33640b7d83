#include "comparator/fuzzy/fuzzy.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <rapidfuzz/distance.hpp>

#include "failure/failure.hpp"

namespace spotter::comparator::fuzzy {

namespace {

// Scorers are keyed on char32_t so that RapidFuzz compares code points, never
// UTF-8 bytes.
using Levenshtein = rapidfuzz::CachedLevenshtein<char32_t>;
using DamerauLevenshtein = rapidfuzz::experimental::CachedDamerauLevenshtein<char32_t>;
using OSA = rapidfuzz::CachedOSA<char32_t>;
using Indel = rapidfuzz::CachedIndel<char32_t>;
using LCSseq = rapidfuzz::CachedLCSseq<char32_t>;
using Hamming = rapidfuzz::CachedHamming<char32_t>;
using Prefix = rapidfuzz::CachedPrefix<char32_t>;
using Postfix = rapidfuzz::CachedPostfix<char32_t>;
using Jaro = rapidfuzz::CachedJaro<char32_t>;
using JaroWinkler = rapidfuzz::CachedJaroWinkler<char32_t>;

// std::monostate stands for an unknown metric name.
using AnyScorer = std::variant<std::monostate, Levenshtein, DamerauLevenshtein, OSA, Indel, LCSseq,
                               Hamming, Prefix, Postfix, Jaro, JaroWinkler>;

AnyScorer make_scorer(std::u32string_view pattern, std::string_view metric) {
    const auto first = pattern.begin();
    const auto last = pattern.end();
    if (metric == "levenshtein") return AnyScorer(std::in_place_type<Levenshtein>, first, last);
    if (metric == "damerau_levenshtein") {
        return AnyScorer(std::in_place_type<DamerauLevenshtein>, first, last);
    }
    if (metric == "osa") return AnyScorer(std::in_place_type<OSA>, first, last);
    if (metric == "indel") return AnyScorer(std::in_place_type<Indel>, first, last);
    if (metric == "lcs_seq") return AnyScorer(std::in_place_type<LCSseq>, first, last);
    // Unequal lengths never reach the metric, so padding is irrelevant.
    if (metric == "hamming") return AnyScorer(std::in_place_type<Hamming>, first, last, false);
    if (metric == "prefix") return AnyScorer(std::in_place_type<Prefix>, first, last);
    if (metric == "postfix") return AnyScorer(std::in_place_type<Postfix>, first, last);
    if (metric == "jaro") return AnyScorer(std::in_place_type<Jaro>, first, last);
    if (metric == "jaro_winkler") return AnyScorer(std::in_place_type<JaroWinkler>, first, last);
    return AnyScorer();
}

std::size_t utf8_length(std::u32string_view chars) {
    std::size_t bytes = 0;
    for (const char32_t c : chars) bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    return bytes;
}

// How the length difference bounds a metric's distance from below: not at
// all, or |len1 - len2| <= distance, normalized by the larger length or by
// the sum of the lengths as the distance is.
enum class LengthBound { none, over_longer, over_sum };

LengthBound length_bound(const AnyScorer& scorer) {
    return std::visit(
        [](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, Levenshtein> || std::is_same_v<T, DamerauLevenshtein> ||
                          std::is_same_v<T, OSA> || std::is_same_v<T, LCSseq> ||
                          std::is_same_v<T, Prefix> || std::is_same_v<T, Postfix>) {
                return LengthBound::over_longer;
            } else if constexpr (std::is_same_v<T, Indel>) {
                return LengthBound::over_sum;
            } else {
                return LengthBound::none;
            }
        },
        scorer);
}

// How prefix_scores() gets the distances to all prefixes of a text: not at
// all; from one Damerau-Levenshtein table; or from one bit-parallel pass over
// the text (Hyyrö's forms of Myers' algorithm, for patterns of 1 to 64
// characters), whose running distance after each character is the distance
// to the prefix that ends there.
enum class PrefixMethod { none, damerau_table, levenshtein_bits, osa_bits };

PrefixMethod prefix_method(const AnyScorer& scorer, std::size_t pattern_length) {
    if (std::holds_alternative<DamerauLevenshtein>(scorer)) return PrefixMethod::damerau_table;
    if (pattern_length == 0 || pattern_length > 64) return PrefixMethod::none;
    if (std::holds_alternative<Levenshtein>(scorer)) return PrefixMethod::levenshtein_bits;
    if (std::holds_alternative<OSA>(scorer)) return PrefixMethod::osa_bits;
    return PrefixMethod::none;
}

// The pattern as the prefix methods read it: each character's index among the
// pattern's distinct characters, how often each of those occurs, and for the
// bit-parallel passes where each occurs.
struct PrefixPattern {
    static constexpr std::size_t none = std::u32string::npos;

    std::u32string chars;
    std::u32string distinct;
    std::vector<std::size_t> ids;            // distinct[ids[j]] == chars[j]
    std::vector<std::size_t> counts;         // of each distinct character
    std::vector<std::uint64_t> positions;    // bit j of each: chars[j] is that character
    std::array<std::size_t, 128> ascii_ids;  // id of each ASCII character, or none
    std::array<std::uint64_t, 128> ascii_positions;

    std::size_t id_of(char32_t c) const { return c < 128 ? ascii_ids[c] : distinct.find(c); }
    std::uint64_t positions_of(char32_t c) const {
        if (c < 128) return ascii_positions[c];
        const std::size_t id = distinct.find(c);
        return id == none ? 0 : positions[id];
    }
};

PrefixPattern prefix_pattern_of(std::u32string_view pattern) {
    PrefixPattern p{std::u32string(pattern), {}, {}, {}, {}, {}, {}};
    p.ascii_ids.fill(PrefixPattern::none);
    p.ascii_positions.fill(0);
    for (std::size_t j = 0; j < pattern.size(); ++j) {
        const char32_t c = pattern[j];
        std::size_t id = p.distinct.find(c);
        if (id == std::u32string::npos) {
            id = p.distinct.size();
            p.distinct.push_back(c);
            p.counts.push_back(0);
            p.positions.push_back(0);
            if (c < 128) p.ascii_ids[c] = id;
        }
        p.ids.push_back(id);
        ++p.counts[id];
        if (j < 64) p.positions[id] |= std::uint64_t{1} << j;
    }
    for (std::size_t id = 0; id < p.distinct.size(); ++id) {
        if (p.distinct[id] < 128) p.ascii_positions[p.distinct[id]] = p.positions[id];
    }
    return p;
}

// A lower bound on the Damerau-Levenshtein distance from the pattern to a
// text that grows one character at a time: every insertion, deletion,
// substitution or transposition changes each text's surplus of characters
// over the other by at most one. `left` is working space.
class CountBound {
public:
    CountBound(const PrefixPattern& pattern, std::vector<std::size_t>& left)
        : pattern_(pattern), left_(left) {
        left_ = pattern.counts;
    }

    void add(char32_t c) {
        const std::size_t id = pattern_.id_of(c);
        if (id != PrefixPattern::none && left_[id] > 0) {
            --left_[id];
        } else {
            ++surplus_;
        }
        ++length_;
    }

    std::size_t length() const { return length_; }
    std::size_t lower() const {
        return std::max(surplus_, pattern_.chars.size() - (length_ - surplus_));
    }

private:
    const PrefixPattern& pattern_;
    std::vector<std::size_t>& left_;  // of each distinct pattern character, not yet matched
    std::size_t surplus_ = 0;         // characters of the text beyond those of the pattern
    std::size_t length_ = 0;
};

// The Levenshtein ("osa": optimal string alignment) distance from the pattern
// (1 to 64 characters) to every prefix of `text`: distances[L] is the distance
// to text[0, L).
void bit_parallel_prefix_distances(std::u32string_view text, const PrefixPattern& p, bool osa,
                                   std::vector<std::size_t>& distances) {
    const std::size_t m = p.chars.size();
    const std::uint64_t last = std::uint64_t{1} << (m - 1);
    std::uint64_t vp = ~std::uint64_t{0};
    std::uint64_t vn = 0;
    std::uint64_t d0 = 0;
    std::uint64_t previous = 0;  // the positions of the previous text character
    std::size_t distance = m;
    distances.resize(text.size() + 1);
    distances[0] = m;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint64_t matches = p.positions_of(text[i]);
        // A transposition: this character matches at j and the previous one at j - 1.
        const std::uint64_t swapped = osa ? (((~d0) & matches) << 1) & previous : 0;
        d0 = ((((matches & vp) + vp) ^ vp) | matches | vn) | swapped;
        std::uint64_t hp = vn | ~(d0 | vp);
        std::uint64_t hn = d0 & vp;
        distance += (hp & last) != 0;
        distance -= (hn & last) != 0;
        hp = (hp << 1) | 1;
        hn <<= 1;
        vp = hn | ~(d0 | hp);
        vn = hp & d0;
        previous = matches;
        distances[i + 1] = distance;
    }
}

// The unrestricted Damerau-Levenshtein distance from the pattern to every
// prefix of `text`: Lowrance and Wagner's table with one row per character of
// the text, so that row L + 1 ends in the distance to text[0, L). Entry
// (i, j) is d[i - 1][j - 1] in their notation.
void damerau_prefix_distances(std::u32string_view text, const PrefixPattern& p,
                              std::vector<std::size_t>& table, std::vector<std::size_t>& last_row,
                              std::vector<std::size_t>& distances) {
    const std::size_t n = text.size();
    const std::size_t m = p.chars.size();
    const std::size_t cols = m + 2;
    const std::size_t infinity = n + m;
    table.assign((n + 2) * cols, 0);
    const auto d = [&](std::size_t i, std::size_t j) -> std::size_t& {
        return table[i * cols + j];
    };
    d(0, 0) = infinity;
    for (std::size_t i = 0; i <= n; ++i) {
        d(i + 1, 0) = infinity;
        d(i + 1, 1) = i;
    }
    for (std::size_t j = 0; j <= m; ++j) {
        d(0, j + 1) = infinity;
        d(1, j + 1) = j;
    }
    // The last row whose text character is each distinct pattern character.
    last_row.assign(p.distinct.size(), 0);
    distances.resize(n + 1);
    distances[0] = m;
    for (std::size_t i = 1; i <= n; ++i) {
        const char32_t c = text[i - 1];
        std::size_t last_column = 0;  // of a pattern character equal to c, in this row
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t k = last_row[p.ids[j - 1]];
            const std::size_t l = last_column;
            std::size_t cost = 1;
            if (c == p.chars[j - 1]) {
                cost = 0;
                last_column = j;
            }
            d(i + 1, j + 1) = std::min({d(i, j) + cost, d(i + 1, j) + 1, d(i, j + 1) + 1,
                                        d(k, l) + (i - k - 1) + 1 + (j - l - 1)});
        }
        const std::size_t id = p.id_of(c);
        if (id != PrefixPattern::none) last_row[id] = i;
        distances[i] = d(i + 1, m + 1);
    }
}

}  // namespace

struct PreparedSearch::Scorer {
    AnyScorer metric;
    std::size_t pattern_length;  // in characters
    std::size_t pattern_bytes;   // in UTF-8 bytes, for Hamming's unequal-length value
    bool normalized;
    double threshold;
    LengthBound bound;
    PrefixMethod prefix;
    // Where `prefix` is not none: the pattern as prefix_scores() and the
    // character-count bound of "damerau_levenshtein" read it, and working space.
    PrefixPattern pattern;
    mutable std::vector<std::size_t> table, last_row, distances;

    // Whether a distance of at least `lower` to a text of `length` characters
    // may still pass the threshold. Dividing both by the same denominator
    // keeps their order, since division rounds monotonically.
    bool bound_passes(std::size_t lower, std::size_t length) const {
        double value = static_cast<double>(lower);
        const std::size_t longer = std::max(length, pattern_length);
        if (normalized && longer != 0) {
            value /= static_cast<double>(bound == LengthBound::over_sum ? length + pattern_length
                                                                         : longer);
        }
        return !(value > threshold);
    }
};

PreparedSearch::PreparedSearch(std::u32string_view pattern, std::string_view metric,
                               std::uint8_t threshold_kind, double threshold) {
    // Built in place: RapidFuzz's cached scorers are not safe to move.
    std::unique_ptr<Scorer> scorer(new Scorer{make_scorer(pattern, metric), pattern.size(),
                                              utf8_length(pattern), threshold_kind != 0,
                                              threshold, LengthBound::none,
                                              PrefixMethod::none, {}, {}, {}, {}});
    scorer->bound = length_bound(scorer->metric);
    scorer->prefix = prefix_method(scorer->metric, pattern.size());
    if (scorer->prefix != PrefixMethod::none) scorer->pattern = prefix_pattern_of(pattern);
    scorer_ = std::move(scorer);
}

PreparedSearch::~PreparedSearch() = default;
PreparedSearch::PreparedSearch(PreparedSearch&&) noexcept = default;
PreparedSearch& PreparedSearch::operator=(PreparedSearch&&) noexcept = default;

bool PreparedSearch::may_accept(std::u32string_view text) const {
    const Scorer& s = *scorer_;
    if (s.bound == LengthBound::none) return true;
    const auto passes = [&](std::size_t lower) { return s.bound_passes(lower, text.size()); };
    const std::size_t difference = text.size() > s.pattern_length
                                       ? text.size() - s.pattern_length
                                       : s.pattern_length - text.size();
    if (!passes(difference)) return false;
    if (s.prefix != PrefixMethod::damerau_table) return true;
    CountBound counted(s.pattern, s.last_row);
    for (const char32_t c : text) counted.add(c);
    return passes(counted.lower());
}

bool PreparedSearch::scores_prefixes() const { return scorer_->prefix != PrefixMethod::none; }

void PreparedSearch::prefix_scores(std::u32string_view text, std::vector<Score>& scores) const {
    const Scorer& s = *scorer_;
    switch (s.prefix) {
        case PrefixMethod::none:
            failure::fail("prefix scores asked of a metric without them");
        case PrefixMethod::damerau_table: {
            // The table is not needed when no prefix passes the count bound.
            CountBound counted(s.pattern, s.last_row);
            while (!s.bound_passes(counted.lower(), counted.length())) {
                if (counted.length() == text.size()) {
                    scores.assign(text.size() + 1, Score{false, 0.0});
                    return;
                }
                counted.add(text[counted.length()]);
            }
            damerau_prefix_distances(text, s.pattern, s.table, s.last_row, s.distances);
            break;
        }
        case PrefixMethod::levenshtein_bits:
        case PrefixMethod::osa_bits:
            bit_parallel_prefix_distances(text, s.pattern, s.prefix == PrefixMethod::osa_bits,
                                          s.distances);
            break;
    }
    scores.resize(s.distances.size());
    for (std::size_t length = 0; length < s.distances.size(); ++length) {
        // As the scorers normalize: by the longer length, 0 for two empty texts.
        double score = static_cast<double>(s.distances[length]);
        const std::size_t longer = std::max(length, s.pattern_length);
        if (s.normalized) score = longer != 0 ? score / static_cast<double>(longer) : 0.0;
        scores[length] = Score{score <= s.threshold, score};
    }
}

Score PreparedSearch::operator()(std::u32string_view text) const {
    const Scorer& s = *scorer_;
    const auto first = text.begin();
    const auto last = text.end();
    // Every scorer runs without a score cutoff, so the distance is exact even
    // for windows that the threshold rejects.
    const double score = std::visit(
        [&](const auto& scorer) -> double {
            using T = std::decay_t<decltype(scorer)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                failure::fail("Invalid distance metric");
            } else if constexpr (std::is_same_v<T, Jaro> || std::is_same_v<T, JaroWinkler>) {
                // No raw form: both kinds give the normalized distance.
                return scorer.normalized_distance(first, last);
            } else {
                if constexpr (std::is_same_v<T, Hamming>) {
                    if (text.size() != s.pattern_length) {
                        return s.normalized ? 1.0
                                            : static_cast<double>(
                                                  std::max(utf8_length(text), s.pattern_bytes));
                    }
                }
                return s.normalized ? scorer.normalized_distance(first, last)
                                    : static_cast<double>(scorer.distance(first, last));
            }
        },
        s.metric);
    // False for a NaN threshold.
    return Score{score <= s.threshold, score};
}

bool is_metric(std::string_view metric) {
    return !std::holds_alternative<std::monostate>(make_scorer({}, metric));
}

Score search(std::u32string_view text, std::u32string_view pattern, std::string_view metric,
             std::uint8_t threshold_kind, double threshold) {
    return PreparedSearch(pattern, metric, threshold_kind, threshold)(text);
}

}  // namespace spotter::comparator::fuzzy
