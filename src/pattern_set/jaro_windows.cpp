#include "pattern_set/jaro_windows.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <tuple>
#include <functional>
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
// kept for the lengths met up to `lengths` and `key_lengths`.
class FewestMatches {
public:
    FewestMatches(bool winkler, double threshold, std::size_t lengths, std::size_t key_lengths)
        : winkler_(winkler),
          threshold_(threshold),
          lengths_(std::min(lengths, limit)),
          key_lengths_(std::min(key_lengths, limit)) {}

    std::size_t operator()(std::size_t length, std::size_t key_length, std::size_t prefix) {
        const auto compute = [&] {
            return comparator::fuzzy::jaro_fewest_matches(length, key_length, winkler_, prefix,
                                                          threshold_);
        };
        if (length >= lengths_ || key_length >= key_lengths_) return compute();
        if (table_.empty()) table_.assign(lengths_ * key_lengths_ * 5, unknown);
        std::uint16_t& kept = table_[(length * key_lengths_ + key_length) * 5 + prefix];
        if (kept == unknown) kept = static_cast<std::uint16_t>(compute());
        return kept;
    }

private:
    static constexpr std::size_t limit = 512;  // below UINT16_MAX: the most matches kept
    static constexpr std::uint16_t unknown = UINT16_MAX;
    bool winkler_;
    double threshold_;
    std::size_t lengths_, key_lengths_;
    std::vector<std::uint16_t> table_;
};

std::size_t common_prefix(const std::array<char32_t, 4>& head, std::size_t length,
                          std::u32string_view key) {
    const std::size_t most = std::min<std::size_t>({length, key.size(), 4});
    std::size_t p = 0;
    while (p < most && head[p] == key[p]) ++p;
    return p;
}

// The windows of one count, bit j of plane j of each, that exceed `limit`:
// compared from the highest bit down.
std::uint64_t above(const std::uint64_t* planes, std::size_t bits, std::size_t limit) {
    std::uint64_t greater = 0;
    std::uint64_t equal = ~std::uint64_t{0};
    for (std::size_t j = bits; j-- > 0;) {
        if ((limit >> j & 1) == 0) {
            greater |= equal & planes[j];
            equal &= ~planes[j];
        } else {
            equal &= planes[j];
        }
    }
    // A limit beyond the planes' reach is above every count.
    return limit >> bits != 0 ? 0 : greater;
}

// Numbers for distinct strings, in order of first sight, by open addressing:
// a slot is 8 bytes, the number plus one in its low 40 bits and the top 24
// bits of the string's hash above them, where a hash map's node costs about
// 50. The strings are read back through the caller's callbacks: `hash_of`
// (the hash of number n's string, when the table grows) and `same` (whether
// number n's string is the one looked up).
class DistinctNumbers {
public:
    std::size_t size() const { return count_; }

    // The number of the string with hash `hash`, and whether it was new.
    template <typename Same, typename HashOf>
    std::pair<std::size_t, bool> number(std::size_t hash, const Same& same,
                                        const HashOf& hash_of) {
        if (2 * (count_ + 1) > slots_.size()) grow(hash_of);
        const std::uint64_t mask = slots_.size() - 1;
        const std::uint64_t tag = tag_of(hash);
        for (std::uint64_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) {
                slots_[i] = tag | (count_ + 1);
                return {count_++, true};
            }
            const std::size_t n = (slot & number_mask) - 1;
            if ((slot & ~number_mask) == tag && same(n)) return {n, false};
        }
    }

private:
    static constexpr std::uint64_t number_mask = (std::uint64_t{1} << 40) - 1;

    static std::uint64_t tag_of(std::size_t hash) {
        return static_cast<std::uint64_t>(hash) >> 40 << 40;
    }

    template <typename HashOf>
    void grow(const HashOf& hash_of) {
        std::vector<std::uint64_t> slots(std::max<std::size_t>(2 * slots_.size(), 64), 0);
        const std::uint64_t mask = slots.size() - 1;
        for (std::size_t n = 0; n < count_; ++n) {
            const std::size_t hash = hash_of(n);
            std::uint64_t i = hash & mask;
            while (slots[i] != 0) i = (i + 1) & mask;
            slots[i] = tag_of(hash) | (n + 1);
        }
        slots_ = std::move(slots);
    }

    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

