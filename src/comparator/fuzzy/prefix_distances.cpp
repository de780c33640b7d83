#include "comparator/fuzzy/prefix_distances.hpp"

#include <algorithm>

#include "interrupt/interrupt.hpp"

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
        if (i % 4096 == 0) interrupt::poll(4096 * p.words());
        columns.add(text[i]);
        distances[i + 1] = columns.distance();
    }
}

// The unrestricted Damerau-Levenshtein distance from the pattern to every
// prefix of `text`: Lowrance and Wagner's recurrence with one row per
// character of the text, the row after character L ending in the distance to
// text[0, L). A transposition reaches back only to the row before the last
// text character equal to a pattern character, so `table` keeps that row for
// each distinct pattern character, then the previous and the current row:
// memory in the pattern's size, whatever the text's.
void damerau_prefix_distances(std::u32string_view text, const PrefixPattern& p,
                              std::vector<std::size_t>& table, std::vector<std::size_t>& last_row,
                              std::vector<std::size_t>& distances) {
    const std::size_t n = text.size();
    const std::size_t m = p.chars.size();
    const std::size_t cols = m + 2;  // column 0 stands for "no column": never the least
    const std::size_t infinity = n + m;
    const std::size_t kept = p.distinct.size();
    table.assign((kept + 2) * cols, 0);
    std::size_t* previous = table.data() + kept * cols;
    std::size_t* current = previous + cols;
    previous[0] = infinity;
    for (std::size_t j = 0; j <= m; ++j) previous[j + 1] = j;
    // The last text position (from 1) of each distinct pattern character, 0 for none.
    last_row.assign(kept, 0);
    distances.resize(n + 1);
    distances[0] = m;
    for (std::size_t i = 1; i <= n; ++i) {
        interrupt::poll(m + 1);
        const char32_t c = text[i - 1];
        current[0] = infinity;
        current[1] = i;
        std::size_t last_column = 0;  // of a pattern character equal to c, in this row
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t id = p.ids[j - 1];
            const std::size_t k = last_row[id];
            const std::size_t l = last_column;
            std::size_t cost = 1;
            if (c == p.chars[j - 1]) {
                cost = 0;
                last_column = j;
            }
            std::size_t best = std::min({previous[j] + cost, current[j] + 1, previous[j + 1] + 1});
            if (k != 0 && l != 0) {
                best = std::min(best, table[id * cols + l] + (i - k - 1) + 1 + (j - l - 1));
            }
            current[j + 1] = best;
        }
        const std::size_t id = p.id_of(c);
        if (id != PrefixPattern::none) {
            std::copy(previous, previous + cols, table.data() + id * cols);
            last_row[id] = i;
        }
        distances[i] = current[m + 1];
        std::swap(previous, current);
    }
}

}  // namespace spotter::comparator::fuzzy
