#include "pattern_set/pattern_set.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <type_traits>
#include <variant>

#include "bits/bits.hpp"
#include "byte_search/byte_search.hpp"
#include "conflict_solver/solver.hpp"
#include "exact_raw_extract/exact_raw_extract.hpp"
#include "exact_token_extract/exact_token_extract.hpp"
#include "fuzzy_raw_extract/fuzzy_raw_extract.hpp"
#include "fuzzy_token_extract/fuzzy_token_extract.hpp"
#include "iterator/tokens/tokens.hpp"
#include "multi_search/multi_search.hpp"
#include "pages/pages.hpp"
#include "pattern_set/jaro_windows.hpp"
#include "piece_filter/piece_filter.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::pattern_set {

// A fuzzy pattern whose windows are narrowed by its pieces: a window that
// passes holds one of them unchanged. The pieces, and the key of each in
// the set's key search (for a fuzzy_token pattern of one token, in the
// search of the text's distinct tokens). A fuzzy_token pattern of one token
// may have none: each distinct token of the text is then scored.
struct PiecePlan {
    std::u32string pattern{};  // prepared, decoded; fuzzy_raw
    std::u32string key{};      // trimmed; fuzzy_token
    std::uint64_t window = 0;  // tokens; fuzzy_token
    piece_filter::Pieces pieces{};
    std::uint64_t longest = 0;  // fuzzy_raw
    std::vector<std::uint32_t> keys{};
    std::optional<piece_filter::SideBound> bound{};  // fuzzy_raw, an ASCII key
    std::uint64_t shift = UINT64_MAX;  // fuzzy_token: piece_shift(), or none known
    // fuzzy_token: the common subsequence bound of common_needed(), where one
    // is known and the key has at most 64 characters.
    std::optional<piece_filter::CommonBound> common{};
};

// What the set keeps: the caller's patterns and options, the patterns and
// separator prepared with the options' flags, and a search for keys
// that every match must contain. In the exact modes a key is a trimmed
// pattern: a window matches only where it occurs. In the fuzzy modes the
// keys are the pieces of the patterns that a cut into pieces serves.
struct PatternSet::Index {
    std::vector<std::string> patterns;
    Options options;
    std::vector<std::string> prepared_patterns;
    std::string prepared_separator;
    std::vector<std::int64_t> key_of;  // exact modes, per pattern: its key, or -1 if not indexed
    std::vector<std::optional<PiecePlan>> plans;  // fuzzy modes, per pattern
    // fuzzy_token with a Jaro metric: the patterns' windows, and per pattern
    // its number there, or SIZE_MAX.
    std::optional<JaroWindows> jaro;
    std::vector<std::size_t> jaro_of;
    std::optional<multi_search::KeySearch> keys;
    std::size_t longest_key = 0;  // bytes
    // fuzzy_token: the pieces of patterns of one token, searched in the
    // text's distinct tokens rather than in the text.
    std::optional<multi_search::KeySearch> token_keys;
    std::size_t longest_token_key = 0;  // bytes
    // exact_token: where its keys' occurrences can begin a window.
    std::optional<multi_search::Follows> token_starts;
};

namespace {

// The single extraction of the set's mode for one prepared pattern in the
// prepared text. Preparing what is already prepared with both flags off
// changes nothing (it only turns line feeds into spaces, and none are left),
// so this gives what the extraction gives for the caller's strings. `ascii`
// says that the text is known to be ASCII.
void extract_prepared(const Options& o, std::string_view text, bool ascii,
                      std::string_view pattern, std::string_view separator,
                      const CandidateSink& out) {
    switch (o.mode) {
        case Mode::exact_raw:
            exact_raw_extract::extract(text, pattern, false, false, o.strategies, out);
            break;
        case Mode::exact_token:
            exact_token_extract::extract(text, pattern, separator, false, false, out);
            break;
        case Mode::fuzzy_raw:
            fuzzy_raw_extract::extract(text, pattern, false, false, o.metric, o.threshold,
                                       o.threshold_kind, o.strategies, out, ascii);
            break;
        case Mode::fuzzy_token:
            fuzzy_token_extract::extract(text, pattern, separator, false, false, o.metric,
                                         o.threshold, o.threshold_kind, o.strategies, out);
            break;
    }
}

// Whether the mode's windows are found through the occurrences of the
// trimmed patterns: exact_raw always, exact_token with a one-character
// separator (its other separators cut tokens that no key search finds).
// Token modes with a one-character separator read their tokens off the text.
bool one_character(std::string_view text) {
    return !text.empty() && preprocessor::next_char(text, 0) == text.size();
}

bool indexed_mode(Mode mode, std::string_view separator) {
    return mode == Mode::exact_raw || (mode == Mode::exact_token && one_character(separator));
}

// An exact_token window is white space, then the key, then white space, and
// begins at a token start, so an occurrence of the key that begins one
// follows the text's start, white space or the separator `c`. Every
// character that is not ASCII ends in a byte from 0x80 up, so those bytes
// are all admitted.
multi_search::Follows token_starts(char32_t c) {
    multi_search::Follows follows{};
    for (unsigned b = 0; b < 256; ++b) {
        follows[b] = b >= 0x80 || b == c || preprocessor::is_white_space(b);
    }
    follows[256] = true;
    return follows;
}

// The occurrences of every key, grouped by key, each group ascending: one
// scan, then a counting sort that keeps the scan's order within a key.
struct Occurrences {
    std::vector<std::size_t> first;  // key k's occurrences: [first[k], first[k + 1])
    std::vector<multi_search::Occurrence> all;

