#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace spotter::comparator::fuzzy {

class DistanceSteps;

// The comparator's answer: the distance, and whether it passes the threshold.
struct Score {
    bool accepted;
    double score;
};

// Scores `text` against `pattern` with the metric named `metric` (raw distance
// when `threshold_kind` is 0, normalized otherwise); accepted when
// score <= threshold. An unknown metric name is an internal failure
// ("Invalid distance metric").
Score search(std::u32string_view text, std::u32string_view pattern, std::string_view metric,
             std::uint8_t threshold_kind, double threshold);

// True when `metric` is one of the ten metric names, for callers that check
// a name before any window is scored.
bool is_metric(std::string_view metric);

// The characters of an ASCII text sorted into 64 buckets by their low six
// bits: bit b of `seen` is set where some character falls in bucket b, and
// `outside` counts the characters in buckets that the pattern leaves empty.
// The buckets of a text are those of its parts, ORed and summed.
struct AsciiBuckets {
    std::uint64_t seen = 0;
    std::size_t outside = 0;
};

// The buckets of the ASCII `text` for a pattern whose buckets are the set
// bits of `pattern_mask` (PreparedSearch::bucket_mask()).
inline AsciiBuckets ascii_buckets(std::string_view text, std::uint64_t pattern_mask) {
    AsciiBuckets found;
    for (const char c : text) {
        const std::uint64_t bit = std::uint64_t{1} << (static_cast<unsigned char>(c) & 63);
        found.seen |= bit;
        found.outside += (pattern_mask & bit) == 0;
    }
    return found;
}

// search() with its pattern, metric, kind and threshold bound once, for a
// driver that scores many windows against one pattern: the pattern's scorer is
// built here instead of on every window. Scores are bit-identical to search().
//
// Construction never fails on the metric name: an unknown name fails the first
// call of operator(), so a driver that scores no window never checks it.
class PreparedSearch {
public:
    PreparedSearch(std::u32string_view pattern, std::string_view metric,
                   std::uint8_t threshold_kind, double threshold);
    ~PreparedSearch();
    PreparedSearch(PreparedSearch&&) noexcept;
    PreparedSearch& operator=(PreparedSearch&&) noexcept;

    // search(text, pattern, metric, threshold_kind, threshold).
    Score operator()(std::u32string_view text) const;

    // False when `text` is provably rejected without running the metric: for
    // the metrics whose distance is at least the difference of the two
    // lengths, that difference (normalized like the distance) already exceeds
    // the threshold; for "damerau_levenshtein", also the number of characters
    // that one text has beyond the other, counted as multisets; for
    // "hamming" and a text of another length than the pattern's, a score that
    // its number of characters already puts above the threshold; for the
    // Jaro metrics, a similarity that stays too low even with every
    // character of the shorter text matched. True
    // otherwise, and always for an unknown metric name, so that operator()
    // still reports it.
    bool may_accept(std::u32string_view text) const;

    // operator()(text) for every text it accepts, usually far cheaper: the
    // bounds of may_accept() first, then, where the metric's distance can be
    // cut off (all but "hamming" and the Jaro metrics), the distance only up
    // to the most that passes the threshold at the text's length. A rejected
    // text's score is left out (any value).
    Score bounded(std::u32string_view text) const;

    // operator() for any text of `length` characters, `bytes` long in UTF-8,
    // where those alone decide the score: for "hamming" and a length other
    // than the pattern's. Nothing otherwise.
    std::optional<Score> by_length(std::size_t length, std::size_t bytes) const;

    // bounded() for a text of ASCII characters only, given as its bytes: no
    // decoding needed.
    Score bounded_ascii(std::string_view text) const;

    // The buckets of the pattern's ASCII characters, for ascii_buckets().
    std::uint64_t bucket_mask() const;

    // False where bounded_ascii() rejects every ASCII text of `length`
    // characters whose buckets are `buckets` and that shares its first
    // `shared_prefix` characters with the pattern (at most that many when
    // four or more, the most that Jaro-Winkler rewards), by its length or by
    // the characters they leave unmatched; true otherwise.
    bool may_accept_buckets(std::size_t length, const AsciiBuckets& buckets,
                            std::size_t shared_prefix = 4) const;

    // may_accept() for any text of `length` characters, as far as its length
    // tells: false only where may_accept() is false for each of them.
    bool may_accept_length(std::size_t length) const;

    // True where one pass over a text gives the distances to all its
    // prefixes, so that prefix_scores() costs about as much as scoring the
    // whole text once: for "damerau_levenshtein" (the table of the whole text
    // holds them), and for "levenshtein", "osa", "indel" and "lcs_seq" with a
    // pattern of at least one character (a bit-parallel pass).
    bool scores_prefixes() const;

