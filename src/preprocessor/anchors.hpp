#pragma once

// Anchors for searching a prepared key in an original text that is read in
// place around them, prepared only in pieces where that cannot tell
// (folded_occurrences), or, when it is ASCII, read in place
// (ascii_occurrences).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_search/byte_search.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::preprocessor {

// Bytes of the key to look for in the original: the pair, or the lone
// byte, least frequent in text by the byte search's table among the key's
// bytes that only their own byte of the original prepares to (and, with
// case folding, its capital: anchor_sources). Two such bytes are paired
// only when they lie fewer than 32 bytes apart and every character between
// them in the key is one too, a space, or a two-byte character that only
// two-byte characters prepare to, each to it alone (two_byte_sources_only):
// that stretch of the prepared text then comes from as many bytes of the
// original, so the two lie as far apart there. The pair's first byte is the key's byte (lowercase), at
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

// The preparation of two-byte characters, which needs no context but for
// capital sigma, each prepared as first met.
class TwoByteForms {
public:
    TwoByteForms(bool case_insensitive, bool special_char_insensitive)
        : case_insensitive_(case_insensitive),
          special_char_insensitive_(special_char_insensitive), forms_(0x800) {}

    // The prepared form of the two-byte character at byte `at` of `text`
    // (with case folding, not capital sigma).
    std::string_view form(std::string_view text, std::size_t at);

private:
    struct Form {
        char bytes[4];
        unsigned char size = 0;  // 0: not yet prepared
    };
    bool case_insensitive_;
    bool special_char_insensitive_;
    std::vector<Form> forms_;  // by code point
};

// The occurrence of the key in the prepared text whose anchor byte,
// key[offset], is the original's byte `hit`, decided on the original: its
// characters are prepared one by one out from the hit, ASCII ones and
// two-byte ones without context (TwoByteForms), capital sigma by its
// neighbours (final_sigma_at), each to one character. `unsure` when a
// character on the way prepares otherwise (U+0130, with case folding, to
// two) or is not tabled (three or four bytes, or the neighbours deciding a
// sigma's form).
struct InPlace {
    enum class Kind { none, found, unsure };
    Kind kind;
    std::size_t start = 0;  // the occurrence's bytes in the original, when found
    std::size_t end = 0;
};
InPlace occurrence_at(std::string_view original, std::size_t hit, std::string_view key,
                      std::size_t offset, bool case_insensitive, bool special_char_insensitive,
                      TwoByteForms& forms);

// The key's bytes, each with the one bit (0x20) in which a byte of the
// original may differ from it: a capital's, where the character with that
// bit cleared prepares, alone, to the key's character, as the character
// itself does; and capital sigma for a small sigma before a character that
// is cased in each form that agrees. A stretch of the original that agrees
// with every byte is an occurrence: each of its characters is one of those,
// and needs no context (ASCII and two-byte characters) but a capital sigma,
// which the next character makes small. Other occurrences
// (accents folded, U+0130, the Kelvin sign, capitals further apart, a line
// feed for a space) disagree somewhere and are left to occurrence_at. None
// for a key with a character of three or four bytes, or one that does not
// prepare to itself.
class CapitalMasks {
public:
    static std::optional<CapitalMasks> of(std::string_view key, TwoByteForms& forms,
                                          bool case_insensitive, bool special_char_insensitive);

    // Whether the original's bytes from `start` agree with the key.
    bool agree(std::string_view original, std::size_t start) const;

private:
    std::string_view key_;
    std::string masks_;         // per byte of the key: 0x20 or 0
    std::vector<bool> sigmas_;  // at the key's small sigmas that a capital may stand for
};

// An occurrence of the key in the prepared text, placed in the text it is
// read from: the original, or a prepared piece of it.
struct FoldedOccurrence {
    std::string_view text;  // the original, or a piece
    std::size_t at;         // the occurrence's first byte there
    std::size_t bytes;      // and its bytes there
    std::uint64_t index;    // its first character in the whole prepared text
    bool more_before;       // whether the text is a piece with more before it
    bool more_after;        // or after it
};

// Every occurrence of the key in the preparation of `original`, in ascending
// order, handed to `found`. Each hit of the anchors is decided in place
// (occurrence_at), or, where it cannot be, in the piece `pieces` prepares
// around it; `pieces` also counts the prepared characters before each
// occurrence. Nothing else of the text is prepared.
void folded_occurrences(std::string_view original, std::string_view key, const Anchors& anchors,
                        bool case_insensitive, bool special_char_insensitive,
                        PreparedStretches& pieces,
                        const std::function<void(const FoldedOccurrence&)>& found);

}  // namespace spotter::preprocessor