    std::span<const multi_search::Occurrence> of(std::size_t key) const {
        return std::span(all).subspan(first[key], first[key + 1] - first[key]);
    }
};

Occurrences group_by_key(const std::vector<multi_search::Hit>& hits, std::size_t keys) {
    Occurrences grouped;
    grouped.first.assign(keys + 1, 0);
    for (const multi_search::Hit& hit : hits) ++grouped.first[hit.key + 1];
    for (std::size_t k = 0; k < keys; ++k) grouped.first[k + 1] += grouped.first[k];
    std::vector<std::size_t> next(grouped.first.begin(), grouped.first.end() - 1);
    grouped.all.resize(hits.size());
    for (const multi_search::Hit& hit : hits) grouped.all[next[hit.key]++] = hit.where;
    return grouped;
}

// The occurrences of every key of a fuzzy set, grouped by key, each group
// ascending: byte offsets, and character positions where the text is not
// ASCII (in an ASCII text they are the byte offsets). Each is kept as its
// distance from the key's one before, in 7-bit groups (a byte for a gap
// under 128, as the gaps between the occurrences of the keys that occur
// most are); an `Offset`, 32 bits in a text under 400 MB, numbers the
// bytes of the pool. The text is searched a block at a time, and each
// block's hits are appended at once to their key's list: a chain of chunks
// from pages of one pool, each chunk half as large again as the one before
// up to `largest_chunk` bytes, so that a search holds a byte or two an
// occurrence (twice that where the text is not ASCII) and 32 bytes a key,
// beside one block's hits, with no copy to group them, and a key's
// occurrences are read in runs.
template <typename Offset>
class PackedOccurrences {
public:
    // Thrown where the pool outgrows what an `Offset` numbers.
    struct Overflow {};

    // The occurrences of `keys`, of at most `longest_key` bytes, in `text`,
    // searched `block` bytes at a time.
    PackedOccurrences(const multi_search::KeySearch& keys, std::size_t longest_key,
                      std::string_view text, bool ascii, std::size_t block)
        : ascii_(ascii), lists_(keys.size()) {
        std::uint64_t from_index = 0;
        for (std::size_t from = 0; from < text.size();) {
            const std::size_t to =
                preprocessor::char_boundary(text, from + std::min(std::max<std::size_t>(block, 1),
                                                                  text.size() - from));
            // The view reaches past the block only to complete the
            // occurrences that start in it.
            const std::size_t reach =
                preprocessor::char_boundary(text, to + std::min(longest_key, text.size() - to));
            const std::vector<multi_search::Hit> hits =
                keys.find_all(text.substr(from, reach - from), ascii);
            for (const multi_search::Hit& hit : hits) {
                if (hit.where.at >= to - from) break;  // they ascend by start
                List& list = lists_[hit.key];
                const std::uint64_t at = from + hit.where.at;
                put(list, at - list.at);
                list.at = static_cast<Offset>(at);
                if (!ascii) {
                    const std::uint64_t index = from_index + hit.where.index;
                    put(list, index - list.index);
                    list.index = static_cast<Offset>(index);
                }
                ++list.count;
            }
            if (!ascii) from_index += preprocessor::char_count(text.substr(from, to - from));
            from = to;
        }
    }

    // Whether a text of `size` bytes keeps each key's byte count in an
    // `Offset`: at most two values of five bytes an occurrence.
    static bool fits(std::size_t size) {
        return static_cast<double>(size) * 10 < static_cast<double>(std::numeric_limits<Offset>::max());
    }

    std::size_t count(std::size_t key) const { return lists_[key].count; }

    // Calls `visit` with each occurrence of `key`, in order.
    template <typename Visit>
    void each(std::size_t key, Visit&& visit) const {
        const List& list = lists_[key];
        std::size_t chunk = list.first;
        std::size_t room = first_chunk;
        std::uint64_t value = 0;
        unsigned shift = 0;
        bool second = false;  // the character position is read next
        std::uint64_t at = 0;
        std::uint64_t index = 0;
        for (std::size_t read = 0; read < list.size;) {
            const std::uint8_t* bytes = byte(chunk) + sizeof(Offset);
            const std::size_t in_chunk = std::min<std::size_t>(room, list.size - read);
            for (std::size_t i = 0; i < in_chunk; ++i) {
                value |= static_cast<std::uint64_t>(bytes[i] & 0x7f) << shift;
                shift += 7;
                if ((bytes[i] & 0x80) != 0) continue;
                if (second) {
                    index += value;
                    visit(multi_search::Occurrence{at, index});
                    second = false;
                } else {
                    at += value;
                    if (ascii_) {
                        visit(multi_search::Occurrence{at, at});
                    } else {
                        second = true;
                    }
                }
                value = 0;
                shift = 0;
            }
            read += in_chunk;
            chunk = link(chunk);
            room = next_room(room);
        }
    }

private:
    static constexpr std::size_t first_chunk = 16;  // bytes
    static constexpr std::size_t largest_chunk = 4096;
    static constexpr std::size_t page_bytes = std::size_t{1} << 16;

    // A chain of chunks, each its link to the next and its bytes; the last
    // occurrence, to which the next is told as a distance.
    struct List {
        Offset first = 0;
        Offset last = 0;
        Offset size = 0;  // bytes
        Offset room = 0;  // bytes in the last chunk
        Offset used = 0;  // of those
        Offset count = 0;  // occurrences
        Offset at = 0;
        Offset index = 0;
    };

    std::uint8_t* byte(std::size_t at) { return pages_[at / page_bytes].get() + at % page_bytes; }
    const std::uint8_t* byte(std::size_t at) const {
        return pages_[at / page_bytes].get() + at % page_bytes;
    }

    // The chunk after the one at `chunk`.
    std::size_t link(std::size_t chunk) const {
        Offset next = 0;
        std::memcpy(&next, byte(chunk), sizeof(Offset));
        return next;
    }

    // The bytes of the chunk after one of `room` bytes: half as many again,
    // up to largest_chunk, so that at most a third of a list is room not
    // yet used.
    static std::size_t next_room(std::size_t room) {
        return std::min(room + room / 2, largest_chunk);
    }