    // For every L from 0 to text.size(), scores[L] is operator()(text.substr(0, L)),
    // except that the score of a rejected prefix may be left out (0.0); only
    // where scores_prefixes(). Costs little when may_accept() rejects every
    // prefix.
    void prefix_scores(std::u32string_view text, std::vector<Score>& scores) const;

    // prefix_scores() in two steps, for a caller that keeps the distances of
    // a long text and scores only some of its prefixes: prefix_score(
    // distances[L], L) is the score of text.substr(0, L), bit for bit where
    // accepted. distances[L] is exact where some prefix length could accept
    // it, else a larger distance; neighbours differ by at most one, as a
    // text's distances do, so that they can be kept as steps, two bits a
    // length, with no whole list made first. Only where scores_prefixes().
    void prefix_distances(std::u32string_view text, std::vector<std::size_t>& distances) const;
    void prefix_distances(std::u32string_view text, DistanceSteps& distances) const;
    Score prefix_score(std::size_t distance, std::size_t length) const;

    // prefix_scores() of four texts: scores[i] for texts[i], each bit for
    // bit as prefix_scores() gives it; for "levenshtein" four passes side by
    // side in one vector where the machine has them. Only where scores_prefixes().
    void prefix_scores_of_four(const std::array<std::u32string_view, 4>& texts,
                               const std::array<std::vector<Score>*, 4>& scores) const;

    // True where operator() accepts every text of at most `longest_window`
    // characters, whatever it holds: a known metric and a threshold of at
    // least 1 for normalized distances and the Jaro metrics, else at least
    // the largest raw distance such a text can have ("hamming" never).
    bool accepts_every(std::uint64_t longest_window) const;

    // The most Levenshtein edits (insertions, deletions, substitutions) that
    // a text of at most `longest_window` characters can be from the pattern
    // when operator() accepts it; never more than the larger of
    // `longest_window` and the pattern's length. Nothing where the metric
    // does not bound them (the Jaro metrics) or the threshold is negative or
    // NaN.
    std::optional<std::uint64_t> max_edits(std::uint64_t longest_window) const;

    // How many pieces of the pattern, however it is cut, a text of at most
    // `longest_window` characters that operator() accepts can leave changed
    // in some alignment that also deletes no more pattern characters than
    // that: max_edits() for the metrics it bounds, except "indel" and
    // "lcs_seq", which count the characters outside a longest common
    // subsequence (each deleted pattern character and each run of inserted
    // characters changes one piece at most), so that at every length only the
    // deletions and insertions that a passing distance allows there count.
    // Nothing where max_edits() gives nothing.
    std::optional<std::uint64_t> piece_edits(std::uint64_t longest_window) const;

    // For "osa", "damerau_levenshtein", "prefix" and "postfix": the largest
    // distance, as the metric counts it, that operator() accepts for a text
    // of at most `longest_window` characters. Nothing for other metrics, or
    // where the threshold is negative or NaN.
    std::optional<std::uint64_t> max_distance(std::uint64_t longest_window) const;

    // For "indel" and "lcs_seq": the fewest characters that a text of
    // exactly `length` characters which operator() accepts shares with the
    // pattern as a common subsequence (the distance is m + L - 2c or
    // max(m, L) - c for c shared characters). Nothing for other metrics,
    // where no text of that length passes, or where the threshold is
    // negative or NaN.
    std::optional<std::uint64_t> fewest_common(std::size_t length) const;

    // For every e from 0 to text.size(), bit e % 64 of ends[e / 64] says
    // whether some stretch of `text` that ends at e is within `edits`
    // Levenshtein edits of the pattern (bits past text.size() may be set):
    // one pass over the text gives the smallest distance over all stretches
    // ending at each place. Requires a pattern of at least one character.
    void ends_within(std::u32string_view text, std::uint64_t edits,
                     std::vector<std::uint64_t>& ends) const;

    // The same by the optimal string alignment distance, which counts a swap
    // of neighbours as one edit. Requires a pattern of 1 to 64 characters.
    void osa_ends_within(std::u32string_view text, std::uint64_t edits,
                         std::vector<std::uint64_t>& ends) const;

private:
    // prefix_distances() into either kind of list.
    template <class Distances>
    void distances_into(std::u32string_view text, Distances& distances) const;

    // may_accept_length() without the lengths kept.
    bool length_may_pass(std::size_t length) const;

    struct Scorer;
    std::unique_ptr<const Scorer> scorer_;
};

}  // namespace spotter::comparator::fuzzy
