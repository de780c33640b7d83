// Tests of the piece filter, which Python reaches only through the fuzzy raw
// driver and pattern sets: ranges worked out by hand (streamed, and from
// occurrences found by the caller), and on random texts the promise that the
// driver relies on, held against every window: a window that holds a stretch
// within k edits of the key starts in a returned range.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rapidfuzz/distance.hpp>

#include "byte_search/byte_search.hpp"
#include "check.hpp"
#include "comparator/fuzzy/fuzzy.hpp"
#include "fuzzy_token_extract/fuzzy_token_extract.hpp"
#include "multi_search/multi_search.hpp"
#include "random_word.hpp"
#include "piece_filter/piece_filter.hpp"
#include "preprocessor/chars.hpp"

using spotter::piece_filter::StartRange;

namespace {

std::vector<StartRange> window_starts(std::string_view text, bool ascii, std::u32string_view key,
                                      std::uint64_t k, std::uint64_t longest) {
    std::vector<StartRange> ranges;
    spotter::piece_filter::window_starts(text, ascii, key, k, longest,
                                         [&](const StartRange& r) { ranges.push_back(r); });
    return ranges;
}

// starts_around() from the occurrences of the pieces, grouped by piece as a
// pattern set's search hands them over.
std::vector<StartRange> starts_around(
    std::string_view text, bool ascii, const spotter::piece_filter::Pieces& pieces,
    std::uint64_t longest, const std::optional<spotter::piece_filter::SideBound>& bound = {}) {
    std::vector<std::vector<spotter::multi_search::Occurrence>> grouped(pieces.keys.size());
    for (const auto& hit : spotter::byte_search::find_all(text, pieces.keys, ascii)) {
        grouped[hit.key].push_back({hit.at, hit.index});
    }
    const std::vector<std::span<const spotter::multi_search::Occurrence>> by_piece(
        grouped.begin(), grouped.end());
    return spotter::piece_filter::starts_around(text, ascii, pieces, longest, by_piece, bound);
}

bool same(const std::vector<StartRange>& a, const std::vector<StartRange>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || a[i].last != b[i].last ||
            a[i].first_byte != b[i].first_byte || a[i].stretch_end != b[i].stretch_end) {
            return false;
        }
    }
    return true;
}

void chosen_ranges() {
    const struct {
        const char* name;
        std::string text;
        std::u32string key;
        std::uint64_t k;
        std::uint64_t longest;
        std::vector<StartRange> expected;
    } table[] = {
        {"exact, windows as long as the key", "xxabcxx", U"abc", 0, 3, {{2, 2, 2, 5}}},
        {"exact, longer windows start earlier", "xxabcxx", U"abc", 0, 5, {{0, 2, 0, 7}}},
        {"no piece in the text", "xxxxx", U"abc", 0, 3, {}},
        {"bytes and characters apart", "\xC3\xA9xabc", U"abc", 0, 4, {{1, 2, 2, 6}}},
        {"one edit, two pieces", "zzabzz", U"abcd", 1, 5, {{0, 2, 0, 6}}},
        {"ranges of two hits merge", "abxcd", U"abcd", 1, 5, {{0, 2, 0, 5}}},
        {"far hits stay apart", "ab" + std::string(20, 'x') + "ab", U"ab", 0, 2,
         {{0, 0, 0, 2}, {22, 22, 22, 24}}},
    };
    for (const auto& row : table) {
        const bool ascii = spotter::preprocessor::char_count(row.text) == row.text.size();
        check::that(same(window_starts(row.text, ascii, row.key, row.k, row.longest),
                         row.expected),
                    row.name);
        // The same ranges from occurrences that a caller found itself.
        const spotter::piece_filter::Pieces pieces = spotter::piece_filter::cut(row.key, row.k);
        check::that(same(starts_around(row.text, ascii, pieces, row.longest), row.expected),
                    row.name + std::string(", from found occurrences"));
    }
}

std::string encode(std::u32string_view chars) { return spotter::preprocessor::encode(chars); }