    // Appends `value` to `list`, seven bits a byte, the high bit set on each
    // byte but its last.
    void put(List& list, std::uint64_t value) {
        do {
            if (list.used == list.room) grow(list);
            const auto low = static_cast<std::uint8_t>(value & 0x7f);
            value >>= 7;
            byte(list.last + sizeof(Offset) + list.used)[0] =
                static_cast<std::uint8_t>(low | (value != 0 ? 0x80 : 0));
            ++list.used;
            ++list.size;
        } while (value != 0);
    }

    // Adds a chunk to the end of `list`, next_room() of its last.
    void grow(List& list) {
        const std::size_t room = list.room == 0 ? first_chunk : next_room(list.room);
        const std::size_t bytes = room + sizeof(Offset);
        if (pages_.empty() || page_used_ + bytes > page_bytes) {
            if ((pages_.size() + 1) * page_bytes > std::numeric_limits<Offset>::max()) {
                throw Overflow{};
            }
            pages_.emplace_back(page_bytes);
            page_used_ = 0;
        }
        const auto chunk = static_cast<Offset>((pages_.size() - 1) * page_bytes + page_used_);
        page_used_ += bytes;
        if (list.room == 0) {
            list.first = chunk;
        } else {
            std::memcpy(byte(list.last), &chunk, sizeof(Offset));
        }
        list.last = chunk;
        list.room = static_cast<Offset>(room);
        list.used = 0;
    }

    bool ascii_;
    std::vector<List> lists_;  // per key
    // Mapped of their own, so that they leave the resident memory with the
    // search's occurrences rather than stay in the heap while its results
    // are built.
    std::vector<pages::Block<std::uint8_t>> pages_;
    std::size_t page_used_ = 0;  // bytes of the last page
};

// PackedOccurrences in 32 bits where they number it all, else in 64.
class FuzzyOccurrences {
public:
    FuzzyOccurrences() = default;
    FuzzyOccurrences(const multi_search::KeySearch& keys, std::size_t longest_key,
                     std::string_view text, bool ascii, std::size_t block) {
        if (PackedOccurrences<std::uint32_t>::fits(text.size())) {
            try {
                packed_.emplace<1>(keys, longest_key, text, ascii, block);
                return;
            } catch (const PackedOccurrences<std::uint32_t>::Overflow&) {
            }
        }
        packed_.emplace<2>(keys, longest_key, text, ascii, block);
    }

    std::size_t count(std::size_t key) const {
        return std::visit(
            [&](const auto& p) -> std::size_t {
                if constexpr (std::is_same_v<decltype(p), const std::monostate&>) {
                    return 0;
                } else {
                    return p.count(key);
                }
            },
            packed_);
    }

    // Calls `visit` with each occurrence of `key`, in order, read where it
    // is kept.
    template <typename Visit>
    void each(std::size_t key, Visit&& visit) const {
        std::visit(
            [&](const auto& p) {
                if constexpr (!std::is_same_v<decltype(p), const std::monostate&>) {
                    p.each(key, visit);
                }
            },
            packed_);
    }

private:
    std::variant<std::monostate, PackedOccurrences<std::uint32_t>,
                 PackedOccurrences<std::uint64_t>>
        packed_;
};

// The occurrences of one pattern's keys after another's, each key's copied
// out of the store into a list that stays for the patterns after it: where
// patterns that share their most frequent key come one after another, that
// key's list, the longest, is copied once for all of them.
class KeyLists {
public:
    // The occurrences of each of `keys`, one list per key.
    std::span<const std::span<const multi_search::Occurrence>> of(
        const FuzzyOccurrences& store, const std::vector<std::uint32_t>& keys) {
        // One list more than the keys, so that a key not kept has a list
        // that holds none of the others.
        if (lists_.size() <= keys.size()) lists_.resize(keys.size() + 1);
        ++now_;
        spans_.clear();
        for (const std::uint32_t key : keys) {
            auto kept = std::find_if(lists_.begin(), lists_.end(),
                                     [&](const List& l) { return l.key == key; });
            if (kept == lists_.end()) {
                // The list read longest ago, of none of the keys read now.
                kept = std::min_element(lists_.begin(), lists_.end(),
                                        [](const List& a, const List& b) { return a.read < b.read; });
                kept->key = key;
                kept->items.resize(store.count(key));
                multi_search::Occurrence* next = kept->items.data();
                store.each(key, [&](const multi_search::Occurrence& o) { *next++ = o; });
            }
            kept->read = now_;
            spans_.emplace_back(kept->items);
        }
        return spans_;
    }

private:
    struct List {
        std::uint32_t key = UINT32_MAX;
        std::uint64_t read = 0;  // when it was last read
        std::vector<multi_search::Occurrence> items;
    };
    std::vector<List> lists_;
    std::uint64_t now_ = 0;
    std::vector<std::span<const multi_search::Occurrence>> spans_;
};

// Keys numbered in order of first use.
struct KeyNumbers {
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::uint32_t> numbers;

    std::uint32_t number(std::string_view key) {
        const auto [at, added] = numbers.emplace(key, static_cast<std::uint32_t>(keys.size()));
        if (added) keys.emplace_back(key);
        return at->second;
    }
};

// One bit per character position, with the number of bits set before each
// word: ranks without a search, from a table small enough to stay in cache.
class RankedBits {
public:
    explicit RankedBits(std::uint64_t positions) : words_(positions / 64 + 2, 0) {}

    void set(std::uint64_t at) { words_[at / 64] |= std::uint64_t{1} << (at % 64); }

    // Counts the bits before each word, once every bit is set.
    void rank() {
        before_.resize(words_.size());
        std::uint64_t count = 0;
        for (std::size_t w = 0; w < words_.size(); ++w) {
            before_[w] = count;
            count += bits::set_bits(words_[w]);
        }
    }

