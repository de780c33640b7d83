// Tests of the prepared comparator's questions beyond the score itself:
// max_edits(), piece_edits(), may_accept() and prefix_scores(), each held
// against operator() on random texts, and on tables of their values.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidfuzz/distance.hpp>

#include "check.hpp"
#include "random_word.hpp"
#include "comparator/fuzzy/fuzzy.hpp"
#include "comparator/fuzzy/jaro_bound.hpp"
#include "preprocessor/chars.hpp"

using spotter::comparator::fuzzy::PreparedSearch;
using spotter::comparator::fuzzy::Score;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

const char* const metrics[] = {"levenshtein", "damerau_levenshtein", "osa", "indel", "lcs_seq",
                               "hamming", "prefix", "postfix", "jaro", "jaro_winkler"};

// A bound's expected value for the pattern "abcde".
struct EditRow {
    const char* name;
    const char* metric;
    std::uint8_t kind;
    double threshold;
    std::uint64_t longest;
    std::optional<std::uint64_t> edits;
};

void max_edits_values() {
    const EditRow table[] = {
        {"raw, whole", "levenshtein", 0, 2.0, 5, 2},
        {"raw, rounded down", "levenshtein", 0, 2.9, 5, 2},
        {"raw zero", "levenshtein", 0, 0.0, 5, 0},
        {"raw, capped at the longer length", "levenshtein", 0, 100.0, 7, 7},
        {"raw, capped at the pattern", "levenshtein", 0, 100.0, 2, 5},
        {"infinite threshold", "levenshtein", 1, infinity, 9, 9},
        {"normalized over the longest window", "levenshtein", 1, 0.2, 10, 2},
        {"normalized, just below", "levenshtein", 1, 0.29, 10, 2},
        {"any non-zero kind", "levenshtein", 255, 0.3, 10, 3},
        {"indel raw", "indel", 0, 4.0, 10, 4},
        {"indel over the sum of the lengths", "indel", 1, 0.2, 10, 3},
        {"negative threshold", "levenshtein", 0, -0.5, 5, std::nullopt},
        {"NaN threshold", "levenshtein", 1, nan, 5, std::nullopt},
        {"osa, a transposition is two edits", "osa", 0, 2.0, 5, 4},
        {"damerau_levenshtein doubled", "damerau_levenshtein", 0, 2.0, 5, 4},
        {"lcs_seq doubled, normalized", "lcs_seq", 1, 0.2, 10, 4},
        {"doubled, capped at the longer length", "osa", 0, 4.0, 6, 6},
        {"hamming raw", "hamming", 0, 2.0, 5, 2},
        {"hamming normalized, as levenshtein", "hamming", 1, 0.2, 10, 2},
        {"prefix raw", "prefix", 0, 1.0, 5, 1},
        {"postfix normalized", "postfix", 1, 0.3, 10, 3},
        {"jaro does not bound", "jaro", 1, 0.2, 5, std::nullopt},
        {"unknown name", "Levenshtein", 0, 2.0, 5, std::nullopt},
    };
    for (const auto& row : table) {
        const PreparedSearch compare(U"abcde", row.metric, row.kind, row.threshold);
        check::that(compare.max_edits(row.longest) == row.edits, row.name);
    }
    // Two empty texts score 0 whatever the threshold.
    check::that(PreparedSearch(U"", "levenshtein", 1, 0.5).max_edits(0) == 0, "nothing to edit");
    // The metric's own distance, undoubled: only for the metrics that count it.
    const PreparedSearch osa_raw(U"abcde", "osa", 0, 2.0);
    check::that(osa_raw.max_distance(5) == 2, "osa raw");
    check::that(PreparedSearch(U"abcde", "osa", 1, 0.2).max_distance(10) == 2, "osa normalized");
    check::that(!PreparedSearch(U"abcde", "osa", 1, nan).max_distance(5), "osa NaN threshold");
    check::that(PreparedSearch(U"abcde", "damerau_levenshtein", 0, 1.0).max_distance(5) == 1,
                "damerau_levenshtein raw");
    check::that(PreparedSearch(U"abcde", "prefix", 1, 0.2).max_distance(10) == 2, "prefix");
    check::that(!PreparedSearch(U"abcde", "levenshtein", 0, 2.0).max_distance(5),
                "levenshtein has no osa edits");
    // Pieces changed: for "indel" and "lcs_seq" the characters outside a
    // common subsequence at each length, fewer than max_edits() above.
    const EditRow pieces[] = {
        // Length 5 at distance 2, or 7 at distance 2 (two insertions).
        {"indel normalized, by length and parity", "indel", 1, 0.2, 10, 2},
        {"indel raw", "indel", 0, 4.0, 10, 4},
        // Length 5 at distance 1: one deletion and one insertion.
        {"lcs_seq normalized, both sides", "lcs_seq", 1, 0.2, 10, 2},
        {"lcs_seq raw", "lcs_seq", 0, 2.0, 10, 4},
        {"lcs_seq NaN threshold", "lcs_seq", 1, nan, 10, std::nullopt},
        {"levenshtein as max_edits", "levenshtein", 1, 0.2, 10, 2},
        {"jaro does not bound", "jaro", 1, 0.2, 5, std::nullopt},
    };
    for (const auto& row : pieces) {
        const PreparedSearch compare(U"abcde", row.metric, row.kind, row.threshold);
        check::that(compare.piece_edits(row.longest) == row.edits, row.name);
    }
}


