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

// The multiset bound is kept for patterns of few distinct characters.
constexpr std::size_t max_counted_chars = 64;

// The pattern as the prefix table reads it: each character's index among the
// pattern's distinct characters, and how often each of those occurs.
struct DamerauPattern {
    static constexpr std::size_t none = std::u32string::npos;

    std::u32string chars;
    std::u32string distinct;
    std::vector<std::size_t> ids;      // distinct[ids[j]] == chars[j]
    std::vector<std::size_t> counts;   // of each distinct character
    std::array<std::size_t, 128> ascii_ids;  // id of each ASCII character, or none

    std::size_t id_of(char32_t c) const { return c < 128 ? ascii_ids[c] : distinct.find(c); }
};

DamerauPattern damerau_pattern(std::u32string_view pattern) {
    DamerauPattern p{std::u32string(pattern), {}, {}, {}, {}};
    p.ascii_ids.fill(DamerauPattern::none);
    for (const char32_t c : pattern) {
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
    return p;
}

// The unrestricted Damerau-Levenshtein distance from the pattern to every
// prefix of `text`: Lowrance and Wagner's table with one row per character of
// the text, so that row L + 1 ends in the distance to text[0, L). Entry
// (i, j) is d[i - 1][j - 1] in their notation.
void damerau_prefix_distances(std::u32string_view text, const DamerauPattern& p,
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
        if (id != DamerauPattern::none) last_row[id] = i;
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
    // For "damerau_levenshtein": each distinct character of the pattern and
    // its count; empty when not used.
    std::vector<std::pair<char32_t, std::uint32_t>> pattern_counts;
    // For "damerau_levenshtein": the pattern for prefix_scores(), and its
    // working space.
    DamerauPattern prefix_pattern;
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
                                              threshold, LengthBound::none, {}, {}, {}, {}, {}});
    scorer->bound = length_bound(scorer->metric);
    if (std::holds_alternative<DamerauLevenshtein>(scorer->metric)) {
        scorer->prefix_pattern = damerau_pattern(pattern);
        // Its distance costs far more than counting characters.
        auto& counts = scorer->pattern_counts;
        for (const char32_t c : pattern) {
            auto it = std::find_if(counts.begin(), counts.end(),
                                   [c](const auto& entry) { return entry.first == c; });
            if (it == counts.end()) {
                counts.emplace_back(c, 1);
            } else {
                ++it->second;
            }
        }
        if (counts.size() > max_counted_chars) counts.clear();
    }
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
    if (s.pattern_counts.empty()) return true;
    // Every insertion, deletion, substitution or transposition changes each
    // text's surplus of characters over the other by at most one.
    std::array<std::uint32_t, max_counted_chars> left{};
    for (std::size_t i = 0; i < s.pattern_counts.size(); ++i) left[i] = s.pattern_counts[i].second;
    std::size_t surplus = 0;  // characters of text beyond those of the pattern
    for (const char32_t c : text) {
        std::size_t i = 0;
        while (i < s.pattern_counts.size() && s.pattern_counts[i].first != c) ++i;
        if (i < s.pattern_counts.size() && left[i] > 0) {
            --left[i];
        } else {
            ++surplus;
        }
    }
    const std::size_t shared = text.size() - surplus;
    return passes(std::max(surplus, s.pattern_length - shared));
}

bool PreparedSearch::scores_prefixes() const {
    return std::holds_alternative<DamerauLevenshtein>(scorer_->metric);
}

void PreparedSearch::prefix_scores(std::u32string_view text, std::vector<Score>& scores) const {
    const Scorer& s = *scorer_;
    if (!scores_prefixes()) failure::fail("prefix scores asked of a metric without them");
    // The multiset bound of may_accept(), grown one character at a time: when
    // no prefix passes it, the table is not needed.
    const DamerauPattern& p = s.prefix_pattern;
    s.last_row = p.counts;  // what is left of each pattern character
    std::size_t surplus = 0;  // characters of the prefix beyond those of the pattern
    std::size_t length = 0;
    while (!s.bound_passes(std::max(surplus, s.pattern_length - (length - surplus)), length)) {
        if (length == text.size()) {
            scores.assign(text.size() + 1, Score{false, 0.0});
            return;
        }
        const std::size_t id = p.id_of(text[length++]);
        if (id != DamerauPattern::none && s.last_row[id] > 0) {
            --s.last_row[id];
        } else {
            ++surplus;
        }
    }
    damerau_prefix_distances(text, p, s.table, s.last_row, s.distances);
    scores.resize(s.distances.size());
    for (std::size_t length = 0; length < s.distances.size(); ++length) {
        // As the scorer normalizes: by the longer length, 0 for two empty texts.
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

Score search(std::u32string_view text, std::u32string_view pattern, std::string_view metric,
             std::uint8_t threshold_kind, double threshold) {
    return PreparedSearch(pattern, metric, threshold_kind, threshold)(text);
}

}  // namespace spotter::comparator::fuzzy