    // The `count` (at most 64) bits from position `at` on, bit i for
    // position at + i; none set outside the table.
    std::uint64_t bits(std::int64_t at, std::uint32_t count) const {
        const auto size = static_cast<std::int64_t>(words_.size() * 64);
        const std::int64_t from = std::max<std::int64_t>(at, 0);
        const std::int64_t to = std::min<std::int64_t>(at + count, size);
        if (from >= to) return 0;
        const auto u = static_cast<std::uint64_t>(from);
        const std::size_t w = u / 64;
        std::uint64_t word = words_[w] >> (u % 64);
        if (u % 64 != 0 && w + 1 < words_.size()) word |= words_[w + 1] << (64 - u % 64);
        const auto n = static_cast<std::uint64_t>(to - from);
        if (n < 64) word &= (std::uint64_t{1} << n) - 1;
        return word << (from - at);
    }

    // The number of bits set before `at`, at most the positions given plus one.
    std::uint64_t rank(std::uint64_t at) const {
        const std::uint64_t below = (std::uint64_t{1} << (at % 64)) - 1;
        return before_[at / 64] +
               bits::set_bits(words_[at / 64] & below);
    }

    // The position of the `n`-th bit (n >= 1) set at or after `at`, if it
    // lies before `limit`; else nothing.
    std::optional<std::uint64_t> nth_from(std::uint64_t at, std::uint64_t n,
                                          std::uint64_t limit) const {
        for (std::size_t w = at / 64; w < words_.size() && w * 64 < limit; ++w) {
            std::uint64_t word = words_[w];
            if (w == at / 64) word &= ~std::uint64_t{0} << (at % 64);
            // Few bits to pass over: clear them, rather than count the word.
            for (; n > 1 && word != 0; --n) word &= word - 1;
            if (word == 0) continue;
            const std::uint64_t found = w * 64 + static_cast<std::uint64_t>(std::countr_zero(word));
            if (found >= limit) break;
            return found;
        }
        return std::nullopt;
    }

private:
    std::vector<std::uint64_t> words_;
    std::vector<std::uint64_t> before_;
};

// The tokens of a text and one bit per character for where they start, with
// ranks: where an occurrence falls among the tokens. Where no token starts
// or ends with white space, so that every window is its own trimmed text,
// also one bit per character for where they end.
class TokenPlaces {
public:
    TokenPlaces(std::string_view text, bool ascii, std::string_view separator)
        : tokens(fuzzy_token_extract::tokens(text, ascii, separator)),
          ascii_(ascii),
          starts_(tokens.empty() ? 0 : tokens.back().end) {
        bool all_untrimmed = true;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const fuzzy_token_extract::Token t = tokens[i];
            starts_.set(t.start);
            all_untrimmed = all_untrimmed && fuzzy_token_extract::untrimmed(text, t, t);
        }
        starts_.rank();
        if (tokens.empty() || !all_untrimmed) return;
        ends_.emplace(tokens.back().end);
        for (std::size_t i = 0; i < tokens.size(); ++i) ends_->set(tokens[i].end);
    }

    // Whether placed_windows() serves for `shift`.
    bool places_by_bits(std::uint64_t shift) const { return ends_ && shift < 32; }

    // Appends to `spans` every window of `window` tokens whose start and end
    // are together at most `shift` characters away from `start` and `end`
    // (either may lie before the text), as one token from its first
    // character to its last; in an ASCII text without reading the tokens.
    // Only where places_by_bits(shift).
    void placed_windows(std::int64_t start, std::int64_t end, std::uint64_t shift,
                        std::uint64_t window,
                        std::vector<fuzzy_token_extract::Token>& spans) const {
        const auto most = static_cast<std::int64_t>(shift);
        for (std::uint64_t firsts = starts_.bits(start - most, 2 * shift + 1); firsts != 0;
             firsts &= firsts - 1) {
            const std::int64_t d = std::countr_zero(firsts) - most;
            const std::int64_t first = start + d;
            const std::int64_t rest = most - (d < 0 ? -d : d);
            if (std::max(end - rest, first + 1) > end + rest) continue;
            // The window's last token ends at the window-th token end after
            // its start (no token ends where another starts).
            const auto first_char = static_cast<std::uint64_t>(first);
            const auto last = ends_->nth_from(first_char, window,
                                              static_cast<std::uint64_t>(end + rest) + 1);
            if (!last || static_cast<std::int64_t>(*last) < end - rest) continue;
            const std::uint64_t last_char = *last;
            if (ascii_) {
                spans.push_back({first_char, last_char, first_char, last_char});
            } else {
                const std::size_t f = starts_.rank(first_char);
                spans.push_back({first_char, last_char, tokens[f].start_byte,
                                 tokens[f + window - 1].end_byte});
            }
        }
    }

    // The first token that starts after character `at`.
    std::size_t first_starting_after(std::uint64_t at) const {
        // From the last token's start on, every token starts at or before `at`.
        if (tokens.empty() || at >= tokens.back().start) return tokens.size();
        return starts_.rank(at + 1);
    }

    // The first token that ends at or after character `at`: the last one
    // that starts at or before it, if it reaches `at`, else the next.
    std::size_t first_ending_from(std::uint64_t at) const {
        const std::size_t after = first_starting_after(at);
        return after > 0 && tokens[after - 1].end >= at ? after - 1 : after;
    }

    const fuzzy_token_extract::TokenList tokens;

private:
    bool ascii_;
    RankedBits starts_;
    std::optional<RankedBits> ends_;  // none where some token trims
};

// Whether the window from token `first` to token `last` may be the one that
// holds `hit` of a piece in the place that the piece has in the key of
// `key_length` characters: where the window is its own trimmed text, its
// start and end are together no more than `shift` characters away from the
// key's, placed by the piece. A window that trims is kept.
bool aligned(std::string_view text, const fuzzy_token_extract::Token& first,
             const fuzzy_token_extract::Token& last, const byte_search::Hit& hit,
             const piece_filter::Pieces& pieces, std::uint64_t key_length, std::uint64_t shift) {
    if (shift == UINT64_MAX) return true;
    // Positions relative to where the key would start, kept non-negative by
    // adding the piece's offset to the window's side.
    const std::uint64_t start = first.start + pieces.offsets[hit.key];
    const std::uint64_t end = last.end + pieces.offsets[hit.key];
    const std::uint64_t key_start = hit.index;
    const std::uint64_t key_end = hit.index + key_length;
    const std::uint64_t apart = (start > key_start ? start - key_start : key_start - start) +
                                (end > key_end ? end - key_end : key_end - end);
    return apart <= shift || !fuzzy_token_extract::untrimmed(text, first, last);
}