bool same(const Score& a, const Score& b) {
    return a.accepted == b.accepted && (!a.accepted || a.score == b.score);
}

// Random patterns and texts over small alphabets, every metric, both kinds,
// thresholds around the interesting values.
void against_operator() {
    // The last: ASCII characters that share their low six bits ('a' and '!').
    const std::u32string alphabets[] = {U"ab", U"abc", U"aé中😀", U"a!bxyzA "};
    const double raw_thresholds[] = {0.0, 1.0, 2.5, 4.0, -1.0};
    const double normalized_thresholds[] = {0.0, 0.1, 0.25, 1.0 / 3.0, 0.5, nan};
    std::mt19937 random(12122026);
    const auto word = [&](std::u32string_view alphabet, std::size_t length) {
        return random_word(random, alphabet, length);
    };
    std::vector<Score> prefixes;
    for (int round = 0; round < 400; ++round) {
        const std::u32string_view alphabet = alphabets[round % 4];
        const std::u32string pattern = word(alphabet, 1 + random() % 8);
        const std::u32string text = word(alphabet, random() % 14);
        const std::uint64_t longest = text.size() + random() % 3;
        const std::uint8_t kind = (round / 4) % 2;
        // Normalized: one of the values above, or a distance over a length,
        // which some window meets exactly.
        const double ratio =
            static_cast<double>(random() % 6) / static_cast<double>(1 + random() % 16);
        const double threshold = kind == 0        ? raw_thresholds[random() % 5]
                                 : random() % 2 == 0 ? normalized_thresholds[random() % 6]
                                                     : ratio;
        const std::size_t edits =
            rapidfuzz::levenshtein_distance(text.begin(), text.end(), pattern.begin(),
                                            pattern.end());
        for (const char* metric : metrics) {
            const PreparedSearch compare(pattern, metric, kind, threshold);
            const Score score = compare(text);
            const std::string name = std::string(metric) + " round " + std::to_string(round);
            check::that(compare.may_accept(text) || !score.accepted, name + " may_accept");
            check::that(same(compare.bounded(text), score), name + " bounded");
            if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 128; })) {
                const std::string bytes(text.begin(), text.end());
                check::that(same(compare.bounded_ascii(bytes), score), name + " bounded_ascii");
                // The buckets of two parts of the text, combined, reject
                // nothing that passes.
                const std::size_t cut = bytes.empty() ? 0 : random() % (bytes.size() + 1);
                const std::uint64_t mask = compare.bucket_mask();
                const std::string_view whole(bytes);
                using spotter::comparator::fuzzy::ascii_buckets;
                auto buckets = ascii_buckets(whole.substr(0, cut), mask);
                const auto rest = ascii_buckets(whole.substr(cut), mask);
                buckets.seen |= rest.seen;
                buckets.outside += rest.outside;
                check::that(compare.may_accept_buckets(bytes.size(), buckets) || !score.accepted,
                            name + " may_accept_buckets");
            }
            if (const auto most = compare.max_edits(longest); most && score.accepted) {
                check::that(edits <= *most, name + " max_edits");
            }
            if (const auto most = compare.piece_edits(longest); most && score.accepted) {
                // "indel" and "lcs_seq" count the characters outside a longest
                // common subsequence, the others Levenshtein edits.
                const std::string_view m(metric);
                const std::size_t common = rapidfuzz::lcs_seq_similarity(
                    text.begin(), text.end(), pattern.begin(), pattern.end());
                const std::size_t outside = pattern.size() + text.size() - 2 * common;
                check::that((m == "indel" || m == "lcs_seq" ? outside : edits) <= *most,
                            name + " piece_edits");
            }
            if (!compare.scores_prefixes()) continue;
            compare.prefix_scores(text, prefixes);
            bool all = prefixes.size() == text.size() + 1;
            for (std::size_t length = 0; all && length <= text.size(); ++length) {
                all = same(prefixes[length], compare(text.substr(0, length)));
            }
            check::that(all, name + " prefix_scores");
        }
    }
}

