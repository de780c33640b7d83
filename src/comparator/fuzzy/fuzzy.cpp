#include "comparator/fuzzy/fuzzy.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <rapidfuzz/distance.hpp>

#include "comparator/fuzzy/jaro_bound.hpp"
#include "comparator/fuzzy/prefix_distances.hpp"
#include "failure/failure.hpp"
#include "preprocessor/chars.hpp"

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

// The UTF-8 length of the characters from `first` to `last`: code points, or
// the bytes of an ASCII text.
template <typename It>
std::size_t utf8_byte_count(It first, It last) {
    if constexpr (sizeof(*first) == 1) {
        return static_cast<std::size_t>(last - first);
    } else {
        std::size_t bytes = 0;
        for (; first != last; ++first) {
            const char32_t c = *first;
            bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        }
        return bytes;
    }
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
// the text, in words of 64 pattern characters, for non-empty patterns.
enum class PrefixMethod { none, damerau_table, levenshtein_bits, osa_bits, indel_bits, lcs_bits };

PrefixMethod prefix_method(const AnyScorer& scorer, std::size_t pattern_length) {
    if (std::holds_alternative<DamerauLevenshtein>(scorer)) return PrefixMethod::damerau_table;
    if (pattern_length == 0) return PrefixMethod::none;
    if (std::holds_alternative<Levenshtein>(scorer)) return PrefixMethod::levenshtein_bits;
    if (std::holds_alternative<OSA>(scorer)) return PrefixMethod::osa_bits;
    if (std::holds_alternative<Indel>(scorer)) return PrefixMethod::indel_bits;
    if (std::holds_alternative<LCSseq>(scorer)) return PrefixMethod::lcs_bits;
    return PrefixMethod::none;
}

// The pattern's characters sorted into 64 buckets by their low six bits,
// for a bound on any metric from the characters of an ASCII text alone: a
// pattern character whose bucket the text lacks is matched by none of its
// characters, and a text character whose bucket the pattern lacks by none of
// the pattern's.
struct CharacterBuckets {
    std::uint64_t present = 0;               // buckets of the pattern's ASCII characters
    std::array<std::size_t, 64> counts = {};  // pattern characters in each
    std::size_t length = 0;

    explicit CharacterBuckets(std::u32string_view pattern) : length(pattern.size()) {
        for (const char32_t c : pattern) {
            if (c >= 128) continue;  // in no ASCII text
            present |= std::uint64_t{1} << (c & 63);
            ++counts[c & 63];
        }
    }

    // How many pattern characters no character of a text with the buckets
    // `seen` can match.
    std::size_t pattern_only(std::uint64_t seen) const {
        std::size_t matchable = 0;
        for (std::uint64_t both = seen & present; both != 0; both &= both - 1) {
            matchable += counts[static_cast<std::size_t>(std::countr_zero(both))];
        }
        return length - matchable;
    }
};

// The pattern's ASCII characters counted, for a bound on any metric from the
// characters of an ASCII text alone: no alignment or Jaro matching pairs
// more characters than the two share as multisets, so the other pattern
// characters go unmatched, and so do the other text characters.
struct CharacterCounts {
    std::array<std::uint16_t, 128> counts = {};  // of each ASCII character in the pattern
    std::size_t length = 0;

    explicit CharacterCounts(std::u32string_view pattern) : length(pattern.size()) {
        for (const char32_t c : pattern) {
            // A count that reaches 65,535 stays there: every occurrence of
            // that character in a text is then taken as shared, a looser bound.
            if (c < 128 && counts[c] != UINT16_MAX) ++counts[c];
        }
    }

    // For an ASCII `text`: how many pattern characters no text character
    // can match, and how many text characters no pattern character can.
    std::pair<std::size_t, std::size_t> unmatched(std::string_view text) const {
        const std::size_t shared = std::min(preprocessor::drawn(counts, text), length);
        return {length - shared, text.size() - shared};
    }
};

// How may_pass_unmatched() bounds a metric by the characters that cannot be
// matched: as Levenshtein edits (the metrics never below the Levenshtein
// distance), as Indel or LCS distances, by Jaro matches, or not at all.
enum class UnmatchedRule { none, levenshtein, indel, lcs, jaro };

UnmatchedRule unmatched_rule(const AnyScorer& scorer) {
    if (std::holds_alternative<std::monostate>(scorer)) return UnmatchedRule::none;
    if (std::holds_alternative<Jaro>(scorer) || std::holds_alternative<JaroWinkler>(scorer)) {
        return UnmatchedRule::jaro;
    }
    if (std::holds_alternative<Indel>(scorer)) return UnmatchedRule::indel;
    if (std::holds_alternative<LCSseq>(scorer)) return UnmatchedRule::lcs;
    return UnmatchedRule::levenshtein;
}

}  // namespace