// The windows of `window` tokens that may hold a hit of a piece in its
// place, each as one token from its first character to its last: ascending,
// distinct. Where the token places serve,
// those that start and end near the key placed by each hit, whether they
// hold it or not. Otherwise those that hold the hit, starting at or before
// the piece and ending at or after its end, and are aligned().
std::vector<fuzzy_token_extract::Token> windows_around(std::string_view text,
                                                       const TokenPlaces& places,
                                                       const PiecePlan& plan,
                                                       const FuzzyOccurrences& found_pieces,
                                                       const piece_filter::CommonBound* common) {
    const std::uint64_t window = plan.window;
    const piece_filter::Pieces& pieces = plan.pieces;
    std::vector<fuzzy_token_extract::Token> spans;
    const std::size_t count = places.tokens.size();
    if (window == 0 || window > count) return spans;
    if (places.places_by_bits(plan.shift)) {
        // The windows placed by an occurrence lie in the stretch from `shift`
        // before the placed key to `shift` after it: where that stretch
        // shares too little of the key in order, none of them passes.
        const auto key_length = static_cast<std::int64_t>(plan.key.size());
        std::vector<std::int64_t> key_starts;
        for (std::uint32_t i = 0; i < plan.keys.size(); ++i) {
            const auto offset = static_cast<std::int64_t>(pieces.offsets[i]);
            key_starts.clear();
            found_pieces.each(plan.keys[i], [&](const multi_search::Occurrence& found) {
                key_starts.push_back(static_cast<std::int64_t>(found.index) - offset);
            });
            if (common) common->keep_holding(text, plan.shift, plan.key.size() + plan.shift, key_starts);
            for (const std::int64_t key_start : key_starts) {
                places.placed_windows(key_start, key_start + key_length, plan.shift, window,
                                      spans);
            }
        }
        // A window of `window` tokens is known by its start.
        const auto by_start = [](const auto& a, const auto& b) { return a.start < b.start; };
        std::sort(spans.begin(), spans.end(), by_start);
        spans.erase(std::unique(spans.begin(), spans.end(),
                                [](const auto& a, const auto& b) { return a.start == b.start; }),
                    spans.end());
        return spans;
    }
    std::vector<std::size_t> firsts;
    const std::size_t last_first = count - window;
    for (std::uint32_t i = 0; i < plan.keys.size(); ++i) {
        found_pieces.each(plan.keys[i], [&](const multi_search::Occurrence& found) {
            const byte_search::Hit hit{found.at, i, found.index};
            const std::uint64_t start = hit.index;
            const std::uint64_t end = start + pieces.lengths[hit.key];
            // The last token that starts at or before the piece, and the first
            // that ends at or after it.
            const std::size_t starts_after = places.first_starting_after(start);
            const std::size_t ending = places.first_ending_from(end);
            if (starts_after == 0 || ending == count) return;
            const std::size_t last = std::min<std::size_t>(starts_after - 1, last_first);
            const std::size_t first = ending + 1 >= window ? ending + 1 - window : 0;
            // Another hit of the piece may place a window that this one does
            // not, an earlier window than one an earlier hit placed among
            // them, so each hit is tried for every window that holds it and
            // the windows are sorted.
            for (std::size_t f = first; f <= last; ++f) {
                if (aligned(text, places.tokens[f], places.tokens[f + window - 1], hit, pieces,
                            plan.key.size(), plan.shift)) {
                    firsts.push_back(f);
                }
            }
        });
    }
    std::sort(firsts.begin(), firsts.end());
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
    spans.reserve(firsts.size());
    for (const std::size_t f : firsts) {
        const auto& first = places.tokens[f];
        const auto& last = places.tokens[f + window - 1];
        spans.push_back({first.start, last.end, first.start_byte, last.end_byte});
    }
    return spans;
}

// The text a search reads: the caller's, or its prepared copy.
struct TextRead {
    std::string_view text;
    bool ascii;
};

// The distinct tokens of a text, one after another with the separator after
// each, for the pieces of patterns of one token to be searched in: a token
// holds a piece where its distinct token, the same bytes, holds it.
class DistinctTokens {
public:
    // Keeps places in its own vocabulary: neither copied nor moved.
    DistinctTokens(const DistinctTokens&) = delete;
    DistinctTokens& operator=(const DistinctTokens&) = delete;

    DistinctTokens(std::string_view text, const fuzzy_token_extract::TokenList& tokens,
                   std::string_view separator, const std::optional<multi_search::KeySearch>& keys,
                   std::size_t longest_key, bool ascii, std::size_t block)
        : vocabulary(fuzzy_token_extract::vocabulary(text, tokens)),
          starts_([&] {
              std::uint64_t chars = 0;
              each_distinct(vocabulary, [&](const auto& d, bool) {
                  chars += d.token.end - d.token.start + 1;
              });
              return chars;
          }()) {
        // Each list at its size at once: growing them would hold up to
        // three times as much at the peak.
        std::size_t bytes = 0;
        const std::size_t count = each_distinct(vocabulary, [&](const auto& d, bool) {
            bytes += d.token.end_byte - d.token.start_byte + separator.size();
        });
        distinct_.reserve(count);
        first_char_.reserve(count);
        white_edged_.reserve(count);
        text_.reserve(bytes);
        std::uint64_t chars = 0;
        const auto add = [&](const fuzzy_token_extract::Vocabulary::Distinct& d, bool edged) {
            const fuzzy_token_extract::Token& t = d.token;
            distinct_.push_back(&d);
            first_char_.push_back(chars);
            starts_.set(chars);
            white_edged_.push_back(edged);
            text_ += text.substr(t.start_byte, t.end_byte - t.start_byte);
            text_ += separator;
            chars += t.end - t.start + 1;
        };
        each_distinct(vocabulary, add);
        starts_.rank();
        chosen_.assign(distinct_.size(), SIZE_MAX);
        if (keys) occurrences_ = FuzzyOccurrences(*keys, longest_key, text_, ascii, block);
    }