// Distances d over lengths L where d / L times L rounds below d: bounded()
// must still let d pass at the threshold d / L, and not just below it.
void bounded_at_exact_ratios() {
    const std::pair<std::size_t, std::size_t> cases[] = {{15, 22}, {13, 23}, {15, 26}, {31, 39}};
    for (const auto& [d, length] : cases) {
        const std::u32string pattern(length, U'a');
        const std::u32string text = std::u32string(d, U'b') + std::u32string(length - d, U'a');
        const double ratio = static_cast<double>(d) / static_cast<double>(length);
        for (const double threshold : {ratio, std::nextafter(ratio, 0.0)}) {
            for (const char* metric : metrics) {
                const PreparedSearch compare(pattern, metric, 1, threshold);
                const std::string name = std::string(metric) + " " + std::to_string(d) + "/" +
                                         std::to_string(length);
                check::that(same(compare.bounded(text), compare(text)), name + " bounded");
            }
        }
    }
}

// The smallest Levenshtein distance (with `osa`, optimal string alignment
// distance) from `pattern` to any stretch of `text` that ends at each place:
// the table with a top row of zeros, column by column.
std::vector<std::size_t> smallest_distances_to_ends(std::u32string_view pattern,
                                                    std::u32string_view text, bool osa = false) {
    std::vector<std::size_t> before(pattern.size() + 1);  // two columns back
    std::vector<std::size_t> previous(pattern.size() + 1);
    std::vector<std::size_t> column(pattern.size() + 1);
    for (std::size_t j = 0; j <= pattern.size(); ++j) column[j] = j;
    std::vector<std::size_t> best{pattern.size()};
    for (std::size_t i = 0; i < text.size(); ++i) {
        before = previous;
        previous = column;
        for (std::size_t j = 1; j <= pattern.size(); ++j) {
            column[j] = std::min({previous[j] + 1, column[j - 1] + 1,
                                  previous[j - 1] + (pattern[j - 1] != text[i])});
            if (osa && i > 0 && j > 1 && pattern[j - 1] == text[i - 1] &&
                pattern[j - 2] == text[i]) {
                column[j] = std::min(column[j], before[j - 2] + 1);
            }
        }
        best.push_back(column.back());
    }
    return best;
}

void check_ends_within(const PreparedSearch& compare, std::u32string_view pattern,
                       std::u32string_view text, std::initializer_list<std::uint64_t> edit_counts,
                       const std::string& name, bool osa = false) {
    const std::vector<std::size_t> best = smallest_distances_to_ends(pattern, text, osa);
    std::vector<std::uint64_t> ends;
    for (const std::uint64_t edits : edit_counts) {
        if (osa) {
            compare.osa_ends_within(text, edits, ends);
        } else {
            compare.ends_within(text, edits, ends);
        }
        bool right = ends.size() == text.size() / 64 + 1;
        for (std::size_t end = 0; right && end <= text.size(); ++end) {
            right = (((ends[end / 64] >> (end % 64)) & 1) != 0) == (best[end] <= edits);
        }
        check::that(right, name + " ends_within " + std::to_string(edits));
    }
}

// Patterns around one and two words of 64: prefix_scores() of "levenshtein"
// against operator(), and ends_within() against the smallest distance over
// every stretch, on texts made of edited copies of the pattern.
void long_patterns() {
    std::mt19937 random(1307);
    std::vector<Score> prefixes;
    for (const std::size_t m : {1, 63, 64, 65, 127, 128, 129}) {
        const std::u32string alphabet = m % 2 ? U"abc" : U"aé中 ";
        const std::u32string pattern = random_word(random, alphabet, m);
        std::u32string text = random_word(random, alphabet, 5);
        for (int copy = 0; copy < 2; ++copy) {
            std::u32string edited = pattern;
            for (int e = 0; e < 6; ++e) edited[random() % m] = alphabet[random() % alphabet.size()];
            text += edited.substr(random() % 4 % m) + random_word(random, alphabet, 3);
        }
        const std::string name = "pattern of " + std::to_string(m);
        const PreparedSearch compare(pattern, "levenshtein", 0, 10.0);
        compare.prefix_scores(text, prefixes);
        bool all = prefixes.size() == text.size() + 1;
        for (std::size_t length = 0; all && length <= text.size(); ++length) {
            all = same(prefixes[length], compare(text.substr(0, length)));
        }
        check::that(all, name + " prefix_scores");
        check_ends_within(compare, pattern, text, {0, 3, 12, 40}, name);
    }
}