// The promise, checked on every stretch [a, b) of the text: when it is within
// k edits of the key, every window of at most `longest` characters that
// holds it, so every start from b - longest to a, lies in a range. And the
// ranges are ascending and apart, with the byte offsets they claim.
void check_promise(std::u32string_view text, std::u32string_view key, std::uint64_t k,
                   std::uint64_t longest, const std::string& name) {
    const std::string utf8 = encode(text);
    bool ascii = true;
    for (const char32_t c : text) ascii = ascii && c < 0x80;
    const std::vector<StartRange> ranges = window_starts(utf8, ascii, key, k, longest);
    // A pattern set's ranges: pieces cut where they are rare, found by the
    // caller, and kept only where the side bound allows.
    const auto rare = spotter::piece_filter::cut_rare(key, k, false);
    const std::vector<StartRange> set_ranges =
        starts_around(utf8, ascii, rare, longest, spotter::piece_filter::SideBound::of(key, rare));

    bool well_formed = true;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const StartRange& r = ranges[i];
        const std::uint64_t reach = std::min<std::uint64_t>(r.last + longest, text.size());
        well_formed = well_formed && r.first <= r.last && r.last < text.size() &&
                      (i == 0 || ranges[i - 1].last + 1 < r.first) &&
                      r.first_byte == encode(text.substr(0, r.first)).size() &&
                      r.stretch_end >= encode(text.substr(0, reach)).size() &&
                      r.stretch_end <= utf8.size();
    }
    check::that(well_formed, name + " well formed");

    const auto in = [](const std::vector<StartRange>& rs, std::uint64_t start) {
        for (const StartRange& r : rs) {
            if (r.first <= start && start <= r.last) return true;
        }
        return false;
    };
    const auto covered = [&](std::uint64_t start) {
        return in(ranges, start) && in(set_ranges, start);
    };
    bool kept = true;
    for (std::size_t a = 0; a < text.size(); ++a) {
        for (std::size_t b = a + 1; b <= text.size() && b - a <= longest; ++b) {
            const auto stretch = text.substr(a, b - a);
            if (rapidfuzz::levenshtein_distance(stretch.begin(), stretch.end(), key.begin(),
                                                key.end()) > k) {
                continue;
            }
            for (std::size_t start = b > longest ? b - longest : 0; start <= a; ++start) {
                kept = kept && covered(start);
            }
        }
    }
    check::that(kept, name + " keeps every window");
}

void random_texts() {
    // The last alphabet mixes rare and common bytes: pieces of a rare cut
    // differ in length.
    const std::u32string alphabets[] = {U"ab", U"abc ", U"aé中😀", U"eeeXqt "};
    std::mt19937 random(4242);
    for (int round = 0; round < 320; ++round) {
        const std::u32string_view alphabet = alphabets[round % 4];
        const auto word = [&](std::size_t length) { return random_word(random, alphabet, length); };
        const std::u32string key = word(1 + random() % 6);
        const std::uint64_t k = random() % key.size();  // k + 1 <= key.size()
        const std::uint64_t longest = key.size() + random() % 4;
        check_promise(word(random() % 25), key, k, longest,
                      "random round " + std::to_string(round));
    }
}