    // The distinct tokens that may pass for pattern `j` of one token, whose
    // trimmed `key` is cut into `pieces` with their keys `keys` (`shift`
    // as piece_shift() gives it): those that hold a piece where a window
    // that keeps it unchanged can lie, and those that trim and hold one.
    const std::vector<fuzzy_token_extract::Vocabulary::Distinct>& candidates(
        std::size_t j, std::uint64_t key_length, const piece_filter::Pieces& pieces,
        const std::vector<std::uint32_t>& keys, std::uint64_t shift) {
        candidates_.clear();
        for (std::uint32_t i = 0; i < keys.size(); ++i) {
            occurrences_.each(keys[i], [&](const multi_search::Occurrence& found) {
                // The token the piece starts in (or the separator after it).
                const std::size_t d = starts_.rank(found.index + 1) - 1;
                if (chosen_[d] == j) return;
                const fuzzy_token_extract::Token& t = distinct_[d]->token;
                const auto start = static_cast<std::int64_t>(first_char_[d]);
                const auto end = start + static_cast<std::int64_t>(t.end - t.start);
                const auto key_start = static_cast<std::int64_t>(found.index) -
                                       static_cast<std::int64_t>(pieces.offsets[i]);
                const auto key_end = key_start + static_cast<std::int64_t>(key_length);
                const auto apart = static_cast<std::uint64_t>(std::abs(start - key_start) +
                                                              std::abs(end - key_end));
                if (!white_edged_[d] && shift != UINT64_MAX && apart > shift) return;
                chosen_[d] = j;
                candidates_.push_back(*distinct_[d]);
            });
        }
        return candidates_;
    }

    const fuzzy_token_extract::Vocabulary vocabulary;

private:
    // Calls `visit` with each distinct token of `v` in the order they are
    // laid out, and whether it trims; returns how many there are.
    template <typename Visit>
    static std::size_t each_distinct(const fuzzy_token_extract::Vocabulary& v, Visit&& visit) {
        for (const auto& d : v.white_edged) visit(d, true);
        std::size_t count = v.white_edged.size();
        for (const auto& same_length : v.by_length) {
            for (const auto& d : same_length) visit(d, false);
            count += same_length.size();
        }
        return count;
    }

    // In `vocabulary`, in the order they are laid out.
    std::vector<const fuzzy_token_extract::Vocabulary::Distinct*> distinct_;
    std::vector<std::uint64_t> first_char_;  // where each starts in text_, in characters
    RankedBits starts_;                      // the same, as bits
    std::vector<bool> white_edged_;
    std::string text_;
    FuzzyOccurrences occurrences_;
    std::vector<std::size_t> chosen_;  // the pattern a distinct token was last chosen for
    std::vector<fuzzy_token_extract::Vocabulary::Distinct> candidates_;
};

// The order in which a search takes the patterns: in a fuzzy_raw set, those
// whose most frequent key in the text is the same one after another (by
// that key), so that its occurrences are copied out of the store once for
// them all; else in index order.
std::vector<std::size_t> search_order(Mode mode, const std::vector<std::optional<PiecePlan>>& plans,
                                      const FuzzyOccurrences& store) {
    std::vector<std::size_t> order(plans.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (mode != Mode::fuzzy_raw) return order;
    std::vector<std::uint32_t> most(plans.size(), UINT32_MAX);  // none for a pattern without plan
    for (std::size_t j = 0; j < plans.size(); ++j) {
        if (!plans[j]) continue;
        std::size_t found = 0;
        for (const std::uint32_t key : plans[j]->keys) {
            if (const std::size_t count = store.count(key); count > found) {
                found = count;
                most[j] = key;
            }
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return most[a] < most[b]; });
    return order;
}

bool same(const Candidate& a, const Candidate& b) {
    return a.start == b.start && a.end == b.end &&
           std::bit_cast<std::uint64_t>(a.score) == std::bit_cast<std::uint64_t>(b.score);
}

// The rows that survive the solver run over all of them. Equal candidates of
// several patterns are alike for every strategy, and the solver's ties go to
// the earliest, so each survivor is the first row of its group equal to it.
std::vector<Row> solve_across(std::string_view text, const std::vector<Row>& rows,
                              const std::vector<std::string>& strategies) {
    Candidates candidates;
    candidates.reserve(rows.size());
    for (const Row& row : rows) candidates.push_back(row.candidate);
    const Candidates survivors = conflict_solver::solver(text, std::move(candidates), strategies);
    std::vector<Row> kept;
    kept.reserve(survivors.size());
    std::size_t next = 0;
    for (const Candidate& survivor : survivors) {
        while (!same(rows[next].candidate, survivor)) ++next;
        kept.push_back(rows[next++]);
    }
    return kept;
}

}  // namespace