// osa_ends_within() against the smallest distance over every stretch, for
// patterns of one word and texts of copies with swapped neighbours, edits and
// repeated characters (where a swap changes nothing), short and long enough
// to be read in interleaved parts, cut at either side of a word of places.
void osa_ends_within_one_word() {
    std::mt19937 random(4409);
    for (const std::size_t m : {1, 2, 3, 16, 63, 64}) {
        for (const std::u32string alphabet : {U"ab", U"abcdefgh", U"aé中 xyz"}) {
            const std::u32string pattern = random_word(random, alphabet, m);
            std::u32string text;
            for (int piece = 0; piece < 6; ++piece) {
                std::u32string edited = pattern.substr(random() % 3 % m);
                for (std::size_t e = random() % 4; e > 0 && edited.size() > 1; --e) {
                    const std::size_t at = random() % (edited.size() - 1);
                    std::swap(edited[at], edited[at + 1]);
                }
                if (random() % 2) edited[random() % edited.size()] = alphabet[random() % alphabet.size()];
                text += edited + random_word(random, alphabet, random() % (m + 1));
            }
            const PreparedSearch compare(pattern, "osa", 0, 10.0);
            const std::string name = "osa, pattern of " + std::to_string(m) + " over " +
                                     std::to_string(alphabet.size()) + " characters";
            check_ends_within(compare, pattern, text, {0, 1, 2, 5, 30, 63, 64}, name, true);
            std::u32string long_text;
            while (long_text.size() < 20 * (m + 5)) long_text += text;
            check_ends_within(compare, pattern, long_text, {0, 1, 2, 5}, name + " repeated", true);
            for (const std::size_t length : {62, 63, 64, 127, 128}) {
                if (length > text.size()) continue;
                check_ends_within(compare, pattern, std::u32string_view(text).substr(0, length),
                                  {0, 1, 2, 5}, name + " cut to " + std::to_string(length), true);
            }
        }
    }
}

// Patterns of up to five words against texts that wander near and far from
// them, so that the blocks of rows that ends_within() computes grow and shrink
// many times; edit counts around multiples of 64.
void ends_within_long_patterns() {
    std::mt19937 random(2213);
    for (const std::size_t m : {2, 16, 64, 65, 130, 200, 300}) {
        for (const std::u32string alphabet : {U"ab", U"abcdefgh", U"aé中 xyz"}) {
            const std::u32string pattern = random_word(random, alphabet, m);
            std::u32string text;
            for (int piece = 0; piece < 6; ++piece) {
                std::u32string edited = pattern.substr(random() % m);
                const std::size_t edits = random() % (m / 2 + 1);
                for (std::size_t e = 0; e < edits && !edited.empty(); ++e) {
                    edited[random() % edited.size()] = alphabet[random() % alphabet.size()];
                }
                text += edited + random_word(random, alphabet, random() % (m + 1));
            }
            const PreparedSearch compare(pattern, "levenshtein", 0, 10.0);
            const std::string name = "pattern of " + std::to_string(m) + " over " +
                                     std::to_string(alphabet.size()) + " characters";
            check_ends_within(compare, pattern, text, {0, 1, 5, 30, 63, 64, 65, 100, 128, 150, 299},
                              name);
            // Texts long enough to be read in four interleaved parts, whose
            // columns start the pattern's length and the edits before their places.
            std::u32string long_text;
            while (long_text.size() < 20 * (m + 5)) long_text += text;
            check_ends_within(compare, pattern, long_text, {0, 1, 5}, name + " repeated");
            // The places are bits in words of 64: texts that end at either side of a word's end.
            for (const std::size_t length : {62, 63, 64, 127, 128}) {
                if (length > text.size()) continue;
                check_ends_within(compare, pattern, std::u32string_view(text).substr(0, length),
                                  {0, 1, 5, 30}, name + " cut to " + std::to_string(length));
            }
        }
    }
}

