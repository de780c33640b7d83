#include "pattern_set/jaro_windows.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "comparator/fuzzy/jaro_bound.hpp"
#include "interrupt/interrupt.hpp"
#include "preprocessor/chars.hpp"

namespace spotter::pattern_set {

namespace {

// The classes of characters of a text, a character's class being the low
// six bits of its code point, and how often each occurs, up to three: bit c
// of levels[k] is set where more than k characters are of class c. Two
// texts have at most min(n, n') common characters of a class where they
// have n and n' of it, so a text has at least
//   sum over k of popcount(levels[k] & ~other.levels[k])
// characters that match none of the other's.
struct ClassCounts {
    std::array<std::uint64_t, 3> levels = {};

    void add(char32_t c) {
        const std::uint64_t bit = std::uint64_t{1} << (c & 63);
        for (std::uint64_t& level : levels) {
            if ((level & bit) == 0) {
                level |= bit;
                return;
            }
        }
    }
};

// The common characters (matches) that a window of `length` characters
// needs with a key of `key_length` characters to pass, with a common
// prefix of `prefix` characters: comparator::fuzzy::jaro_fewest_matches(),
// kept for the lengths met.
class FewestMatches {
public:
    FewestMatches(bool winkler, double threshold) : winkler_(winkler), threshold_(threshold) {}

