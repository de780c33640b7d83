#include "comparator/fuzzy/fuzzy.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <variant>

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

}  // namespace

struct PreparedSearch::Scorer {
    AnyScorer metric;
    std::size_t pattern_length;  // in characters
    std::size_t pattern_bytes;   // in UTF-8 bytes, for Hamming's unequal-length value
    bool normalized;
    double threshold;
};

PreparedSearch::PreparedSearch(std::u32string_view pattern, std::string_view metric,
                               std::uint8_t threshold_kind, double threshold)
    : scorer_(new Scorer{make_scorer(pattern, metric), pattern.size(), utf8_length(pattern),
                         threshold_kind != 0, threshold}) {}

PreparedSearch::~PreparedSearch() = default;
PreparedSearch::PreparedSearch(PreparedSearch&&) noexcept = default;
PreparedSearch& PreparedSearch::operator=(PreparedSearch&&) noexcept = default;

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
