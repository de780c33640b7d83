#include "comparator/fuzzy/prefix_distances.hpp"

#include <algorithm>

namespace spotter::comparator::fuzzy {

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
    p.word_positions.assign(p.distinct.size() * words, 0);
    for (std::size_t j = 0; j < pattern.size(); ++j) {
        p.word_positions[p.ids[j] * words + j / 64] |= std::uint64_t{1} << (j % 64);
    }
    return p;
}

// The running distance after each text character is the distance to the
// prefix that ends there.
void bit_parallel_prefix_distances(std::u32string_view text, const PrefixPattern& p, bool osa,
                                   std::vector<std::uint64_t>& work,
                                   std::vector<std::size_t>& distances) {
    LevenshteinColumns columns(p, true, osa, work);
    distances.resize(text.size() + 1);
    distances[0] = columns.distance();
    for (std::size_t i = 0; i < text.size(); ++i) {
        columns.add(text[i]);
        distances[i + 1] = columns.distance();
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

}  // namespace spotter::comparator::fuzzy