    std::size_t operator()(std::size_t length, std::size_t key_length, std::size_t prefix) {
        const auto compute = [&] {
            return comparator::fuzzy::jaro_fewest_matches(length, key_length, winkler_, prefix,
                                                          threshold_);
        };
        if (length >= side || key_length >= side) return compute();
        if (table_.empty()) table_.assign(side * side * 5, unknown);
        std::uint16_t& kept = table_[(length * side + key_length) * 5 + prefix];
        if (kept == unknown) kept = static_cast<std::uint16_t>(compute());
        return kept;
    }

private:
    static constexpr std::size_t side = 256;
    static constexpr std::uint16_t unknown = UINT16_MAX;
    bool winkler_;
    double threshold_;
    std::vector<std::uint16_t> table_;
};

std::size_t common_prefix(const std::array<char32_t, 4>& head, std::size_t length,
                          std::u32string_view key) {
    const std::size_t most = std::min<std::size_t>({length, key.size(), 4});
    std::size_t p = 0;
    while (p < most && head[p] == key[p]) ++p;
    return p;
}

// Whether a window of class counts `w` may have at most `window_room`
// characters without a match in the key while the key, of class counts `k`,
// has at most `key_room` without one in the window.
template <typename Popcount>
[[gnu::always_inline]] inline bool counts_pass(Popcount popcount, const ClassCounts& w,
                                               const ClassCounts& k, std::size_t key_room,
                                               std::size_t window_room) {
    // The first level alone rules out most windows.
    std::size_t key_only = popcount(k.levels[0] & ~w.levels[0]);
    std::size_t window_only = popcount(w.levels[0] & ~k.levels[0]);
    if (key_only > key_room || window_only > window_room) return false;
    for (std::size_t level = 1; level < k.levels.size(); ++level) {
        key_only += popcount(k.levels[level] & ~w.levels[level]);
        window_only += popcount(w.levels[level] & ~k.levels[level]);
    }
    return key_only <= key_room && window_only <= window_room;
}

std::size_t portable_popcount(std::uint64_t x) { return static_cast<std::size_t>(std::popcount(x)); }

// Appends to `passed` each window from `from` to `to` of `counts` that
// counts_pass().
template <typename Popcount>
[[gnu::always_inline]] inline void pass_counts_with(Popcount popcount, const ClassCounts* counts,
                                                    std::size_t from, std::size_t to,
                                                    const ClassCounts& key, std::size_t key_room,
                                                    std::size_t window_room,
                                                    std::vector<std::uint32_t>& passed) {
    for (std::size_t at = from; at < to; ++at) {
        if (counts_pass(popcount, counts[at], key, key_room, window_room)) {
            passed.push_back(static_cast<std::uint32_t>(at));
        }
    }
}

__attribute__((target("popcnt"))) void pass_counts_popcnt(
    const ClassCounts* counts, std::size_t from, std::size_t to, const ClassCounts& key,
    std::size_t key_room, std::size_t window_room, std::vector<std::uint32_t>& passed) {
    pass_counts_with(
        [](std::uint64_t x) [[gnu::always_inline]] {
            return static_cast<std::size_t>(__builtin_popcountll(x));
        },
        counts, from, to, key, key_room, window_room, passed);
}

void pass_counts(const ClassCounts* counts, std::size_t from, std::size_t to,
                 const ClassCounts& key, std::size_t key_room, std::size_t window_room,
                 std::vector<std::uint32_t>& passed) {
    if (from >= to) return;
    if (__builtin_cpu_supports("popcnt")) {
        pass_counts_popcnt(counts, from, to, key, key_room, window_room, passed);
        return;
    }
    pass_counts_with(portable_popcount, counts, from, to, key, key_room, window_room, passed);
}

}  // namespace

struct JaroWindows::Pattern {
    std::u32string key;
    std::uint64_t window;
    ClassCounts counts;
};

struct JaroWindows::Text {
    // The distinct windows of one token count, ordered by the length of
    // their trimmed text, then by its first character: for each, the counts
    // of its classes, its first (up to four) characters, and its
    // occurrences, by the index of their first token.
    struct Distinct {
        std::vector<std::size_t> from_length;  // of length L: [from_length[L], from_length[L + 1])
        std::vector<ClassCounts> counts;
        std::vector<std::array<char32_t, 4>> heads;
        std::vector<std::size_t> first;  // the first occurrence
        std::vector<std::size_t> next;   // per window of the text: the next equal one, or SIZE_MAX
    };
    std::map<std::uint64_t, Distinct> by_window;
    const std::vector<fuzzy_token_extract::Token>* tokens;
    FewestMatches fewest;
};

JaroWindows::JaroWindows(bool winkler, double threshold)
    : winkler_(winkler), threshold_(threshold) {}

JaroWindows::~JaroWindows() = default;
JaroWindows::JaroWindows(JaroWindows&&) noexcept = default;

std::size_t JaroWindows::add(std::u32string_view key, std::uint64_t window) {
    Pattern p{std::u32string(key), window, {}};
    for (const char32_t c : key) p.counts.add(c);
    patterns_.push_back(std::move(p));
    return patterns_.size() - 1;
}

const std::u32string& JaroWindows::key(std::size_t number) const {
    return patterns_[number].key;
}

std::shared_ptr<JaroWindows::Text> JaroWindows::read(
    std::string_view text, bool ascii,
    const std::vector<fuzzy_token_extract::Token>& tokens) const {
    auto read = std::make_shared<Text>(Text{{}, &tokens, FewestMatches(winkler_, threshold_)});
    std::vector<std::uint64_t> windows;
    for (const Pattern& p : patterns_) windows.push_back(p.window);
    std::sort(windows.begin(), windows.end());
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    std::u32string chars;
    for (const std::uint64_t window : windows) {
        Text::Distinct& d = read->by_window[window];
        if (window > tokens.size()) continue;
        const std::size_t count = tokens.size() - window + 1;
        // Each distinct window, in order of first occurrence.
        struct Seen {
            std::size_t length;
            ClassCounts counts;
            std::array<char32_t, 4> head;
            std::size_t first;
            std::size_t last;
        };
        std::vector<Seen> seen;
        std::unordered_map<std::string_view, std::size_t> number;
        number.reserve(count / 2);
        d.next.assign(count, SIZE_MAX);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t from = tokens[i].start_byte;
            const std::string_view bytes = text.substr(from, tokens[i + window - 1].end_byte - from);
            const auto [at, added] = number.try_emplace(bytes, seen.size());
            if (!added) {
                Seen& s = seen[at->second];
                d.next[s.last] = i;
                s.last = i;
                continue;
            }
            interrupt::poll(bytes.size() + 1);
            const std::string_view trimmed = preprocessor::trim_whitespace(bytes);
            Seen s{0, {}, {}, i, i};
            const auto take = [&](char32_t c) {
                if (s.length < 4) s.head[s.length] = c;
                s.counts.add(c);
                ++s.length;
            };
            if (ascii) {
                for (const char c : trimmed) take(static_cast<unsigned char>(c));
            } else {
                preprocessor::decode_into(trimmed, chars);
                for (const char32_t c : chars) take(c);
            }
            seen.push_back(s);
        }
        std::vector<std::size_t> order(seen.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            const Seen& u = seen[x];
            const Seen& v = seen[y];
            return std::tie(u.length, u.head[0], u.first) < std::tie(v.length, v.head[0], v.first);
        });
        const std::size_t longest = seen.empty() ? 0 : seen[order.back()].length;
        d.from_length.assign(longest + 2, 0);
        for (const Seen& s : seen) ++d.from_length[s.length + 1];
        for (std::size_t l = 0; l <= longest; ++l) d.from_length[l + 1] += d.from_length[l];
        d.counts.reserve(seen.size());
        d.heads.reserve(seen.size());
        d.first.reserve(seen.size());
        for (const std::size_t k : order) {
            d.counts.push_back(seen[k].counts);
            d.heads.push_back(seen[k].head);
            d.first.push_back(seen[k].first);
        }
    }
    return read;
}