// Bit planes enough for the counts and sums below (at most 2 * 192).
constexpr std::size_t planes = 9;

// The rows of lacking_at_most() for the class counts `counts`: 64 * k + c
// for bit c of level k.
std::vector<unsigned> rows_of(const ClassCounts& counts) {
    std::vector<unsigned> rows;
    for (unsigned level = 0; level < counts.levels.size(); ++level) {
        for (std::uint64_t k = counts.levels[level]; k != 0; k &= k - 1) {
            rows.push_back(64 * level + static_cast<unsigned>(std::countr_zero(k)));
        }
    }
    return rows;
}

// The rows of one window's ClassCounts: 64 * level + class.
constexpr std::size_t rows_per_word = 64 * 3;

// Appends to `passed` each window from `from` to `to` whose class counts
// leave at most `key_room` of the key's characters and at most
// `window_room` of its own without a match (see ClassCounts), the key's
// counts given by their rows (rows_of()), best the rarest first. Bit i of
// holds[rows_per_word * word + r] says whether window 64 * word + i has row
// r set, bit i of sizes[planes * word + j] is bit j of its number of rows
// set: 64 windows at a time, the rows that the key has and the window lacks
// are added up bit by bit. The window's rows that the key lacks number its
// size minus the rows they share, which are the key's rows minus those
// lacking.
void lacking_at_most(const std::vector<std::uint64_t>& holds,
                     const std::vector<std::uint64_t>& sizes, std::size_t from, std::size_t to,
                     const std::vector<unsigned>& key, std::size_t key_room,
                     std::size_t window_room, std::vector<std::uint32_t>& passed) {
    if (from >= to) return;
    const std::size_t count = key.size();
    // Counts past key_room need not be told apart: one bit says "beyond".
    const bool capped = key_room < count;
    const auto bits = static_cast<std::size_t>(std::bit_width(capped ? key_room : count));
    for (std::size_t word = from / 64; word <= (to - 1) / 64; ++word) {
        const std::uint64_t* row = holds.data() + rows_per_word * word;
        std::uint64_t live = ~std::uint64_t{0};  // the windows of the range in this word
        if (word == from / 64) live &= ~std::uint64_t{0} << (from % 64);
        if (word == (to - 1) / 64 && to % 64 != 0) live &= (std::uint64_t{1} << (to % 64)) - 1;
        std::array<std::uint64_t, planes> lacking{};
        std::uint64_t beyond = 0;
        for (const unsigned r : key) {
            std::uint64_t carry = ~row[r];
            for (std::size_t j = 0; j < bits; ++j) {
                const std::uint64_t next = lacking[j] & carry;
                lacking[j] ^= carry;
                carry = next;
            }
            beyond |= carry;
            // With the key's rarest rows first, most words fail early.
            if ((live & ~beyond) == 0) break;
        }
        std::uint64_t pass = live & ~beyond;
        if (pass == 0) continue;
        if (capped) pass &= ~above(lacking.data(), bits, key_room);
        // size + lacking <= window_room + count.
        std::array<std::uint64_t, planes> total{};
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < planes; ++j) {
            const std::uint64_t x = sizes[planes * word + j];
            const std::uint64_t y = lacking[j];
            total[j] = x ^ y ^ carry;
            carry = (x & y) | (carry & (x ^ y));
        }
        pass &= ~above(total.data(), planes, window_room + count);
        for (; pass != 0; pass &= pass - 1) {
            passed.push_back(static_cast<std::uint32_t>(64 * word + std::countr_zero(pass)));
        }
    }
}

}  // namespace

