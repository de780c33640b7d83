#pragma once

// Anchors for searching a prepared key in an original text that is only
// prepared around them (PreparedStretches).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace spotter::preprocessor {

// The key's rarest byte that only known bytes of the original prepare to, as
// the sources of that byte (anchor_sources); empty when it has none.
std::string anchor_for(std::string_view key, bool case_insensitive,
                       bool special_char_insensitive);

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