// The cuts by hand, and the promise of the cut set apart: a text within k
// "osa" or "damerau_levenshtein" edits of the key (swaps included) holds one
// of its pieces unchanged, and the filter on those pieces keeps its start.
void cuts() {
    using spotter::piece_filter::Pieces;
    const auto shape = [](const Pieces& p) {
        std::string s;
        for (std::size_t i = 0; i < p.keys.size(); ++i) {
            s += p.keys[i] + "@" + std::to_string(p.offsets[i]) + "/" +
                 std::to_string(p.lengths[i]) + " ";
        }
        return s;
    };
    check::that(shape(spotter::piece_filter::cut(U"abcdefg", 2)) == "ab@0/2 cd@2/2 efg@4/3 ",
                "cut in three");
    check::that(shape(spotter::piece_filter::cut_apart(U"abcdefg", 2)) == "a@0/1 cd@2/2 fg@5/2 ",
                "cut in three, set apart");
    check::that(shape(spotter::piece_filter::cut_apart(U"abcde", 2)) == "a@0/1 c@2/1 e@4/1 ",
                "shortest key set apart");
    check::that(shape(spotter::piece_filter::cut_apart(U"ab", 0)) == "ab@0/2 ", "no edits");
    check::that(shape(spotter::piece_filter::cut_rare(U"Xeeeee", 1, false)) == "Xe@0/2 eeee@2/4 ",
                "a rare byte keeps a short piece");
    check::that(shape(spotter::piece_filter::cut_rare(U"abc", 2, false)) == "a@0/1 b@1/1 c@2/1 ",
                "as many pieces as characters");
    const std::u32string long_key = U"X" + std::u32string(64, U'e');
    check::that(shape(spotter::piece_filter::cut_rare(long_key, 3, false)) ==
                    shape(spotter::piece_filter::cut(long_key, 3)),
                "a long key cut evenly");

    // The side bound, for keys cut evenly: a stretch within k edits that
    // keeps piece i unchanged holds |key| - |piece i| - k more of the key's
    // characters in order, those before the piece before it and those after
    // it after, and the key's part before the piece is within some edits of
    // the end of the text before, its part after within the rest of k of
    // the start of the text after.
    const struct {
        std::u32string key;
        std::uint64_t k;
        std::size_t piece;
        std::string before;
        std::string after;
        bool may_hold;
    } bounds[] = {
        {U"abcdef", 1, 1, "xabc", "", true},    // "abc" "def": 2 needed
        {U"abcdef", 1, 1, "xxbx", "", false},
        {U"abcdef", 1, 0, "", "dxf", true},
        {U"abcdef", 1, 0, "", "xxf", false},
        {U"abcdef", 1, 0, "abc", "fxx", false},  // the piece's own side counts for nothing
        {U"abcdef", 1, 1, "def", "", false},     // nor do characters after it, before it
        {U"abcdef", 1, 1, "cxba", "", false},    // in order: "a" then "c", not "cba"
        {U"abcdef", 1, 0, "", "fed", false},
        {U"abcdef", 1, 0, "", "fdxe", false},    // "de" in order, but no start within one edit
        {U"abcdef", 1, 1, "acb", "", false},     // "ab" in order, but no end within one edit
        {U"abcdef", 1, 0, "", "dexf", true},     // "de": one edit from "def"
        {U"abcdef", 1, 1, "ab\xC3\xA9", "", true},  // a character beyond ASCII: one edit
        {U"aabbcc", 2, 1, "axx", "c", false},    // "a" and "c" in order, but three edits
        {U"aabbcc", 2, 1, "a", "c", true},       // "aa" "bb" "cc": the two sides add up
        {U"aabbcc", 2, 1, "aaa", "", true},      // as often as the key has them
        {U"aabbcc", 2, 1, "a", "", false},
        {U"ab", 1, 0, "", "", true},             // nothing needed
        {U"aCbd", 1, 1, "\xC3\xA9" "a", "", true},
        {U"aCbd", 1, 1, "\xC3\xA9", "", false},  // bytes beyond ASCII match no key character
    };
    for (const auto& row : bounds) {
        const auto bound =
            spotter::piece_filter::SideBound::of(row.key, spotter::piece_filter::cut(row.key, row.k));
        check::that(bound && bound->may_hold(row.piece, row.before, row.after) == row.may_hold,
                    "side bound: " + encode(row.key) + " piece " + std::to_string(row.piece) +
                        " in '" + row.before + "' '" + row.after + "'");
    }
    check::that(!spotter::piece_filter::SideBound::of(U"aé", spotter::piece_filter::cut(U"aé", 1)),
                "no bound for a key beyond ASCII");

    // A rare byte draws the cut towards it: the common letters go in one long piece.
    check::that(shape(spotter::piece_filter::cut_rare(U"eeeeXe", 1, false)) == "eeee@0/4 Xe@4/2 ",
                "rare cut");
    check::that(shape(spotter::piece_filter::cut_rare(U"eeeeXe", 1, true)) == "eee@0/3 Xe@4/2 ",
                "rare cut, set apart");

    std::mt19937 random(77);
    const std::u32string alphabets[] = {U"ab", U"abc", U"aé中😀"};
    for (int round = 0; round < 3000; ++round) {
        const std::u32string_view alphabet = alphabets[round % 3];
        const std::u32string key = random_word(random, alphabet, 1 + random() % 9);
        const std::uint64_t k = random() % ((key.size() - 1) / 2 + 1);  // 2k + 1 <= key.size()
        // Texts near the key: a few random edits, swaps among them.
        std::u32string text = key;
        for (std::uint64_t e = random() % (k + 2); e > 0; --e) {
            const std::size_t at = text.empty() ? 0 : random() % text.size();
            const std::size_t apart = 1 + random() % 3;  // swaps across others too
            switch (random() % 4) {
                case 0: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                case 1: if (!text.empty()) text.erase(at, 1); break;
                case 2: if (!text.empty()) text[at] = alphabet[random() % alphabet.size()]; break;
                default: if (at + apart < text.size()) std::swap(text[at], text[at + apart]); break;
            }
        }
        const std::string utf8 = encode(text);
        const auto holds = [&](const Pieces& pieces) {
            bool found = false;
            for (const std::string& piece : pieces.keys) found |= utf8.find(piece) != std::string::npos;
            return found;
        };
        if (rapidfuzz::levenshtein_distance(text, key) <= k) {
            check::that(holds(spotter::piece_filter::cut_rare(key, k, false)),
                        "rare cut round " + std::to_string(round));
        }
        if (rapidfuzz::experimental::damerau_levenshtein_distance(text, key) > k) continue;  // osa is never lower
        check::that(holds(spotter::piece_filter::cut_apart(key, k)),
                    "swap round " + std::to_string(round));
        check::that(holds(spotter::piece_filter::cut_rare(key, k, true)),
                    "rare swap round " + std::to_string(round));
        // The filter on pieces set apart keeps the text's start among others.
        const Pieces pieces = spotter::piece_filter::cut_rare(key, k, true);
        const std::u32string before = random_word(random, alphabet, random() % 5);
        const std::u32string around = before + text + random_word(random, alphabet, random() % 5);
        bool ascii = true;
        for (const char32_t c : around) ascii = ascii && c < 0x80;
        bool kept = false;
        spotter::piece_filter::window_starts(
            encode(around), ascii, pieces, key.size(), text.size() + random() % 3,
            spotter::piece_filter::WalkCost::per_start, [&](const StartRange& r) { kept |= r.first <= before.size() && before.size() <= r.last; });
        check::that(kept, "swap round " + std::to_string(round) + ", window kept");
    }
}