struct JaroWindows::Pattern {
    std::u32string key;
    std::uint64_t window;
    std::vector<unsigned> rows;  // rows_of() its class counts
};

struct JaroWindows::Text {
    // The distinct windows of one token count, ordered by the length of
    // their trimmed text, then by its first character: for each, the counts
    // of its classes (as lacking_at_most() reads them), its first (up to
    // four) characters, and its occurrences, by the index of their first
    // token.
    struct Distinct {
        std::vector<std::size_t> from_length;  // of length L: [from_length[L], from_length[L + 1])
        std::vector<std::uint64_t> holds, sizes;
        std::array<std::size_t, rows_per_word> row_windows = {};  // windows with each row set
        std::vector<std::array<char32_t, 4>> heads;
        std::vector<std::size_t> first;  // the first occurrence
        fuzzy_token_extract::NextEqual next;  // per window of the text
    };
    Distinct distinct;
    const fuzzy_token_extract::TokenList* tokens;
    FewestMatches fewest;
};

JaroWindows::JaroWindows(bool winkler, double threshold)
    : winkler_(winkler), threshold_(threshold) {}

JaroWindows::~JaroWindows() = default;
JaroWindows::JaroWindows(JaroWindows&&) noexcept = default;

std::size_t JaroWindows::add(std::u32string_view key, std::uint64_t window) {
    ClassCounts counts;
    for (const char32_t c : key) counts.add(c);
    patterns_.push_back({std::u32string(key), window, rows_of(counts)});
    return patterns_.size() - 1;
}

const std::u32string& JaroWindows::key(std::size_t number) const {
    return patterns_[number].key;
}

std::uint64_t JaroWindows::window(std::size_t number) const { return patterns_[number].window; }

std::vector<std::uint64_t> JaroWindows::windows() const {
    std::vector<std::uint64_t> windows;
    for (const Pattern& p : patterns_) windows.push_back(p.window);
    std::sort(windows.begin(), windows.end());
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    return windows;
}