// Long texts, read in four parts whatever the edits, against patterns of one
// word (its last row inside the word or at its top) and at the edges of
// words, with every edit count up to past the pattern's length: the
// columns that run side by side in vectors keep every block that any of them
// needs, and the plain columns their own. Texts of edited copies at every
// rate of edits and of stretches unlike the pattern, so that the blocks kept
// grow and shrink, in each part.
void ends_within_in_parts() {
    std::mt19937 random(1312);
    for (const std::size_t m : {8, 20, 63, 64, 65, 128, 129, 192}) {
        const std::u32string alphabet = m % 2 ? U"abcdefghij" : U"aé中 xyzw";
        const std::u32string pattern = random_word(random, alphabet, m);
        std::u32string text;
        while (text.size() < 32 * m + 200) {
            std::u32string edited = pattern.substr(random() % 8);
            const std::size_t edits = random() % (m / 2 + 1);
            for (std::size_t e = 0; e < edits; ++e) {
                edited[random() % edited.size()] = alphabet[random() % alphabet.size()];
            }
            text += edited + random_word(random, alphabet, random() % (2 * m));
        }
        const PreparedSearch compare(pattern, "levenshtein", 0, 10.0);
        const std::vector<std::size_t> best = smallest_distances_to_ends(pattern, text);
        std::vector<std::uint64_t> ends;
        for (const int width : {32, 0}) {
            spotter::preprocessor::widest_vectors = width;
            bool right = true;
            std::uint64_t edits = 0;
            for (; right && edits <= m + 1; ++edits) {
                compare.ends_within(text, edits, ends);
                right = ends.size() == text.size() / 64 + 1;
                for (std::size_t end = 0; right && end <= text.size(); ++end) {
                    right = (((ends[end / 64] >> (end % 64)) & 1) != 0) == (best[end] <= edits);
                }
            }
            check::that(right, "pattern of " + std::to_string(m) + " in parts, vectors of " +
                                   std::to_string(width) + ", up to " + std::to_string(edits - 1) +
                                   " edits");
        }
        spotter::preprocessor::widest_vectors = 64;
    }
}

// prefix_scores_of_four() against prefix_scores() of each text, for the
// metric passed side by side (each lane cut off at its own edits, which its
// text's length sets) and for those passed one at a time.
void prefix_scores_of_four_texts() {
    std::mt19937 random(1313);
    std::array<std::vector<Score>, 4> four;
    std::vector<Score> one;
    for (const std::size_t m : {1, 64, 65, 129, 200}) {
        const std::u32string alphabet = U"abcdé";
        const std::u32string pattern = random_word(random, alphabet, m);
        std::array<std::u32string, 4> texts;
        for (std::u32string& text : texts) {
            text = random_word(random, alphabet, random() % (m / 2 + 1)) + pattern;
            for (std::size_t e = random() % (m / 3 + 1); e > 0; --e) {
                text[random() % text.size()] = alphabet[random() % alphabet.size()];
            }
            text += random_word(random, alphabet, random() % (m + 1));
        }
        texts[random() % 4].clear();
        for (const char* metric : {"levenshtein", "osa", "indel"}) {
            for (const auto& [kind, threshold] : {std::pair{0, 3.0}, {0, 40.0}, {1, 0.1}, {1, 0.3}}) {
                const PreparedSearch compare(pattern, metric, kind, threshold);
                compare.prefix_scores_of_four({texts[0], texts[1], texts[2], texts[3]},
                                              {&four[0], &four[1], &four[2], &four[3]});
                bool all = true;
                for (std::size_t lane = 0; all && lane < 4; ++lane) {
                    compare.prefix_scores(texts[lane], one);
                    all = one.size() == four[lane].size();
                    for (std::size_t length = 0; all && length < one.size(); ++length) {
                        all = same(one[length], four[lane][length]);
                    }
                }
                check::that(all, std::string(metric) + " prefix_scores_of_four, pattern of " +
                                     std::to_string(m) + " at " + std::to_string(threshold));
            }
        }
    }
}

}  // namespace

