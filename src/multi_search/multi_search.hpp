#pragma once

// Every occurrence of many byte keys in a text, found in one pass: where the
// processor has AVX-512 (or AVX2), 64 (32) places at a time are picked by
// their first byte, the byte after it and (for wanted places only) the byte
// before it; then a table of the keys' first two bytes and small Bloom
// filters of the longer keys' first four or eight bytes pick the places where
// a key can start (with AVX-512, eight places at a time from a batch of those
// picked), and a trie of the keys, walked from each such place, finds those
// that do.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace spotter::multi_search {

// Where a key occurs in a UTF-8 text: byte offset and character position of
// its first byte.
struct Occurrence {
    std::size_t at;
    std::uint64_t index;
};

// One occurrence of key number `key`.
struct Hit {
    std::uint32_t key;
    Occurrence where;
};

// The bytes after which an occurrence is wanted, by byte value; the last
// entry stands for the start of the text.
using Follows = std::array<bool, 257>;

class KeySearch {
public:
    // Indexes `keys`, which must be non-empty and distinct, and fewer than 2^31.
    explicit KeySearch(const std::vector<std::string>& keys);

    // Every occurrence of every key in `text`, overlapping ones included, in
    // ascending order of their start (shorter keys first at one start).
    // `ascii` says that `text` is all ASCII, so that character positions are
    // byte offsets; otherwise `text` must be valid UTF-8, and keys valid
    // UTF-8 too (then they match at character boundaries only). With
    // `follows`, only the occurrences at places it admits (by the byte as it
    // stands). With `line_feeds_as_spaces`, each line feed of `text` is read
    // as a space, as in a text that preparation has copied.
    std::vector<Hit> find_all(std::string_view text, bool ascii,
                              const Follows* follows = nullptr,
                              bool line_feeds_as_spaces = false) const;

    // The number of keys.
    std::size_t size() const { return key_chars_.size(); }

private:
    // The trie, one record per node in depth-first order, a node named by
    // the offset of its record (the root 0): the key that ends there plus
    // one (0 for none), the number of children m, their bytes in ascending
    // order packed four to a word, and the offsets of the children. A walk
    // reads one record per byte, mostly within one cache line.
    std::vector<std::uint32_t> trie_;
    std::array<std::uint32_t, 256> root_row_{};  // the root's children by byte, 0 for none
    // Where a key has under four bytes, the node of every two bytes a key
    // starts with, by 256 * b0 + b1; 0 for none.
    std::vector<std::uint32_t> pair_nodes_;
    // Two bits per pair of bytes b0 b1, at 2 * (b0 << 8 | b1): the low one
    // says that a key of under four bytes can start with them, the high one
    // that a longer key can.
    std::vector<std::uint64_t> pairs_;
    // Per longer key of under eight bytes, two bits of one word, both picked
    // by its first `medium_bytes_` bytes, and per key of eight bytes or
    // more, two picked by its first eight (`eight_bits` of those bytes): a
    // place whose words lack either of their bits starts none.
    std::vector<std::uint64_t> quads_;
    std::vector<std::uint64_t> eights_;
    unsigned quads_log_ = 0;   // the tables' sizes, as powers of two
    unsigned eights_log_ = 0;
    bool short_keys_ = false;  // whether a key has under four bytes
    // The fewest bytes a key of four to seven has (0 for no such key), and
    // the mask of as many low bytes of a word.
    std::size_t medium_bytes_ = 0;
    std::uint64_t medium_mask_ = 0;
    // Per distinct first four bytes of a longer key, (bytes << 32 | node):
    // the node they lead to; 0 for an empty slot.
    std::vector<std::uint64_t> quad_nodes_;
    unsigned quad_slot_shift_ = 0;
    std::vector<std::uint32_t> key_chars_;
    // The bytes a key can start with, and those that can come second (every
    // byte if a key has one byte only), as `ByteClass` tables.
    std::array<std::uint8_t, 32> firsts_{};
    std::array<std::uint8_t, 32> seconds_{};

    std::uint32_t child(std::uint32_t node, std::uint8_t byte) const;
    std::uint32_t quad_node(std::uint32_t four) const;
};

}  // namespace spotter::multi_search