std::shared_ptr<JaroWindows::Text> JaroWindows::read(
    std::string_view text, bool ascii,
    const fuzzy_token_extract::TokenList& tokens, std::uint64_t window) const {
    std::size_t longest_key = 0;
    for (const Pattern& p : patterns_) longest_key = std::max(longest_key, p.key.size());
    auto read = std::make_shared<Text>(
        Text{{}, &tokens, FewestMatches(winkler_, threshold_, 0, 0)});
    std::u32string chars;
    Text::Distinct& d = read->distinct;
    if (window <= tokens.size()) {
        const std::size_t count = tokens.size() - window + 1;
        // Each distinct window, in order of first occurrence.
        // Its class counts are read again when the window's bits are set,
        // rather than kept for every window meanwhile.
        struct Seen {
            std::size_t length;
            std::array<char32_t, 4> head;
            std::size_t first;
            std::size_t last;
        };
        // Room for every window at once, so that the list is never copied
        // as it grows: the pages that no distinct window fills are never
        // written, and take no memory.
        std::vector<Seen> seen;
        seen.reserve(count);
        const auto bytes_from = [&](std::size_t i) {
            const std::size_t from = tokens[i].start_byte;
            return text.substr(from, tokens[i + window - 1].end_byte - from);
        };
        // Calls `visit` with each character of window `i`'s trimmed text.
        const auto each_char = [&](std::size_t i, const auto& visit) {
            const std::string_view trimmed = preprocessor::trim_whitespace(bytes_from(i));
            if (ascii) {
                for (const char c : trimmed) visit(static_cast<unsigned char>(c));
            } else {
                preprocessor::decode_into(trimmed, chars);
                for (const char32_t c : chars) visit(c);
            }
        };
        const std::hash<std::string_view> hash;
        d.next = fuzzy_token_extract::NextEqual(count);
        {
            DistinctNumbers number;  // freed before the bits are set
            for (std::size_t i = 0; i < count; ++i) {
                const std::string_view bytes = bytes_from(i);
                const auto [at, added] = number.number(
                    hash(bytes), [&](std::size_t n) { return bytes_from(seen[n].first) == bytes; },
                    [&](std::size_t n) { return hash(bytes_from(seen[n].first)); });
                if (!added) {
                    Seen& s = seen[at];
                    d.next.set(s.last, i);
                    s.last = i;
                    continue;
                }
                interrupt::poll(bytes.size() + 1);
                Seen s{0, {}, i, i};
                each_char(i, [&](char32_t c) {
                    if (s.length < 4) s.head[s.length] = c;
                    ++s.length;
                });
                seen.push_back(s);
            }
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
        const std::size_t words = seen.size() / 64 + 1;
        d.holds.assign(rows_per_word * words, 0);
        d.sizes.assign(planes * words, 0);
        d.heads.reserve(seen.size());
        d.first.reserve(seen.size());
        for (std::size_t at = 0; at < order.size(); ++at) {
            const Seen& s = seen[order[at]];
            const std::uint64_t bit = std::uint64_t{1} << (at % 64);
            ClassCounts counts;
            each_char(s.first, [&](char32_t c) { counts.add(c); });
            std::size_t size = 0;
            for (std::size_t level = 0; level < counts.levels.size(); ++level) {
                for (std::uint64_t c = counts.levels[level]; c != 0; c &= c - 1) {
                    const std::size_t r = 64 * level + static_cast<std::size_t>(std::countr_zero(c));
                    d.holds[rows_per_word * (at / 64) + r] |= bit;
                    ++d.row_windows[r];
                    ++size;
                }
            }
            for (std::size_t j = 0; j < planes; ++j) {
                if ((size >> j & 1) != 0) d.sizes[planes * (at / 64) + j] |= bit;
            }
            d.heads.push_back(s.head);
            d.first.push_back(s.first);
        }
    }
    read->fewest = FewestMatches(winkler_, threshold_, d.from_length.size(), longest_key + 1);
    return read;
}

void JaroWindows::candidates(std::size_t number, Text& text,
                             std::vector<fuzzy_token_extract::Token>& windows) const {
    windows.clear();
    const Pattern& p = patterns_[number];
    const Text::Distinct& d = text.distinct;
    if (d.from_length.empty()) return;  // fewer tokens than the window
    const std::size_t b = p.key.size();
    std::vector<std::size_t> firsts;  // the first tokens of the windows kept
    const auto keep = [&](std::size_t at) {
        for (std::size_t i = d.first[at]; i != SIZE_MAX; i = d.next[i]) firsts.push_back(i);
    };
    std::vector<unsigned> rows = p.rows;
    std::sort(rows.begin(), rows.end(), [&](unsigned x, unsigned y) {
        return d.row_windows[x] < d.row_windows[y];
    });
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
            lacking_at_most(d.holds, d.sizes, from, same_from, rows, b - strict, a - strict,
                            passed);
            lacking_at_most(d.holds, d.sizes, same_to, to, rows, b - strict, a - strict,
                            passed);
        }
        // Those that share the key's first character, by the prefix they share.
        for (std::size_t prefix = 1; prefix <= most_prefix; ++prefix) {
            const std::size_t needed = text.fewest(a, b, prefix);
            if (needed > shorter) continue;
            const std::size_t before = passed.size();
            lacking_at_most(d.holds, d.sizes, same_from, same_to, rows, b - needed,
                            a - needed, passed);
            passed.erase(std::remove_if(passed.begin() + static_cast<std::ptrdiff_t>(before),
                                        passed.end(),
                                        [&](std::uint32_t at) {
                                            return common_prefix(d.heads[at], a, p.key) != prefix;
                                        }),
                         passed.end());
        }
        for (const std::uint32_t at : passed) keep(at);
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