// The Jaro metrics reject by length: texts that match all of the pattern and
// run on past it, or patterns that run on past the text, at a threshold just
// at their score (which must pass) and just below it (which must not).
void jaro_lengths_at_their_scores() {
    for (const char* metric : {"jaro", "jaro_winkler"}) {
        for (std::size_t extra = 1; extra <= 40; ++extra) {
            const std::u32string key = U"abcd";
            const std::u32string longer = key + std::u32string(extra, U'x');
            for (const auto& [pattern, text] : {std::pair{key, longer}, std::pair{longer, key}}) {
                const double score = PreparedSearch(pattern, metric, 1, infinity)(text).score;
                const std::string name = std::string(metric) + " +" + std::to_string(extra);
                const PreparedSearch at(pattern, metric, 1, score);
                check::that(at.may_accept_length(text.size()) && at.bounded(text).accepted,
                            name + " at its score");
                const PreparedSearch below(pattern, metric, 1, std::nextafter(score, 0.0));
                check::that(!below.bounded(text).accepted, name + " below its score");
            }
        }
    }
}

// Jaro-Winkler's bound on ASCII texts counts only the prefix that the text
// shares with the pattern: texts that share 0 to 4 leading characters, then
// differ, with a swap or a dropped character further on, at a threshold just
// at their score (which must pass) and just below it (which must not).
void jaro_winkler_prefixes_at_their_scores() {
    const std::string key = "abcdefghij";
    for (std::size_t prefix = 0; prefix <= 5; ++prefix) {
        for (std::size_t change = 0; change < 3; ++change) {
            std::string text = key;
            if (prefix < text.size()) text[prefix] = 'x';
            if (change == 1) std::swap(text[6], text[7]);
            if (change == 2) text.erase(8, 1);
            const std::u32string pattern(key.begin(), key.end());
            const std::u32string decoded(text.begin(), text.end());
            const double score =
                PreparedSearch(pattern, "jaro_winkler", 1, infinity)(decoded).score;
            const std::string name = "prefix " + std::to_string(prefix) + " change " +
                                     std::to_string(change);
            check::that(PreparedSearch(pattern, "jaro_winkler", 1, score).bounded_ascii(text)
                            .accepted,
                        name + " at its score");
            check::that(!PreparedSearch(pattern, "jaro_winkler", 1, std::nextafter(score, 0.0))
                             .bounded_ascii(text)
                             .accepted,
                        name + " below its score");
        }
    }
}

// jaro_fewest_matches() never asks for more common characters than a text
// has when its score passes: every length pair, common count, transposition
// count and prefix, scored as RapidFuzz scores them, at a threshold just at
// that score, where the count must be enough, and, for the count itself just
// below it, where it need not be.
void jaro_fewest_matches_at_every_score() {
    using spotter::comparator::fuzzy::jaro_fewest_matches;
    for (const bool winkler : {false, true}) {
        for (std::size_t length = 1; length <= 24; ++length) {
            for (std::size_t pattern = 1; pattern <= 24; ++pattern) {
                const std::size_t shorter = std::min(length, pattern);
                for (std::size_t m = 1; m <= shorter; ++m) {
                    for (std::size_t t = 0; t <= m / 2; ++t) {
                        for (std::size_t p = 0; p <= (winkler ? std::min<std::size_t>(shorter, 4) : 0);
                             ++p) {
                            const double c = static_cast<double>(m);
                            double similarity = (c / static_cast<double>(pattern) +
                                                 c / static_cast<double>(length) +
                                                 (c - static_cast<double>(t)) / c) /
                                                3.0;
                            if (winkler && similarity > 0.7) {
                                similarity += static_cast<double>(p) * 0.1 * (1.0 - similarity);
                                similarity = std::min(similarity, 1.0);
                            }
                            const double distance = 1.0 - similarity;
                            const std::string name =
                                std::string(winkler ? "winkler " : "jaro ") +
                                std::to_string(length) + "/" + std::to_string(pattern) + " m" +
                                std::to_string(m) + " t" + std::to_string(t) + " p" +
                                std::to_string(p);
                            check::that(jaro_fewest_matches(length, pattern, winkler, p,
                                                            distance) <= m,
                                        name);
                        }
                    }
                }
                // A negative threshold lets nothing pass, one of 1 anything.
                check::that(jaro_fewest_matches(length, pattern, winkler, 4, -1e-6) > shorter,
                            "negative threshold");
                check::that(jaro_fewest_matches(length, pattern, winkler, 0, 1.0) == 0, "one");
            }
        }
    }
}

int main() {
    max_edits_values();
    against_operator();
    bounded_at_exact_ratios();
    jaro_lengths_at_their_scores();
    jaro_fewest_matches_at_every_score();
    jaro_winkler_prefixes_at_their_scores();
    long_patterns();
    ends_within_long_patterns();
    osa_ends_within_one_word();
    ends_within_in_parts();
    prefix_scores_of_four_texts();
    return check::report();
}