// Over many blocks of text the ranges keep their promise; where they come to
// cover most starts, the last one runs to the text's end, so that a text of
// repeats costs no memory per occurrence.
// The common subsequence bound against RapidFuzz, on keys up to a word of
// 64 characters (some beyond ASCII, which no ASCII byte matches).
void common_bounds() {
    using spotter::piece_filter::CommonBound;
    std::mt19937 random(91);
    for (int round = 0; round < 3000; ++round) {
        const std::u32string key =
            random_word(random, round % 4 == 0 ? U"abé" : U"abc", 1 + random() % 64);
        const std::u32string stretch = random_word(random, U"abcd", random() % 90);
        const std::uint64_t common = rapidfuzz::lcs_seq_similarity(key, stretch);
        for (const std::uint64_t needed : {common, common + 1}) {
            const auto bound = CommonBound::of(key, needed);
            check::that(needed == 0 ? !bound : bound && bound->may_hold(encode(stretch)) ==
                                                            (needed == common),
                        "common bound: " + encode(key) + " in '" + encode(stretch) + "'");
        }
    }
    check::that(!CommonBound::of(std::u32string(65, U'a'), 1), "no bound past one word");

    // Places kept four at a time, or one at a time at the text's ends, as
    // may_hold() keeps each.
    for (int round = 0; round < 300; ++round) {
        const std::u32string key = random_word(random, U"abc", 1 + random() % 20);
        const std::string text = encode(random_word(random, U"abcd", random() % 80));
        const auto bound = CommonBound::of(key, 1 + random() % key.size());
        const std::uint64_t before = random() % 6;
        const std::uint64_t after = key.size() + random() % 6;
        std::vector<std::int64_t> places, expected;
        for (int n = random() % 30; n > 0; --n) {
            const std::int64_t place = static_cast<std::int64_t>(random() % (text.size() + 10)) - 5;
            places.push_back(place);
            const std::int64_t from = std::max<std::int64_t>(place - static_cast<std::int64_t>(before), 0);
            const std::int64_t to =
                std::min<std::int64_t>(place + static_cast<std::int64_t>(after),
                                       static_cast<std::int64_t>(text.size()));
            const std::string_view stretch =
                from < to ? std::string_view(text).substr(static_cast<std::size_t>(from),
                                                          static_cast<std::size_t>(to - from))
                          : std::string_view();
            if (bound->may_hold(stretch)) expected.push_back(place);
        }
        bound->keep_holding(text, before, after, places);
        check::that(places == expected, "places kept: " + encode(key) + " in '" + text + "'");
    }
}

