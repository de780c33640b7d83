#pragma once

// Substring search over bytes, for keys searched in UTF-8 texts: a valid
// UTF-8 key can only match a valid UTF-8 text at character boundaries.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace spotter::byte_search {

// One byte of a key to test at every place p of the text: (text[p + offset]
// | mask) == value. A zero mask asks for the byte itself; others let
// further bytes pass, which a full comparison then turns away.
struct AnchorByte {
    std::size_t offset;
    char value;
    char mask;
};

// A key prepared for repeated searches. Blocks of text are tested for two
// anchor bytes of the key at once, the two rarest in text by a fixed table of
// byte frequencies, or three where those two together are still common;
// only positions where all agree are compared in full (vectors as wide as
// preprocessor::widest_vectors allows). With `line_feeds_as_spaces` the
// text is read as its preparation would leave it: a space of the key also
// matches a line feed of the text (and anchors are never spaces, so the key
// needs another byte). Requires a non-empty key,
// which must outlive the searcher.
class Searcher {
public:
    explicit Searcher(std::string_view key, bool line_feeds_as_spaces = false);

    // Byte offset of the first occurrence of the key in `text` at or after
    // `from`, or std::string_view::npos.
    std::size_t find(std::string_view text, std::size_t from) const;

private:
    bool matches(const char* at) const;

    std::string_view key_;
    AnchorByte anchors_[3];   // rarest first, at distinct offsets
    std::size_t count_;   // anchors in use: 1 to 3
    bool spaces_;         // the key holds a space that may meet a line feed
};

// How often byte `b` occurs in text by the table the searcher's anchors come
// from: only the order means anything, rarer bytes lower.
std::uint16_t frequency(unsigned char b);

// Two bytes at a fixed distance, each compared after an OR with its mask:
// 0x20 lets an ASCII lowercase letter's capital pass too, 0 asks for the
// byte itself. A lone byte is a pair at distance 0 with itself.
struct BytePair {
    char first;
    char first_mask;
    std::size_t distance;  // from the first byte to the second
    char second;
    char second_mask;
};

// Byte offset of the first p at or after `from` with both bytes of `pair`
// in place, (text[p] | first_mask) == first and (text[p + distance] |
// second_mask) == second, or std::string_view::npos.
std::size_t find_pair(std::string_view text, std::size_t from, const BytePair& pair);

// Byte offset of the first occurrence of `key` in `text` at or after `from`,
// or std::string_view::npos. Requires a non-empty key. A caller searching one
// key many times builds one Searcher instead.
std::size_t find(std::string_view text, std::string_view key, std::size_t from);

// Every occurrence of every key in `text`, overlapping ones included, in
// ascending order of position (keys in their order where several start at
// one position), found in one pass, with the character position of each
// (`text` being UTF-8; `ascii` says that it is all ASCII, so that positions
// are byte offsets). Requires non-empty keys.
struct Hit {
    std::size_t at;
    std::size_t key;       // index into keys
    std::uint64_t index;   // characters before byte `at`
};
// With `starts_below`, occurrences that start there or later may be left
// out (a caller that reads a view past its stretch only to complete the keys
// that start in it).
std::vector<Hit> find_all(std::string_view text, const std::vector<std::string>& keys,
                          bool ascii, std::size_t starts_below = static_cast<std::size_t>(-1));
// find_all() into `hits` (replacing its contents), so that a caller searching
// many blocks of a text reuses one buffer.
void find_all_into(std::string_view text, const std::vector<std::string>& keys, bool ascii,
                   std::size_t starts_below, std::vector<Hit>& hits);

}  // namespace spotter::byte_search