struct PreparedSearch::Scorer {
    // The metric, as the scorer of an empty pattern: it tells which one.
    // The pattern's own scorer is made when a text is first scored through
    // it: many searches never do (a prefix pass scores their windows), and
    // its tables take kilobytes.
    AnyScorer metric;
    std::string metric_name;
    mutable std::unique_ptr<AnyScorer> pattern_scorer = {};
    std::size_t pattern_length;  // in characters
    std::size_t pattern_bytes;   // in UTF-8 bytes, for Hamming's unequal-length value
    bool normalized;
    double threshold;
    LengthBound bound = LengthBound::none;
    PrefixMethod prefix = PrefixMethod::none;
    // The pattern as prefix_scores(), ends_within() and the character-count
    // bound of "damerau_levenshtein" read it, and working space.
    PrefixPattern pattern = {};
    CharacterBuckets buckets = CharacterBuckets({});
    CharacterCounts characters = CharacterCounts({});
    UnmatchedRule unmatched = UnmatchedRule::none;
    static constexpr std::size_t unknown_limit = static_cast<std::size_t>(-2);
    static constexpr std::size_t kept_lengths = 4096;  // lengths whose answers are kept
    mutable std::vector<std::size_t> limits = {};  // limit_for() by length, or unknown_limit
    // may_accept_length() by length: 1 or 0, or unknown_length. It is asked
    // of every window, and each answer costs a division.
    static constexpr std::uint8_t unknown_length = 2;
    mutable std::vector<std::uint8_t> length_passes = {};
    mutable std::vector<std::size_t> prefix_limits = {};  // prefix_limit_for(), the same
    mutable std::vector<std::size_t> table = {}, last_row = {}, distances = {};
    mutable std::array<std::vector<std::size_t>, 4> lane_distances = {};  // prefix_scores_of_four()
    mutable std::vector<std::uint64_t> columns = {};

    // `distance` as the metric scores it for a text of `length` characters:
    // unchanged for raw distances, else over the larger length or the sum of
    // the lengths as `bound` says, 0 for two empty texts. Only where `bound`
    // is not none, and for "hamming", whose normalized distance is over the
    // larger length.
    double score_of(std::size_t distance, std::size_t length) const {
        const auto value = static_cast<double>(distance);
        if (!normalized) return value;
        const std::size_t denominator = bound == LengthBound::over_sum
                                            ? length + pattern_length
                                            : std::max(length, pattern_length);
        return denominator != 0 ? value / static_cast<double>(denominator) : 0.0;
    }

