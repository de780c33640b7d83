#pragma once

// Where a window within a few edits of a key can be, found without scoring:
// a text within k insertions, deletions and substitutions of a key that is
// cut into k + 1 pieces contains at least one piece unchanged, since each
// edit touches at most one piece. So only windows that hold an occurrence of
// a piece need scoring; every other window is at Levenshtein distance > k.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "byte_search/byte_search.hpp"
#include "multi_search/multi_search.hpp"

namespace spotter::piece_filter {

// A run of window starts, character positions first..last inclusive, and the
// stretch of text that their windows can read: from byte `first_byte` (where
// character `first` begins) to byte `stretch_end`.
struct StartRange {
    std::uint64_t first;
    std::uint64_t last;
    std::size_t first_byte;
    std::size_t stretch_end;
};

// `key` cut into `k + 1` pieces of near-equal length: each piece as UTF-8,
// where it starts in `key` (offsets[i]; offsets[k + 1] is the key's length)
// and its length in characters. Requires 1 <= k + 1 <= key.size().
struct Pieces {
    std::vector<std::string> keys;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> lengths;
};
Pieces cut(std::u32string_view key, std::uint64_t k);

// `key` cut into `k + 1` pieces of near-equal length with one character left
// out between each two, so that no two neighbouring characters of the key lie
// in different pieces: a swap of neighbours, like any other single edit, then
// changes at most one piece. `offsets` has no entry past the last piece.
// Requires 2k + 1 <= key.size().
Pieces cut_apart(std::u32string_view key, std::uint64_t k);

// cut(), or cut_apart() where `apart`, with the places of the cuts chosen so
// that the pieces are likely to be rare in a text: of every way to cut, the
// one with the least sum over the pieces of the product of their bytes'
// shares of common text (byte_search::frequency). Any k + 1 pieces serve as
// well as pieces of equal length, since each edit still changes one of
// them at most. A key of more than 64 characters is cut evenly. Requires
// what cut() or cut_apart() requires.
Pieces cut_rare(std::u32string_view key, std::uint64_t k, bool apart);

// A bound on the text around an occurrence of a piece of an ASCII key, by
// the key's characters on either side of the piece. An alignment within k
// edits that keeps piece i unchanged at the occurrence matches at least
// |key| - |piece i| - k more characters of the key to equal characters of
// the text, those before the piece in the key to text before the
// occurrence and those after it to text after. So where the text before
// holds fewer of the key's characters before the piece (counted as often as
// the key has them) and the text after fewer of those after it than that
// together, no window that keeps the piece there is within k edits. For a
// key of at most 64 characters the characters are counted in order: the
// longest common subsequence of each side's text with the key's characters
// on that side (bit-parallel, one step per byte on each side), which is
// never more than the counts and is what the alignment matches at most;
// where that passes, the edits themselves: the least edits between the
// key's characters before the piece and a stretch that ends at the
// occurrence, and between those after it and a stretch that starts after
// it, together within k.
class SideBound {
public:
    // The bound for `key` cut into `pieces` (for k = pieces - 1 edits);
    // nothing for a key that is not all ASCII (or has more than 255 of one
    // character).
    static std::optional<SideBound> of(std::u32string_view key, const Pieces& pieces);

    // Whether the UTF-8 stretches `before` and `after` an occurrence of
    // piece `piece` hold enough of the key's characters on its two sides.
    bool may_hold(std::size_t piece, std::string_view before, std::string_view after) const;

private:
    using Counts = std::array<std::uint8_t, 128>;  // per ASCII byte
    struct Sides {
        Counts before{};  // keys of more than 64 characters
        Counts after{};
        // The key's positions before the piece (from 0 to its offset) and
        // after it (from its end to the key's).
        std::uint64_t before_bits = 0;
        std::uint64_t after_bits = 0;
        std::uint64_t needed = 0;
    };
    std::vector<Sides> sides_;  // per piece
    // Keys of at most 64 characters: the key's positions per ASCII character.
    std::optional<std::array<std::uint64_t, 128>> positions_;
    std::uint64_t key_length_ = 0;
    std::uint64_t edits_ = 0;
};

// A bound on a stretch of ASCII text by the longest common subsequence of a
// key of at most 64 characters with it: no window within the stretch shares a
// longer one with the key, so where every passing window shares at least
// `needed` of the key's characters in order, a stretch that shares fewer
// holds none. The key's positions per ASCII character, one word each.
class CommonBound {
public:
    // The bound for `key` and `needed`; nothing for a key of more than 64
    // characters or a bound that every stretch meets.
    static std::optional<CommonBound> of(std::u32string_view key, std::uint64_t needed);

