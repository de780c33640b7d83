#pragma once

// Preparation of texts, patterns and separators before matching.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "byte_search/byte_search.hpp"

namespace spotter::preprocessor {

// Line feeds become spaces; with `case_insensitive` the text is replaced by its
// full Unicode lowercase form (final sigma included; U+0130 becomes two
// characters); with `special_char_insensitive` a fixed set of accented
// lowercase letters, '@' and '€' fold to plain letters. Steps run in that order.
std::string preprocess(std::string_view text, bool case_insensitive,
                       bool special_char_insensitive);

// Without case or special-character folding the prepared text differs from
// the original only in its line feeds, so callers can read the original
// itself, taking each line feed for a space (as_prepared): same characters,
// same positions, same white space.
constexpr bool only_line_feeds_change(bool case_insensitive, bool special_char_insensitive) {
    return !case_insensitive && !special_char_insensitive;
}

// The prepared form of character `c` of such an original.
constexpr char32_t as_prepared(char32_t c) { return c == U'\n' ? U' ' : c; }

// preprocess(), also telling whether the prepared text is known to be ASCII
// (then character positions are byte offsets). `ascii` false means nothing.
struct PreparedText {
    std::string text;
    bool ascii;
};
PreparedText prepare(std::string_view text, bool case_insensitive, bool special_char_insensitive);

// The same, into `prepared`, reusing the room of its text and of `scratch`
// (for callers that prepare many pieces).
void prepare(std::string_view text, bool case_insensitive, bool special_char_insensitive,
             PreparedText& prepared, std::string& scratch);

// The preparation of an ASCII character, which needs no context.
constexpr char prepare_ascii(char c, bool case_insensitive, bool special_char_insensitive) {
    if (c == '\n') return ' ';
    if (case_insensitive && c >= 'A' && c <= 'Z') return static_cast<char>(c + ('a' - 'A'));
    if (special_char_insensitive && c == '@') return 'a';
    return c;
}

// The bytes of an original text whose preparation puts byte `b` (of a
// prepared key) into the prepared text, when no other character's does: `b`
// and, with case folding, its capital. Empty when other characters do
// (U+0130 gives 'i' and the Kelvin sign 'k'; the fold of special characters
// gives 'a', 'c', 'e', 'i', 'u'; a line feed gives a space) or when `b` is
// not ASCII.
std::string anchor_sources(char b, bool case_insensitive, bool special_char_insensitive);

// Characters of the preparation of a stretch of an original: one per
// character but U+0130, which case folding makes two.
std::uint64_t prepared_char_count(std::string_view part, bool case_insensitive);

// Pieces of an original text, each prepared on its own, holding every
// stretch of the prepared text that lies within `margin` characters of a
// chosen place of the original, an ASCII byte that prepares to itself (an
// anchor: anchor_for()); and the count of prepared characters before any
// byte of the original. A piece begins and ends at a cut of lowercasing
// (is_lowercase_cut) or at an end of the text, so it is prepared as it is
// within the whole text. With `whole_white_runs` a piece also holds the
// whole white runs at its ends: the characters just outside it, if any, are
// not white space.
class PreparedStretches {
public:
    // `ascii` says that the original is all ASCII (false means nothing).
    PreparedStretches(std::string_view original, bool ascii, bool case_insensitive,
                      bool special_char_insensitive, std::uint64_t margin,
                      bool whole_white_runs = false);

    // Prepares the piece around the anchor at byte `hit`, unless the last
    // one holds it; tells whether the piece is new.
    bool prepare_around(std::size_t hit);
    const PreparedText& piece() const { return piece_; }
    // Characters of the prepared text before the piece.
    std::uint64_t index() const { return index_; }
    // The piece's first byte in the original.
    std::size_t start() const { return start_; }
    // Whether the piece begins where the text begins, ends where it ends.
    bool at_text_start() const { return start_ == 0; }
    bool at_text_end() const { return end_ == original_.size(); }
    // Characters of the prepared text before byte `at` of the original (a
    // character boundary), counted on from the last byte asked for.
    std::uint64_t index_at(std::size_t at);
    // The prepared text's length in characters.
    std::uint64_t prepared_length() const;

private:
    std::uint64_t prepared_chars(std::string_view part) const;
    // Moves the count of prepared characters to byte `at`.
    void count_to(std::size_t at);
    std::size_t cut_after(std::size_t hit) const;
    std::size_t cut_before(std::size_t hit) const;
    // The first and the last byte of the original within `margin`
    // characters of the anchor at byte `hit`, the latter exclusive (or at
    // least those bytes).
    std::size_t reach_before(std::size_t hit) const;
    std::size_t reach_after(std::size_t hit) const;

    std::string_view original_;
    bool ascii_;
    bool case_insensitive_;
    bool special_char_insensitive_;
    std::uint64_t margin_;
    bool whole_white_runs_;
    std::size_t reach_;  // bytes that hold at least `margin` characters
    std::size_t counted_byte_ = 0;     // a byte of the original, and the number of
    std::uint64_t counted_chars_ = 0;  // characters of the prepared text before it
    std::size_t start_ = 0;           // where the last piece began
    std::size_t end_ = 0;             // and where it ended
    std::uint64_t index_ = 0;
    bool prepared_ = false;  // whether a piece was prepared
    PreparedText piece_;
    std::string scratch_;  // room reused by prepare()
};

}  // namespace spotter::preprocessor