    // The largest distance that passes the threshold for a text of `longest`
    // characters; no text of at most that many characters is accepted
    // farther from the pattern. Only where `bound` is not none and the
    // threshold is neither negative nor NaN.
    std::uint64_t largest_passing(std::uint64_t longest) const {
        // The denominator grows with the text's length and division rounds
        // monotonically, so a distance accepted for a shorter text passes at
        // `longest` too; the distances that pass there run from 0 up.
        const auto passes = [&](std::uint64_t d) { return !(score_of(d, longest) > threshold); };
        // Bisect for the last that passes: `low` passes, none above `high`
        // counts (no distance here exceeds the longer of the two lengths).
        std::uint64_t low = 0;
        std::uint64_t high = std::max<std::uint64_t>(longest, pattern_length);
        while (low < high) {
            const std::uint64_t middle = high - (high - low) / 2;
            if (passes(middle)) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        return low;
    }

    // The comparator's answer for a text of `length` characters at `distance`.
    Score score_of_distance(std::size_t distance, std::size_t length) const {
        const double score = score_of(distance, length);
        return Score{score <= threshold, score};
    }

    // Whether a distance of at least `lower` to a text of `length` characters
    // may still pass the threshold. Dividing both by the same denominator
    // keeps their order, since division rounds monotonically.
    bool bound_passes(std::size_t lower, std::size_t length) const {
        return !(score_of(lower, length) > threshold);
    }

    // The largest distance to a text of `length` characters that passes
    // the threshold, or nothing where none does; only where `bound` is not
    // none. No distance exceeds `top`, so a cutoff there keeps it exact.
    std::optional<std::size_t> most_passing(std::size_t length) const {
        const std::size_t top = bound == LengthBound::over_sum
                                    ? length + pattern_length
                                    : std::max(length, pattern_length);
        if (!bound_passes(0, length)) return std::nullopt;
        if (bound_passes(top, length)) return top;
        // The threshold is finite here; start near it and step to the last
        // distance that passes, which bound_passes() decides exactly.
        const double guess = normalized ? threshold * static_cast<double>(top) : threshold;
        std::size_t d = guess <= 0.0 ? 0 : static_cast<std::size_t>(std::min(guess, double(top)));
        while (d > 0 && !bound_passes(d, length)) --d;
        while (d < top && bound_passes(d + 1, length)) ++d;
        return d;
    }

    // Whether a text of `length` characters, of which `text_only` match no
    // pattern character while `pattern_only` pattern characters match none of
    // its characters, may pass: each such character costs an edit (one
    // substitution serves one of each), is left out of the common
    // subsequence, and is no Jaro match. For the Jaro metrics,
    // `shared_prefix` is the number of leading characters the two share
    // (four where not known).
    bool may_pass_unmatched(std::size_t length, std::size_t pattern_only,
                            std::size_t text_only, std::size_t shared_prefix) const {
        if (unmatched == UnmatchedRule::none) return true;
        const std::size_t matches = std::min(pattern_length - pattern_only, length - text_only);
        if (unmatched == UnmatchedRule::jaro) {
            if (length == 0 || pattern_length == 0) return true;
            if (matches < limit_for(length)) return false;
            return shared_prefix >= 4 || !std::holds_alternative<JaroWinkler>(metric) ||
                   matches >= prefix_limit_for(length, shared_prefix);
        }
        const std::size_t most = limit_for(length);
        if (most == none_pass) return false;
        switch (unmatched) {
            case UnmatchedRule::indel:
                return pattern_only + text_only <= most;
            case UnmatchedRule::lcs:
                return std::max(length, pattern_length) - matches <= most;
            default:
                return std::max(pattern_only, text_only) <= most;
        }
    }

    static constexpr std::size_t none_pass = static_cast<std::size_t>(-1);

    // For a text of `length` characters: the fewest matches that the Jaro
    // bound lets pass, else most_passing() (none_pass for nothing). Kept for
    // the lengths met.
    std::size_t limit_for(std::size_t length) const {
        if (length < limits.size() && limits[length] != unknown_limit) return limits[length];
        std::size_t limit = 0;
        if (unmatched == UnmatchedRule::jaro) {
            // With the longest prefix that Jaro-Winkler rewards.
            limit = jaro_fewest_matches(length, pattern_length,
                                        std::holds_alternative<JaroWinkler>(metric), 4, threshold);
        } else {
            limit = most_passing(length).value_or(none_pass);
        }
        if (length < kept_lengths) {
            if (limits.size() <= length) limits.resize(length + 1, unknown_limit);
            limits[length] = limit;
        }
        return limit;
    }

    // The Hamming distance to a text of another length than the pattern's,
    // `bytes` long in UTF-8: 1 normalized, else the larger UTF-8 length.
    double hamming_of_another_length(std::size_t bytes) const {
        return normalized ? 1.0 : static_cast<double>(std::max(bytes, pattern_bytes));
    }

    // Jaro-Winkler's limit_for() when the texts share `shared_prefix`
    // leading characters, below four. Kept for the lengths met.
    std::size_t prefix_limit_for(std::size_t length, std::size_t shared_prefix) const {
        const std::size_t at = 4 * length + shared_prefix;
        if (at < prefix_limits.size() && prefix_limits[at] != unknown_limit) {
            return prefix_limits[at];
        }
        const std::size_t limit =
            jaro_fewest_matches(length, pattern_length, true, shared_prefix, threshold);
        if (length < kept_lengths) {
            if (prefix_limits.size() <= at) prefix_limits.resize(4 * length + 4, unknown_limit);
            prefix_limits[at] = limit;
        }
        return limit;
    }

    // operator() on the characters from `first` to `last`.
    const AnyScorer& scorer() const {
        if (!pattern_scorer) pattern_scorer.reset(new AnyScorer(make_scorer(pattern.chars, metric_name)));
        return *pattern_scorer;
    }

    template <typename It>
    Score exact(It first, It last) const;

    // bounded() on the characters from `first` to `last`.
    template <typename It>
    Score bounded(It first, It last) const;
};

PreparedSearch::PreparedSearch(std::u32string_view pattern, std::string_view metric,
                               std::uint8_t threshold_kind, double threshold) {
    // Built in place: RapidFuzz's cached scorers are not safe to move.
    std::unique_ptr<Scorer> scorer(
        new Scorer{.metric = make_scorer({}, metric),
                   .metric_name = std::string(metric),
                   .pattern_length = pattern.size(),
                   .pattern_bytes = utf8_byte_count(pattern.begin(), pattern.end()),
                   .normalized = threshold_kind != 0,
                   .threshold = threshold});
    scorer->bound = length_bound(scorer->metric);
    scorer->prefix = prefix_method(scorer->metric, pattern.size());
    scorer->pattern = prefix_pattern_of(pattern);
    scorer->buckets = CharacterBuckets(pattern);
    scorer->characters = CharacterCounts(pattern);
    scorer->unmatched = unmatched_rule(scorer->metric);
    scorer_ = std::move(scorer);
}

PreparedSearch::~PreparedSearch() = default;
PreparedSearch::PreparedSearch(PreparedSearch&&) noexcept = default;
PreparedSearch& PreparedSearch::operator=(PreparedSearch&&) noexcept = default;

bool PreparedSearch::may_accept_length(std::size_t length) const {
    const Scorer& s = *scorer_;
    if (length < s.length_passes.size() && s.length_passes[length] != Scorer::unknown_length) {
        return s.length_passes[length] != 0;
    }
    const bool passes = length_may_pass(length);
    if (length < Scorer::kept_lengths) {
        if (s.length_passes.size() <= length) {
            s.length_passes.resize(length + 1, Scorer::unknown_length);
        }
        s.length_passes[length] = passes ? 1 : 0;
    }
    return passes;
}

bool PreparedSearch::length_may_pass(std::size_t length) const {
    const Scorer& s = *scorer_;
    if (std::holds_alternative<Hamming>(s.metric) && length != s.pattern_length) {
        // Scored 1.0 normalized, else the larger UTF-8 length, which is at
        // least the text's number of characters: no need to count its bytes.
        const double lower =
            s.normalized ? 1.0 : static_cast<double>(std::max(length, s.pattern_bytes));
        return !(lower > s.threshold);
    }
    if (s.unmatched == UnmatchedRule::jaro) {
        // Even with every character of the shorter text matched.
        return length == 0 || s.pattern_length == 0 ||
               s.limit_for(length) <= std::min(length, s.pattern_length);
    }
    if (s.bound == LengthBound::none) return true;
    const std::size_t difference =
        length > s.pattern_length ? length - s.pattern_length : s.pattern_length - length;
    return s.bound_passes(difference, length);
}

bool PreparedSearch::may_accept(std::u32string_view text) const {
    const Scorer& s = *scorer_;
    if (!may_accept_length(text.size())) return false;
    if (s.prefix != PrefixMethod::damerau_table) return true;
    CountBound counted(s.pattern, s.last_row);
    for (const char32_t c : text) counted.add(c);
    return s.bound_passes(counted.lower(), text.size());
}

bool PreparedSearch::scores_prefixes() const { return scorer_->prefix != PrefixMethod::none; }

template <class Distances>
void PreparedSearch::distances_into(std::u32string_view text, Distances& distances) const {
    const Scorer& s = *scorer_;
    // Where no prefix passes: m + L is no less than any of these distances,
    // so it fails where they fail, and it grows one a character.
    const auto reject_all = [&] {
        distances.clear();
        distances.reserve(text.size() + 1);
        for (std::size_t length = 0; length <= text.size(); ++length) {
            distances.push_back(s.pattern_length + length);
        }
    };
    // Beyond the largest distance that passes at any prefix length, a pass
    // need not be exact: it gives that distance + 1 for every such one.
    switch (s.prefix) {
        case PrefixMethod::none:
            failure::fail("prefix scores asked of a metric without them");
        case PrefixMethod::damerau_table: {
            // The table is not needed when no prefix passes the count bound.
            CountBound counted(s.pattern, s.last_row);
            while (!s.bound_passes(counted.lower(), counted.length())) {
                if (counted.length() == text.size()) return reject_all();
                counted.add(text[counted.length()]);
            }
            // A prefix farther than the largest passing distance of the whole
            // text is rejected, so the table need not be exact beyond it.
            if (!(s.threshold >= 0.0)) return reject_all();
            const std::uint64_t most = s.largest_passing(text.size());
            damerau_prefix_distances(text, s.pattern, most, s.table, s.last_row, distances);
            return;
        }
        case PrefixMethod::levenshtein_bits: {
            // No prefix of the text is accepted beyond the edit bound of its
            // whole length, so the pass need not be exact beyond it.
            const auto edits = max_edits(text.size());
            if (!edits) return reject_all();
            prefix_distances_within(text, s.pattern, *edits, s.columns, distances);
            return;
        }
        case PrefixMethod::osa_bits:
            bit_parallel_prefix_distances(text, s.pattern, true, s.columns, distances);
            return;
        case PrefixMethod::indel_bits:
            prefix_common_subsequences(text, s.pattern, s.columns, CommonAs::indel, distances);
            return;
        case PrefixMethod::lcs_bits:
            prefix_common_subsequences(text, s.pattern, s.columns, CommonAs::lcs_distance,
                                       distances);
            return;
    }
}

void PreparedSearch::prefix_distances(std::u32string_view text,
                                      std::vector<std::size_t>& distances) const {
    distances_into(text, distances);
}

void PreparedSearch::prefix_distances(std::u32string_view text, DistanceSteps& distances) const {
    distances_into(text, distances);
}

Score PreparedSearch::prefix_score(std::size_t distance, std::size_t length) const {
    const Score score = scorer_->score_of_distance(distance, length);
    return score.accepted ? score : Score{false, 0.0};
}

void PreparedSearch::prefix_scores(std::u32string_view text, std::vector<Score>& scores) const {
    const Scorer& s = *scorer_;
    prefix_distances(text, s.distances);
    scores.resize(s.distances.size());
    for (std::size_t length = 0; length < s.distances.size(); ++length) {
        scores[length] = prefix_score(s.distances[length], length);
    }
}

// Four Levenshtein passes in the lanes of one vector, each lane with the
// edit bound of its own text, so its distances are those of its own pass.
void PreparedSearch::prefix_scores_of_four(const std::array<std::u32string_view, 4>& texts,
                                           const std::array<std::vector<Score>*, 4>& scores) const {
    const Scorer& s = *scorer_;
    std::array<std::uint64_t, 4> edits{};
    bool together = s.prefix == PrefixMethod::levenshtein_bits;
    for (std::size_t lane = 0; together && lane < 4; ++lane) {
        const auto most = max_edits(texts[lane].size());
        together = most.has_value();
        if (most) edits[lane] = *most;
    }
    std::array<std::vector<std::size_t>, 4>& distances = s.lane_distances;
    if (!together ||
        !prefix_distances_in_lanes(texts, s.pattern, edits, s.columns,
                                   {&distances[0], &distances[1], &distances[2], &distances[3]})) {
        for (std::size_t lane = 0; lane < 4; ++lane) prefix_scores(texts[lane], *scores[lane]);
        return;
    }
    for (std::size_t lane = 0; lane < 4; ++lane) {
        std::vector<Score>& lane_scores = *scores[lane];
        lane_scores.resize(distances[lane].size());
        for (std::size_t length = 0; length < lane_scores.size(); ++length) {
            lane_scores[length] = prefix_score(distances[lane][length], length);
        }
    }
}

bool PreparedSearch::accepts_every(std::uint64_t longest_window) const {
    const Scorer& s = *scorer_;
    if (std::holds_alternative<std::monostate>(s.metric)) return false;
    // Normalized distances, and the Jaro metrics' in either kind, lie between 0 and 1.
    if (s.normalized || s.unmatched == UnmatchedRule::jaro) return s.threshold >= 1.0;
    // A raw distance is at most the larger length, or for "indel" the sum of
    // the two; "hamming" counts UTF-8 bytes at other lengths, which a
    // number of characters does not bound.
    if (s.bound == LengthBound::none) return false;
    const std::uint64_t top = s.bound == LengthBound::over_sum
                                  ? longest_window + s.pattern_length
                                  : std::max<std::uint64_t>(longest_window, s.pattern_length);
    return static_cast<double>(top) <= s.threshold;
}

std::optional<std::uint64_t> PreparedSearch::max_edits(std::uint64_t longest_window) const {
    const Scorer& s = *scorer_;
    // "indel" is never below the Levenshtein distance; "lcs_seq" never below
    // half the Indel distance; each transposition of "osa" and
    // "damerau_levenshtein" does the work of at most two Levenshtein edits.
    // "prefix" and "postfix" count the characters outside the common end,
    // which substitutions and insertions or deletions fix; "hamming" counts
    // substitutions, and scores another length as at least the longer
    // length (raw) or 1 (normalized), which no Levenshtein distance exceeds.
    // These share the Levenshtein denominator, the longer length.
    const bool bounds_edits =
        std::holds_alternative<Levenshtein>(s.metric) || std::holds_alternative<Indel>(s.metric) ||
        std::holds_alternative<Prefix>(s.metric) || std::holds_alternative<Postfix>(s.metric) ||
        std::holds_alternative<Hamming>(s.metric);
    const bool bounds_half = std::holds_alternative<LCSseq>(s.metric) ||
                             std::holds_alternative<OSA>(s.metric) ||
                             std::holds_alternative<DamerauLevenshtein>(s.metric);
    if (!(bounds_edits || bounds_half) || !(s.threshold >= 0.0)) return std::nullopt;
    const std::uint64_t low = s.largest_passing(longest_window);
    if (!bounds_half) return low;
    return std::min(2 * low, std::max<std::uint64_t>(longest_window, s.pattern_length));
}

std::optional<std::uint64_t> PreparedSearch::piece_edits(std::uint64_t longest_window) const {
    const Scorer& s = *scorer_;
    const bool indel = std::holds_alternative<Indel>(s.metric);
    if (!indel && !std::holds_alternative<LCSseq>(s.metric)) return max_edits(longest_window);
    if (!(s.threshold >= 0.0)) return std::nullopt;
    // The alignment along a longest common subsequence of c characters
    // deletes m - c pattern characters and inserts L - c.
    const std::uint64_t m = s.pattern_length;
    std::uint64_t most = 0;
    for (std::uint64_t length = 0; length <= longest_window; ++length) {
        if (const auto common = fewest_common(length)) {
            most = std::max(most, m + length - 2 * *common);
        }
    }
    return most;
}

std::optional<std::uint64_t> PreparedSearch::max_distance(std::uint64_t longest_window) const {
    const Scorer& s = *scorer_;
    const bool counted = std::holds_alternative<OSA>(s.metric) ||
                         std::holds_alternative<DamerauLevenshtein>(s.metric) ||
                         std::holds_alternative<Prefix>(s.metric) ||
                         std::holds_alternative<Postfix>(s.metric);
    if (!counted || !(s.threshold >= 0.0)) return std::nullopt;
    return s.largest_passing(longest_window);
}

std::optional<std::uint64_t> PreparedSearch::fewest_common(std::size_t length) const {
    const Scorer& s = *scorer_;
    const bool indel = std::holds_alternative<Indel>(s.metric);
    if (!indel && !std::holds_alternative<LCSseq>(s.metric)) return std::nullopt;
    if (!(s.threshold >= 0.0)) return std::nullopt;
    const auto distance = s.most_passing(length);
    if (!distance) return std::nullopt;
    const std::uint64_t m = s.pattern_length;
    const std::uint64_t top = indel ? m + length : std::max<std::uint64_t>(m, length);
    const std::uint64_t d = std::min<std::uint64_t>(*distance, top);
    // At the largest distance that passes; more than the shorter text holds
    // means that the length difference alone is too far.
    const std::uint64_t common = indel ? (top - d + 1) / 2 : top - d;
    if (common > std::min<std::uint64_t>(m, length)) return std::nullopt;
    return common;
}

void PreparedSearch::ends_within(std::u32string_view text, std::uint64_t edits,
                                 std::vector<std::uint64_t>& ends) const {
    const Scorer& s = *scorer_;
    ends_within_edits(text, s.pattern, edits, s.columns, ends);
}

void PreparedSearch::osa_ends_within(std::u32string_view text, std::uint64_t edits,
                                     std::vector<std::uint64_t>& ends) const {
    osa_ends_within_edits(text, scorer_->pattern, edits, ends);
}

template <typename It>
Score PreparedSearch::Scorer::exact(It first, It last) const {
    // Every scorer runs without a score cutoff, so the distance is exact even
    // for texts that the threshold rejects.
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
                    if (static_cast<std::size_t>(last - first) != pattern_length) {
                        return hamming_of_another_length(utf8_byte_count(first, last));
                    }
                }
                return normalized ? scorer.normalized_distance(first, last)
                                  : static_cast<double>(scorer.distance(first, last));
            }
        },
        scorer());
    // False for a NaN threshold.
    return Score{score <= threshold, score};
}

