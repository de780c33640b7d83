#pragma once

// Anchors for searching a prepared key in an original text that is only
// prepared around them (PreparedStretches), or, when it is ASCII, read in
// place (ascii_occurrences).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_search/byte_search.hpp"

namespace spotter::preprocessor {

// Bytes of the key to look for in the original: the pair, or the lone
// byte, least frequent in text by the byte search's table among the key's
// bytes that only their own byte of the original prepares to (and, with
// case folding, its capital: anchor_sources). Two such bytes are paired
// only when every byte between them in the key is one too, and they lie
// fewer than 32 bytes apart: each byte of that stretch of the prepared
// text then comes from one ASCII byte of the original, so the two lie as
// far apart there. The pair's first byte is the key's byte (lowercase), at
// `offset` in the key. None when the key has no such byte.
struct Anchors {
    byte_search::BytePair pair;
    std::size_t offset;
};
std::optional<Anchors> anchor_for(std::string_view key, bool case_insensitive,
                                  bool special_char_insensitive);

// The byte offset of every occurrence of the key in the preparation of an
// ASCII original (byte offsets are character positions there), in
// ascending order, handed to `found`. ASCII characters prepare one to one
// and without context, so each anchor hit is compared in place, byte by
// prepared byte, and nothing is copied.
void ascii_occurrences(std::string_view original, std::string_view key, const Anchors& anchors,
                       bool case_insensitive, bool special_char_insensitive,
                       const std::function<void(std::size_t)>& found);

// The first and last bytes of the preparation of two-byte characters, which
// needs no context but for capital sigma (left out), prepared as first met.
class TwoByteEnds {
public:
    TwoByteEnds(bool case_insensitive, bool special_char_insensitive)
        : case_insensitive_(case_insensitive),
          special_char_insensitive_(special_char_insensitive), ends_(0x800) {}

    // Whether the preparation of the character at byte `at` may begin
    // (`front`) or end with byte `b`: false only for a two-byte character
    // whose preparation does not.
    bool may_meet(std::string_view text, std::size_t at, char b, bool front);

private:
    struct Ends {
        char first = 0;
        char last = 0;
        bool known = false;
    };
    bool case_insensitive_;
    bool special_char_insensitive_;
    std::vector<Ends> ends_;  // by code point
};

// Whether an occurrence of the key in the prepared text can hold the anchor
// (`anchor`, a byte of the key) at byte `hit` of the original. ASCII
// characters prepare one to one and without context, so for each place j of
// the anchor in the key, the ASCII bytes next to the hit, up to the first
// other byte either way, must prepare to the key's bytes next to j (and the
// text must not end among them); a two-byte character met there must
// prepare to something that begins (after the run) or ends (before it) with
// the key's byte at its place.
bool may_hold(std::string_view original, std::size_t hit, std::string_view key, char anchor,
              bool case_insensitive, bool special_char_insensitive, TwoByteEnds& two_byte);

}  // namespace spotter::preprocessor