// The bounds a pattern set narrows "lcs_seq", "indel" and "hamming" windows
// by, against every stretch of random texts that the metric accepts: it holds
// a piece of pieces_for() with the key placed within piece_shift() of it, and
// shares at least common_needed() characters with the key in order.
void metric_bounds() {
    namespace token = spotter::fuzzy_token_extract;
    std::mt19937 random(23);
    const struct {
        double threshold;
        std::uint8_t kind;
    } thresholds[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0.1, 1}, {0.15, 1}, {0.2, 1}, {0.25, 1},
                      {0.34, 1}};
    for (int round = 0; round < 1500; ++round) {
        const char* metric = std::array{"lcs_seq", "indel", "hamming"}[round % 3];
        const auto [threshold, kind] = thresholds[random() % std::size(thresholds)];
        const std::u32string key = random_word(random, U"abc", 1 + random() % 14);
        const auto pieces = token::pieces_for(key, metric, threshold, kind);
        if (!pieces) continue;
        const auto shift = token::piece_shift(key, metric, threshold, kind);
        const auto needed = token::common_needed(key, metric, threshold, kind);
        check::that(shift.has_value(), "a shift for every cut");
        // Texts made of edited copies of the key, so that many stretches pass.
        std::u32string text;
        for (int copy = 0; copy < 4; ++copy) {
            std::u32string edited = key;
            for (int e = random() % 5; e > 0; --e) {
                const std::size_t at = random() % (edited.size() + 1);
                const char32_t c = U"abc"[random() % 3];
                switch (random() % 3) {
                    case 0: edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(at), c); break;
                    case 1: if (at < edited.size()) edited.erase(at, 1); break;
                    default: if (at < edited.size()) edited[at] = c;
                }
            }
            text += edited + random_word(random, U"abc", random() % 3);
        }
        const spotter::comparator::fuzzy::PreparedSearch compare(key, metric, kind, threshold);
        for (std::size_t from = 0; from < text.size(); ++from) {
            for (std::size_t to = from + 1; to <= text.size(); ++to) {
                const std::u32string_view stretch = std::u32string_view(text).substr(from, to - from);
                if (!compare(stretch).accepted) continue;
                const std::string label = std::string(metric) + " " + std::to_string(threshold) +
                                          ": " + encode(key) + " ~ " + encode(stretch);
                if (needed) {
                    check::that(rapidfuzz::lcs_seq_similarity(key, stretch) >= *needed,
                                "common needed, " + label);
                }
                bool placed = false;
                for (std::size_t i = 0; i < pieces->keys.size() && !placed; ++i) {
                    const std::u32string piece = key.substr(pieces->offsets[i], pieces->lengths[i]);
                    for (std::size_t at = stretch.find(piece); at != std::u32string_view::npos && !placed;
                         at = stretch.find(piece, at + 1)) {
                        // The key placed with the piece in its place.
                        const auto start = static_cast<std::int64_t>(at) -
                                           static_cast<std::int64_t>(pieces->offsets[i]);
                        const auto end = start + static_cast<std::int64_t>(key.size());
                        const auto length = static_cast<std::int64_t>(stretch.size());
                        placed = static_cast<std::uint64_t>(std::abs(start) + std::abs(end - length)) <=
                                 *shift;
                    }
                }
                check::that(placed, "a piece in its place, " + label);
            }
        }
    }
}