    // Whether the ASCII `stretch` shares at least `needed` characters of the
    // key in order (bit-parallel, one step per byte).
    bool may_hold(std::string_view stretch) const;

    // Keeps in `places` those whose stretch of the ASCII `text`, from
    // `before` characters before the place to `after` characters after it
    // (cut at the text's ends), may hold: may_hold() for each, with four
    // stretches read side by side where they are whole.
    void keep_holding(std::string_view text, std::uint64_t before, std::uint64_t after,
                      std::vector<std::int64_t>& places) const;

private:
    std::uint64_t step(std::uint64_t v, char b) const {
        const auto c = static_cast<unsigned char>(b);
        const std::uint64_t u = c < 128 ? v & positions_[c] : 0;
        return (v + u) | (v - u);
    }

    std::array<std::uint64_t, 128> positions_{};
    std::uint64_t needed_ = 0;
};

// window_starts() from the occurrences of the pieces, found by the caller
// and listed by piece, as a multi-key search groups them: `by_piece[i]`
// those of piece i, ascending, read where they lie, not copied. The ranges
// come back at once, and never give way to every start. With a `bound` for
// the key and the pieces, an occurrence counts only where the text of its
// range's stretch before and after it may hold a text within k edits that
// keeps the piece there: a window that passes holds some piece unchanged
// under an alignment within k edits, and lies in the stretch of that
// occurrence's range.
std::vector<StartRange> starts_around(
    std::string_view text, bool ascii, const Pieces& pieces, std::uint64_t longest,
    std::span<const std::span<const multi_search::Occurrence>> by_piece,
    const std::optional<SideBound>& bound = std::nullopt);

// What the caller's walk over a range costs, which decides where the filter
// stops paying: a cost per start the range keeps (token windows, each
// scored), or per byte of its stretch (the near-end pass of fuzzy raw
// search, which reads the whole stretch whatever its starts, and a short
// stretch slowly).
enum class WalkCost { per_start, per_byte };

// Hands `visit` the starts of every window of the UTF-8 `text`, at most
// `longest` characters long, that can contain a piece of `key` cut into
// `k + 1` pieces: ascending, disjoint ranges, as they are found. The text is
// searched a block at a time, so the memory used stays bounded whatever the
// number of occurrences. Where the ranges' stretches (each range's starts
// and the windows' reach past them) come to hold more than half of the text
// searched (WalkCost::per_byte), the filter no longer pays: its last range
// then runs from the next start to the text's end. `ascii` says that bytes are characters.
// Requires 1 <= k + 1 <= key.size().
void window_starts(std::string_view text, bool ascii, std::u32string_view key, std::uint64_t k,
                   std::uint64_t longest, const std::function<void(const StartRange&)>& visit);

// window_starts() for pieces cut by the caller from a key of `key_length`
// characters, for windows within k = `pieces.keys.size() - 1` edits: pieces
// by cut(), or by cut_apart() for optimal string alignment and
// Damerau-Levenshtein distances of at most k, which also leave one piece
// unchanged and move it by at most k places (a swap moves nothing). With
// WalkCost::per_start it gives way where the ranges hold more than half of
// the starts searched.
void window_starts(std::string_view text, bool ascii, const Pieces& pieces,
                   std::uint64_t key_length, std::uint64_t longest, WalkCost walk_cost,
                   const std::function<void(const StartRange&)>& visit);

}  // namespace spotter::piece_filter