template <typename It>
Score PreparedSearch::Scorer::bounded(It first, It last) const {
    const auto length = static_cast<std::size_t>(last - first);
    const Score rejected{false, 0.0};
    if (bound == LengthBound::none) return exact(first, last);
    // The caller has checked the length difference.
    const std::optional<std::size_t> most = most_passing(length);
    if (!most) return rejected;
    if (prefix == PrefixMethod::damerau_table) {
        CountBound counted(pattern, last_row);
        for (It c = first; c != last; ++c) counted.add(*c);
        if (counted.lower() > *most) return rejected;
    }
    // RapidFuzz gives the exact distance up to the cutoff and more beyond it;
    // its normalized distance is this distance over score_of()'s denominator.
    const std::size_t distance = std::visit(
        [&](const auto& scorer) -> std::size_t {
            using T = std::decay_t<decltype(scorer)>;
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, Hamming> ||
                          std::is_same_v<T, Jaro> || std::is_same_v<T, JaroWinkler>) {
                failure::fail("cutoff asked of a metric without a length bound");
            } else {
                return scorer.distance(first, last, *most);
            }
        },
        scorer());
    if (distance > *most) return rejected;
    const double score = score_of(distance, length);
    return Score{score <= threshold, score};
}

Score PreparedSearch::operator()(std::u32string_view text) const {
    return scorer_->exact(text.begin(), text.end());
}