void long_texts() {
    // Runs of 40 b's in random a's and b's, some across block ends (blocks of
    // 156 bytes for four pieces in a text of 40000); a piece of 25 b's starts
    // at each of the first 16 characters of a run, and each such place is a
    // window start.
    std::mt19937 random(77);
    std::u32string mixed;
    for (int i = 0; i < 40000; ++i) mixed += U"ab"[random() % 2];
    std::vector<std::size_t> runs = {32760};
    for (std::size_t run = 0; run + 40 < mixed.size(); run += 997) runs.push_back(run);
    for (const std::size_t run : runs) mixed.replace(run, 40, 40, U'b');
    const std::string utf8 = encode(mixed);
    const auto ranges = window_starts(utf8, true, std::u32string(100, U'b'), 3, 104);
    bool kept = ranges.size() > 1;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto& r = ranges[i];
        kept = kept && r.first <= r.last && (i == 0 || ranges[i - 1].last + 1 < r.first);
    }
    for (const std::size_t run : runs) {
        for (std::size_t start = run; start < run + 16; ++start) {
            bool found = false;
            for (const auto& r : ranges) found = found || (r.first <= start && start <= r.last);
            kept = kept && found;
        }
    }
    check::that(kept, "blocks: ranges ascending and apart, every run of b's kept");

    const std::string repeats(20000, 'a');
    const auto all = window_starts(repeats, true, std::u32string(100, U'a'), 99, 110);
    check::that(all.size() == 1 && all[0].first == 0 && all[0].last == repeats.size() - 1 &&
                    all[0].first_byte == 0 && all[0].stretch_end == repeats.size(),
                "repeats: one range over the whole text");

    const std::string tail = repeats + std::string(20000, 'c');
    const auto given_up = window_starts(tail, true, std::u32string(100, U'a'), 99, 110);
    check::that(given_up.size() == 1 && given_up[0].last == tail.size() - 1 &&
                    given_up[0].stretch_end == tail.size(),
                "a filter that keeps most starts gives way to every start");

    // A piece every 60 bytes keeps a few starts around each (under a fifth
    // of them), but the windows from those starts read most of the text, a
    // short stretch per range: the filter gives way there for a walk that
    // costs per byte, and keeps every range for one that costs per start.
    std::string sparse;
    while (sparse.size() < 40000) sparse += "the quick " + std::string(50, 'z');
    const std::u32string key = U"the quick brown fox jumps over lazy dogs";
    const auto short_ranges = window_starts(sparse, true, key, 3, 43);
    check::that(short_ranges.size() < 40 && short_ranges.back().last == sparse.size() - 1 &&
                    short_ranges.back().stretch_end == sparse.size(),
                "a filter whose ranges read most of the text gives way to every start");
    std::size_t per_start = 0;
    spotter::piece_filter::window_starts(sparse, true, spotter::piece_filter::cut(key, 3),
                                         key.size(), 43,
                                         spotter::piece_filter::WalkCost::per_start,
                                         [&](const StartRange&) { ++per_start; });
    check::that(per_start == sparse.size() / 60, "per start, a range around every piece");
}

}  // namespace

int main() {
    chosen_ranges();
    cuts();
    random_texts();
    common_bounds();
    metric_bounds();
    long_texts();
    return check::report();
}