void JaroWindows::candidates(std::size_t number, Text& text,
                             std::vector<fuzzy_token_extract::Token>& windows) const {
    windows.clear();
    const Pattern& p = patterns_[number];
    const Text::Distinct& d = text.by_window.at(p.window);
    if (d.from_length.empty()) return;  // fewer tokens than the window
    const std::size_t b = p.key.size();
    std::vector<std::size_t> firsts;  // the first tokens of the windows kept
    const auto keep = [&](std::size_t at) {
        for (std::size_t i = d.first[at]; i != SIZE_MAX; i = d.next[i]) firsts.push_back(i);
    };
    std::vector<std::uint32_t> passed;
    // A window trimmed to nothing is scored as the single extraction scores it.
    for (std::size_t at = d.from_length[0]; at < d.from_length[1]; ++at) keep(at);
    for (std::size_t a = 1; a + 1 < d.from_length.size(); ++a) {
        const std::size_t from = d.from_length[a];
        const std::size_t to = d.from_length[a + 1];
        if (from == to) continue;
        const std::size_t shorter = std::min(a, b);
        // Jaro-Winkler's prefix counts only for the windows that start with
        // the key's first character: those need the fewest matches that the
        // longest prefix allows, the others as many as Jaro needs.
        const std::size_t most_prefix = winkler_ ? std::min<std::size_t>(shorter, 4) : 0;
        const std::size_t loose = text.fewest(a, b, most_prefix);
        if (loose > shorter) continue;
        const std::size_t strict = text.fewest(a, b, 0);
        std::size_t same_from = from;
        std::size_t same_to = from;
        if (winkler_) {
            // The first window from `lo` on whose first character is at least `c`.
            const auto first_from = [&](std::size_t lo, char32_t c) {
                std::size_t hi = to;
                while (lo < hi) {
                    const std::size_t middle = lo + (hi - lo) / 2;
                    if (d.heads[middle][0] < c) {
                        lo = middle + 1;
                    } else {
                        hi = middle;
                    }
                }
                return lo;
            };
            same_from = first_from(from, p.key[0]);
            same_to = first_from(same_from, p.key[0] + 1);
        }
        interrupt::poll(to - from);
        passed.clear();
        if (strict <= shorter) {
            pass_counts(d.counts.data(), from, same_from, p.counts, b - strict, a - strict, passed);
            pass_counts(d.counts.data(), same_to, to, p.counts, b - strict, a - strict, passed);
        }
        for (const std::uint32_t at : passed) keep(at);
        passed.clear();
        pass_counts(d.counts.data(), same_from, same_to, p.counts, b - loose, a - loose, passed);
        for (const std::uint32_t at : passed) {
            const std::size_t needed = text.fewest(a, b, common_prefix(d.heads[at], a, p.key));
            if (needed > shorter) continue;
            if (needed == loose ||
                counts_pass(portable_popcount, d.counts[at], p.counts, b - needed, a - needed)) {
                keep(at);
            }
        }
    }
    std::sort(firsts.begin(), firsts.end());
    const auto& tokens = *text.tokens;
    windows.reserve(firsts.size());
    for (const std::size_t f : firsts) {
        const auto& first = tokens[f];
        const auto& last = tokens[f + p.window - 1];
        windows.push_back({first.start, last.end, first.start_byte, last.end_byte});
    }
}

}  // namespace spotter::pattern_set