Score PreparedSearch::bounded(std::u32string_view text) const {
    if (!may_accept_length(text.size())) return Score{false, 0.0};
    return scorer_->bounded(text.begin(), text.end());
}

std::optional<Score> PreparedSearch::by_length(std::size_t length, std::size_t bytes) const {
    const Scorer& s = *scorer_;
    if (!std::holds_alternative<Hamming>(s.metric) || length == s.pattern_length) {
        return std::nullopt;
    }
    const double score = s.hamming_of_another_length(bytes);
    return Score{score <= s.threshold, score};
}

Score PreparedSearch::bounded_ascii(std::string_view text) const {
    if (!may_accept_length(text.size())) return Score{false, 0.0};
    const Scorer& s = *scorer_;
    // Jaro-Winkler rewards only the leading characters the two share.
    std::size_t shared = 4;
    if (std::holds_alternative<JaroWinkler>(s.metric)) {
        const std::u32string& pattern = s.pattern.chars;
        const std::size_t most = std::min<std::size_t>({text.size(), pattern.size(), 4});
        shared = 0;
        while (shared < most && static_cast<unsigned char>(text[shared]) == pattern[shared]) {
            ++shared;
        }
    }
    // The buckets first, which cost no stores; then the counts, which are
    // exact for the windows the buckets leave, where scoring costs more
    // than counting ("hamming", "prefix" and "postfix" compare in one pass).
    const AsciiBuckets buckets = ascii_buckets(text, s.buckets.present);
    if (!s.may_pass_unmatched(text.size(), s.buckets.pattern_only(buckets.seen), buckets.outside,
                              shared)) {
        return Score{false, 0.0};
    }
    const bool one_pass = std::holds_alternative<Hamming>(s.metric) ||
                          std::holds_alternative<Prefix>(s.metric) ||
                          std::holds_alternative<Postfix>(s.metric);
    if (!one_pass) {
        const auto [pattern_only, text_only] = s.characters.unmatched(text);
        if (!s.may_pass_unmatched(text.size(), pattern_only, text_only, shared)) {
            return Score{false, 0.0};
        }
    }
    const auto* first = reinterpret_cast<const unsigned char*>(text.data());
    return scorer_->bounded(first, first + text.size());
}

std::uint64_t PreparedSearch::bucket_mask() const { return scorer_->buckets.present; }

bool PreparedSearch::may_accept_buckets(std::size_t length, const AsciiBuckets& buckets,
                                        std::size_t shared_prefix) const {
    if (!may_accept_length(length)) return false;
    const Scorer& s = *scorer_;
    return s.may_pass_unmatched(length, s.buckets.pattern_only(buckets.seen), buckets.outside,
                                std::min<std::size_t>(shared_prefix, 4));
}

bool is_metric(std::string_view metric) {
    return !std::holds_alternative<std::monostate>(make_scorer({}, metric));
}

Score search(std::u32string_view text, std::u32string_view pattern, std::string_view metric,
             std::uint8_t threshold_kind, double threshold) {
    return PreparedSearch(pattern, metric, threshold_kind, threshold)(text);
}

}  // namespace spotter::comparator::fuzzy