PatternSet::PatternSet(std::vector<std::string> patterns, Options options) {
    auto index = std::make_unique<Index>();
    index->prepared_patterns.reserve(patterns.size());
    for (const std::string& pattern : patterns) {
        index->prepared_patterns.push_back(preprocessor::preprocess(
            pattern, options.case_insensitive, options.special_char_insensitive));
    }
    index->prepared_separator = preprocessor::preprocess(
        options.tokenizer_pattern, options.case_insensitive, options.special_char_insensitive);
    // Distinct keys, numbered in order of first use.
    KeyNumbers keys;
    KeyNumbers token_keys;  // of patterns of one token, fuzzy_token
    const auto key_number = [&](std::string_view key) { return keys.number(key); };
    index->key_of.assign(index->prepared_patterns.size(), -1);
    index->plans.resize(index->prepared_patterns.size());
    index->jaro_of.assign(index->prepared_patterns.size(), SIZE_MAX);
    const bool jaro_metric = options.metric == "jaro" || options.metric == "jaro_winkler";
    const std::u32string separator = preprocessor::decode(index->prepared_separator);
    for (std::size_t j = 0; j < index->prepared_patterns.size(); ++j) {
        const std::string& pattern = index->prepared_patterns[j];
        if (indexed_mode(options.mode, index->prepared_separator)) {
            const std::string_view key = preprocessor::trim_whitespace(pattern);
            // White space throughout: the driver's own path.
            if (!key.empty()) index->key_of[j] = key_number(key);
        } else if (options.mode == Mode::fuzzy_raw) {
            std::u32string decoded = preprocessor::decode(pattern);
            const auto budget = fuzzy_raw_extract::piece_budget(
                decoded, options.metric, options.threshold, options.threshold_kind);
            if (!budget) continue;
            PiecePlan plan{.pattern = std::move(decoded), .longest = budget->longest};
            const std::u32string_view key = preprocessor::trim_whitespace(plan.pattern);
            plan.pieces = piece_filter::cut_rare(key, budget->edits, false);
            plan.bound = piece_filter::SideBound::of(key, plan.pieces);
            for (const std::string& piece : plan.pieces.keys) plan.keys.push_back(key_number(piece));
            index->plans[j] = std::move(plan);
        } else if (options.mode == Mode::fuzzy_token && one_character(index->prepared_separator)) {
            const std::u32string decoded = preprocessor::decode(pattern);
            const std::u32string_view key = preprocessor::trim_whitespace(decoded);
            const std::uint64_t window =
                iterator::tokens::count_pattern_tokens(decoded, separator);
            if (jaro_metric) {
                if (key.empty() || window == 0) continue;
                if (!index->jaro) {
                    index->jaro.emplace(options.metric == "jaro_winkler", options.threshold);
                }
                index->jaro_of[j] = index->jaro->add(key, window);
                continue;
            }
            auto pieces = fuzzy_token_extract::pieces_for(key, options.metric, options.threshold,
                                                          options.threshold_kind);
            // A pattern of one token needs no pieces: each distinct token of
            // the text can be scored instead.
            if (!pieces && window != 1) continue;
            PiecePlan plan{.key = std::u32string(key), .window = window};
            if (pieces) {
                plan.pieces = std::move(*pieces);
                plan.shift = fuzzy_token_extract::piece_shift(key, options.metric,
                                                              options.threshold,
                                                              options.threshold_kind)
                                 .value_or(UINT64_MAX);
                plan.common = piece_filter::CommonBound::of(
                    key, fuzzy_token_extract::common_needed(key, options.metric,
                                                            options.threshold,
                                                            options.threshold_kind)
                             .value_or(0));
                // One token with that bound: its distinct tokens are passed
                // over cheaply, where short pieces would crowd the key search.
                if (window == 1 && plan.common) plan.pieces = {};
            }
            KeyNumbers& numbers = window == 1 ? token_keys : keys;
            for (const std::string& piece : plan.pieces.keys) {
                plan.keys.push_back(numbers.number(piece));
            }
            index->plans[j] = std::move(plan);
        }
    }
    if (!keys.keys.empty()) index->keys.emplace(keys.keys);
    for (const std::string& key : keys.keys) {
        index->longest_key = std::max(index->longest_key, key.size());
    }
    if (!token_keys.keys.empty()) index->token_keys.emplace(token_keys.keys);
    for (const std::string& key : token_keys.keys) {
        index->longest_token_key = std::max(index->longest_token_key, key.size());
    }
    if (options.mode == Mode::exact_token && indexed_mode(options.mode, index->prepared_separator)) {
        index->token_starts = token_starts(preprocessor::decode_at(index->prepared_separator, 0));
    }
    index->patterns = std::move(patterns);
    index->options = std::move(options);
    index_ = std::move(index);
}

PatternSet::~PatternSet() = default;

const std::vector<std::string>& PatternSet::patterns() const { return index_->patterns; }

const Options& PatternSet::options() const { return index_->options; }

