// Table tests of the prefix-distance passes and the character-count bound,
// which Python reaches only through the comparator's fast paths: each pass is
// held against RapidFuzz's distance of every prefix, on chosen cases and on
// random texts over small alphabets (ASCII and not).

#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <rapidfuzz/distance.hpp>

#include "check.hpp"
#include "random_word.hpp"
#include "comparator/fuzzy/prefix_distances.hpp"

using spotter::comparator::fuzzy::bit_parallel_prefix_distances;
using spotter::comparator::fuzzy::CountBound;
using spotter::comparator::fuzzy::damerau_prefix_distances;
using spotter::comparator::fuzzy::prefix_common_subsequences;
using spotter::comparator::fuzzy::prefix_distances_in_lanes;
using spotter::comparator::fuzzy::prefix_distances_within;
using spotter::comparator::fuzzy::prefix_pattern_of;
using spotter::comparator::fuzzy::PrefixPattern;
using spotter::comparator::fuzzy::WordColumn;

namespace {

using Distances = std::vector<std::size_t>;

enum class Metric { levenshtein, osa, damerau };

const char* name_of(Metric metric) {
    if (metric == Metric::levenshtein) return "levenshtein";
    return metric == Metric::osa ? "osa" : "damerau";
}

Distances prefix_distances(Metric metric, std::u32string_view text, const PrefixPattern& p) {
    Distances distances;
    if (metric == Metric::damerau) {
        Distances table;
        Distances last_row;
        damerau_prefix_distances(text, p, std::numeric_limits<std::uint64_t>::max(), table,
                                 last_row, distances);
    } else {
        std::vector<std::uint64_t> work;
        bit_parallel_prefix_distances(text, p, metric == Metric::osa, work, distances);
    }
    return distances;
}

std::size_t reference(Metric metric, std::u32string_view a, std::u32string_view b) {
    switch (metric) {
        case Metric::levenshtein:
            return rapidfuzz::levenshtein_distance(a.begin(), a.end(), b.begin(), b.end());
        case Metric::osa:
            return rapidfuzz::osa_distance(a.begin(), a.end(), b.begin(), b.end());
        case Metric::damerau:
            break;
    }
    return rapidfuzz::experimental::damerau_levenshtein_distance(a.begin(), a.end(), b.begin(),
                                                                 b.end());
}

// Every prefix distance against RapidFuzz; the count bound never above the
// Damerau-Levenshtein distance, which is the smallest of the three.
void against_reference(Metric metric, std::u32string_view pattern, std::u32string_view text,
                       const std::string& name) {
    const PrefixPattern p = prefix_pattern_of(pattern);
    const Distances distances = prefix_distances(metric, text, p);
    bool same = distances.size() == text.size() + 1;
    for (std::size_t length = 0; same && length <= text.size(); ++length) {
        same = distances[length] == reference(metric, text.substr(0, length), pattern);
    }
    check::that(same, name + " " + name_of(metric));

    // The one-word column, anchored, over a pattern of one word.
    if (metric != Metric::damerau && pattern.size() <= 64) {
        const auto column_distances = [&]<bool osa>(WordColumn<osa, true> column) {
            Distances found{column.bottom()};
            for (const char32_t c : text) {
                const std::size_t id = p.id_of(c);
                column.add(id == PrefixPattern::none ? 0 : p.word_positions[id]);
                found.push_back(column.bottom());
            }
            return found;
        };
        const Distances found =
            metric == Metric::osa ? column_distances(WordColumn<true, true>(pattern.size()))
                                  : column_distances(WordColumn<false, true>(pattern.size()));
        check::that(found == distances, name + " " + name_of(metric) + " one-word column");
    }

    Distances left;
    CountBound bound(p, left);
    bool below = bound.lower() <= pattern.size();
    for (std::size_t length = 1; below && length <= text.size(); ++length) {
        bound.add(text[length - 1]);
        below = bound.length() == length &&
                bound.lower() <= reference(Metric::damerau, text.substr(0, length), pattern);
    }
    check::that(below, name + " count bound");
}

struct Case {
    const char* name;
    std::u32string pattern;
    std::u32string text;
    Distances levenshtein, osa, damerau;
};

// Chosen so that the three distances part ways: a transposition, and a
// transposition with an edit between (only unrestricted Damerau-Levenshtein
// edits a substring twice).
const std::vector<Case> cases = {
    {"transposition", U"ab", U"ba", {2, 1, 2}, {2, 1, 1}, {2, 1, 1}},
    {"edited transposition", U"ABC", U"CA", {3, 2, 3}, {3, 2, 3}, {3, 2, 2}},
    {"one character", U"a", U"xax", {1, 1, 1, 2}, {1, 1, 1, 2}, {1, 1, 1, 2}},
    {"non-ASCII", U"é中", U"中é", {2, 1, 2}, {2, 1, 1}, {2, 1, 1}},
    {"empty text", U"abc", U"", {3}, {3}, {3}},
};

void chosen_cases() {
    for (const Case& c : cases) {
        const PrefixPattern p = prefix_pattern_of(c.pattern);
        check::that(prefix_distances(Metric::levenshtein, c.text, p) == c.levenshtein,
                    std::string(c.name) + " levenshtein");
        check::that(prefix_distances(Metric::osa, c.text, p) == c.osa,
                    std::string(c.name) + " osa");
        check::that(prefix_distances(Metric::damerau, c.text, p) == c.damerau,
                    std::string(c.name) + " damerau");
    }
}

// The count bound where it is exact: characters the pattern lacks, and
// characters of the pattern that the text lacks.
void count_bound_values() {
    const struct {
        std::u32string pattern;
        std::u32string text;
        std::size_t lower;
    } table[] = {
        {U"abc", U"xyz", 3}, {U"aab", U"ab", 1}, {U"ab", U"abxx", 2}, {U"ab", U"ba", 0},
        {U"é", U"ée", 1},
    };
    for (const auto& row : table) {
        const PrefixPattern p = prefix_pattern_of(row.pattern);
        Distances left;
        CountBound bound(p, left);
        for (const char32_t c : row.text) bound.add(c);
        check::that(bound.lower() == row.lower, "count bound value");
    }
}

// Random patterns and texts, patterns of up to three words of 64 characters.
void random_cases() {
    const std::u32string alphabets[] = {U"ab", U"abc ", U"aé中😀"};
    std::mt19937 random(20261212);
    const auto word = [&](std::u32string_view alphabet, std::size_t length) {
        return random_word(random, alphabet, length);
    };
    for (const std::u32string& alphabet : alphabets) {
        for (const std::size_t m : {1, 2, 3, 7, 31, 63, 64, 65, 127, 128, 129}) {
            for (int round = 0; round < 6; ++round) {
                const std::u32string pattern = word(alphabet, m);
                const std::u32string text = word(alphabet, random() % (m + 12));
                const std::string name = "random m=" + std::to_string(m);
                against_reference(Metric::levenshtein, pattern, text, name);
                against_reference(Metric::osa, pattern, text, name);
                against_reference(Metric::damerau, pattern, text, name);
            }
        }
        against_reference(Metric::damerau, word(alphabet, 70), word(alphabet, 80), "random m=70");
    }
}

// The longest common subsequence with every prefix against RapidFuzz.
void common_subsequence_cases() {
    std::mt19937 random(20261214);
    std::vector<std::uint64_t> work;
    Distances lengths;
    for (const std::u32string alphabet : {U"ab", U"abc ", U"aé中😀"}) {
        for (const std::size_t m : {1, 2, 63, 64, 65, 128, 129, 200}) {
            const std::u32string pattern = random_word(random, alphabet, m);
            const std::u32string text = random_word(random, alphabet, random() % (m + 40));
            prefix_common_subsequences(text, prefix_pattern_of(pattern), work,
                                       spotter::comparator::fuzzy::CommonAs::length, lengths);
            bool same = lengths.size() == text.size() + 1;
            for (std::size_t length = 0; same && length <= text.size(); ++length) {
                same = lengths[length] == rapidfuzz::lcs_seq_similarity(
                                              pattern.begin(), pattern.end(), text.begin(),
                                              text.begin() + static_cast<std::ptrdiff_t>(length));
            }
            check::that(same, "common subsequences m=" + std::to_string(m));
        }
    }
}

// The cut-off prefix pass against the full one: equal wherever either is
// within the edits, above them together elsewhere. Texts near the pattern in
// places (edited copies of it) make the computed blocks grow and shrink; a
// text that starts away from the pattern lets the Damerau rows stop early.
void cut_off_cases() {
    std::mt19937 random(20261213);
    std::vector<std::uint64_t> work;
    Distances within;
    Distances table;
    Distances last_row;
    for (const std::u32string alphabet : {U"ab", U"abcdefg", U"aé中 x"}) {
        for (const std::size_t m : {1, 64, 65, 130, 200, 300}) {
            const std::u32string pattern = random_word(random, alphabet, m);
            std::u32string text = random_word(random, alphabet, random() % 2 * (random() % m)) +
                                  pattern.substr(random() % 3 % m);
            for (std::size_t e = 0; e < m / 8; ++e) {
                text[random() % text.size()] = alphabet[random() % alphabet.size()];
            }
            text += random_word(random, alphabet, random() % (m + 1));
            const PrefixPattern p = prefix_pattern_of(pattern);
            const Distances full = prefix_distances(Metric::levenshtein, text, p);
            const Distances full_damerau = prefix_distances(Metric::damerau, text, p);
            // Four texts side by side: this one, and others of other lengths
            // (none, shorter, longer) that stray from the pattern elsewhere.
            std::array<std::u32string, 4> texts = {text, U"",
                                                   pattern.substr(0, m / 2) + random_word(random, alphabet, m / 3),
                                                   text};
            texts[3][random() % text.size()] = U'y';
            texts[3] += random_word(random, alphabet, m / 2 + 1) + pattern;
            std::array<Distances, 4> lane_full;
            for (std::size_t lane = 0; lane < 4; ++lane) {
                lane_full[lane] = prefix_distances(Metric::levenshtein, texts[lane], p);
            }
            std::array<Distances, 4> lane_within;
            const auto agree = [](const Distances& a, const Distances& b, std::uint64_t edits) {
                bool same = a.size() == b.size();
                for (std::size_t length = 0; same && length < a.size(); ++length) {
                    same = a[length] <= edits || b[length] <= edits ? a[length] == b[length] : true;
                }
                return same;
            };
            // Every edit count up to 140: the last block a column keeps
            // turns on the distances in the last row of each block equalling
            // `edits` or not.
            std::vector<std::uint64_t> edit_counts = {299, 400};
            for (std::uint64_t edits = 0; edits <= 140; edits += m >= 64 ? 1 : 10) {
                edit_counts.push_back(edits);
            }
            for (const std::uint64_t edits : edit_counts) {
                const std::string name =
                    " m=" + std::to_string(m) + " edits=" + std::to_string(edits);
                prefix_distances_within(text, p, edits, work, within);
                check::that(agree(full, within, edits), "cut-off" + name);
                // Each lane with its own edits: capped as its own pass caps them.
                const std::array<std::uint64_t, 4> lane_edits = {edits, edits / 2, edits + 3,
                                                                 edits + 64};
                if (prefix_distances_in_lanes({texts[0], texts[1], texts[2], texts[3]}, p,
                                              lane_edits, work,
                                              {&lane_within[0], &lane_within[1], &lane_within[2],
                                               &lane_within[3]})) {
                    for (std::size_t lane = 0; lane < 4; ++lane) {
                        const std::string lane_name = " in lane " + std::to_string(lane) + name;
                        check::that(agree(lane_full[lane], lane_within[lane], lane_edits[lane]),
                                    "cut-off" + lane_name);
                        prefix_distances_within(texts[lane], p, lane_edits[lane], work, within);
                        check::that(lane_within[lane] == within, "lane as its own pass" + lane_name);
                    }
                }
                damerau_prefix_distances(text, p, edits, table, last_row, within);
                check::that(agree(full_damerau, within, edits), "damerau band" + name);
            }
        }
    }
}

}  // namespace

int main() {
    chosen_cases();
    count_bound_values();
    random_cases();
    cut_off_cases();
    common_subsequence_cases();
    return check::report();
}