std::vector<Row> PatternSet::search(std::string_view s, bool across_patterns,
                                    bool s_ascii) const {
    const Index& index = *index_;
    const Options& o = index.options;
    // Without folding, the exact modes read the caller's text as it stands,
    // its line feeds taken for spaces, as their single extractions do: no
    // copy of the text is made. The other modes read the prepared copy.
    const bool as_it_stands =
        (o.mode == Mode::exact_raw || o.mode == Mode::exact_token) &&
        preprocessor::only_line_feeds_change(o.case_insensitive, o.special_char_insensitive);
    preprocessor::PreparedText copy;
    if (!as_it_stands) {
        copy = preprocessor::prepare(s, o.case_insensitive, o.special_char_insensitive);
    }
    const TextRead prepared =
        as_it_stands ? TextRead{s, s_ascii} : TextRead{copy.text, copy.ascii};
    const bool fuzzy = o.mode == Mode::fuzzy_raw || o.mode == Mode::fuzzy_token;
    Occurrences occurrences;  // exact modes
    FuzzyOccurrences pieces_found;
    KeyLists key_lists;  // fuzzy_raw
    if (index.keys && fuzzy) {
        pieces_found = FuzzyOccurrences(*index.keys, index.longest_key, prepared.text,
                                        prepared.ascii, o.key_search_block);
    } else if (index.keys) {
        occurrences = group_by_key(
            index.keys->find_all(prepared.text, prepared.ascii,
                                 index.token_starts ? &*index.token_starts : nullptr,
                                 as_it_stands),
            index.keys->size());
    }
    std::vector<Row> rows;
    std::optional<TokenPlaces> places;                               // read on first use
    std::optional<DistinctTokens> distinct;                          // the same
    std::vector<fuzzy_token_extract::Token> jaro_windows;
    for (const std::size_t j : search_order(o.mode, index.plans, pieces_found)) {
        const auto add = [&](const Candidate& c) { rows.push_back({j, c}); };
        const std::string_view pattern = index.prepared_patterns[j];
        // A pattern with a key first, so that an exact search reads nothing
        // of the fuzzy modes' plans, which are large.
        if (index.key_of[j] >= 0) {
            const auto found = occurrences.of(static_cast<std::size_t>(index.key_of[j]));
            if (found.empty()) continue;  // a pattern that does not occur has no window
            if (o.mode == Mode::exact_raw) {
                exact_raw_extract::extract_at(prepared.text, prepared.ascii, pattern, found,
                                              o.strategies, add);
            } else {
                exact_token_extract::extract_at(
                    prepared.text, pattern, preprocessor::decode_at(index.prepared_separator, 0),
                    found, add);
            }
            continue;
        }
        if (index.jaro_of[j] != SIZE_MAX) continue;  // below, by token count
        if (const auto& plan = index.plans[j]) {
            if (o.mode == Mode::fuzzy_raw) {
                std::size_t found = 0;  // occurrences of the pieces
                for (const std::uint32_t key : plan->keys) found += pieces_found.count(key);
                if (found == 0) continue;  // no window passes
                const std::vector<piece_filter::StartRange> starts =
                    piece_filter::starts_around(prepared.text, prepared.ascii, plan->pieces,
                                                plan->longest,
                                                key_lists.of(pieces_found, plan->keys),
                                                plan->bound);
                if (starts.empty()) continue;  // every occurrence ruled out by its characters
                fuzzy_raw_extract::extract_in(prepared.text, plan->pattern, o.metric,
                                              o.threshold, o.threshold_kind, o.strategies,
                                              starts, add);
            } else {
                if (!places) {
                    places.emplace(prepared.text, prepared.ascii, index.prepared_separator);
                }
                const auto& tokens = places->tokens;
                // The bound is read as bytes: an ASCII text's only.
                const piece_filter::CommonBound* bound =
                    prepared.ascii && plan->common ? &*plan->common : nullptr;
                if (plan->window == 1) {
                    if (!distinct) {
                        distinct.emplace(prepared.text, tokens, index.prepared_separator,
                                         index.token_keys, index.longest_token_key,
                                         prepared.ascii, o.key_search_block);
                    }
                    if (plan->keys.empty()) {
                        fuzzy_token_extract::extract_distinct(
                            prepared.text, prepared.ascii, tokens, distinct->vocabulary,
                            plan->key, o.metric, o.threshold, o.threshold_kind, o.strategies,
                            bound, add);
                    } else {
                        const auto& candidates = distinct->candidates(
                            j, plan->key.size(), plan->pieces, plan->keys, plan->shift);
                        if (candidates.empty()) continue;  // no window passes
                        fuzzy_token_extract::extract_candidates(
                            prepared.text, prepared.ascii, tokens, distinct->vocabulary,
                            plan->key, o.metric, o.threshold, o.threshold_kind, o.strategies,
                            candidates, add);
                    }
                    continue;
                }
                std::size_t found = 0;  // occurrences of the pieces
                for (const std::uint32_t key : plan->keys) found += pieces_found.count(key);
                if (found == 0) continue;  // no window passes
                fuzzy_token_extract::extract_windows(
                    prepared.text, prepared.ascii, plan->key, o.metric, o.threshold,
                    o.threshold_kind, o.strategies,
                    windows_around(prepared.text, *places, *plan,
                                   pieces_found, bound),
                    add);
            }
            continue;
        }
        extract_prepared(o, prepared.text, prepared.ascii, pattern, index.prepared_separator,
                         add);
    }
    // The patterns scored by "jaro" or "jaro_winkler", one token count of
    // windows at a time: each pattern's rows still come in one run.
    if (index.jaro) {
        if (!places) places.emplace(prepared.text, prepared.ascii, index.prepared_separator);
        for (const std::uint64_t window : index.jaro->windows()) {
            const std::shared_ptr<JaroWindows::Text> jaro_text =
                index.jaro->read(prepared.text, prepared.ascii, places->tokens, window);
            for (std::size_t j = 0; j < index.prepared_patterns.size(); ++j) {
                const std::size_t number = index.jaro_of[j];
                if (number == SIZE_MAX || index.jaro->window(number) != window) continue;
                index.jaro->candidates(number, *jaro_text, jaro_windows);
                if (jaro_windows.empty()) continue;  // no window passes
                fuzzy_token_extract::extract_windows(
                    prepared.text, prepared.ascii, index.jaro->key(number), o.metric,
                    o.threshold, o.threshold_kind, o.strategies, jaro_windows,
                    [&](const Candidate& c) { rows.push_back({j, c}); });
            }
        }
    }
    // The occurrences are read: freed before the sort takes its buffer.
    occurrences = Occurrences();
    pieces_found = FuzzyOccurrences();
    key_lists = KeyLists();
    // Each pattern's rows ascend by start, one run per pattern, the runs in
    // the search's order of patterns: ordered by start, then index, then
    // place in the run, they come in the order wanted, and a sort in place
    // needs no buffer beside them (32 bytes a row). For the sort the index
    // goes in the upper half and the place in the run in the lower: neither
    // a set's patterns nor a search's rows come near 2^32, at 32 bytes or
    // more each.
    std::size_t run_pattern = SIZE_MAX;
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].pattern != run_pattern) {
            run_pattern = rows[i].pattern;
            run_start = i;
        }
        rows[i].pattern = (run_pattern << 32) | (i - run_start);
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.candidate.start != b.candidate.start ? a.candidate.start < b.candidate.start
                                                      : a.pattern < b.pattern;
    });
    for (Row& row : rows) row.pattern >>= 32;
    if (across_patterns) return solve_across(prepared.text, rows, o.strategies);
    return rows;
}

}  // namespace spotter::pattern_set
