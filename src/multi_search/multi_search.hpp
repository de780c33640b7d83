#pragma once

// Every occurrence of many byte keys in a text, found in one pass: a table of
// the short keys' first two bytes and a hashed table of the longer keys'
// first four bytes pick the places where a key can start, and a trie of the
// keys, walked from each such place, finds those that do.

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

class KeySearch {
public:
    // Indexes `keys`, which must be non-empty and distinct, and fewer than 2^31.
    explicit KeySearch(const std::vector<std::string>& keys);

    // Every occurrence of every key in `text`, overlapping ones included, in
    // ascending order of their start (shorter keys first at one start).
    // `ascii` says that `text` is all ASCII, so that character positions are
    // byte offsets; otherwise `text` must be valid UTF-8, and keys valid
    // UTF-8 too (then they match at character boundaries only).
    std::vector<Hit> find_all(std::string_view text, bool ascii) const;

    // The number of keys.
    std::size_t size() const { return key_chars_.size(); }

private:
    // Nodes are numbered in breadth-first order, the root 0, so that the
    // shallow nodes, which have a complete row of children, come first.
    struct Node {
        std::uint32_t first_edge;  // the node's children: edges [first_edge, first_edge + edges)
        std::uint32_t edges;
        std::int32_t key;          // the key that ends here, or -1
    };
    std::vector<Node> nodes_;
    std::vector<std::uint8_t> edge_bytes_;
    std::vector<std::uint32_t> edge_targets_;
    std::vector<std::uint32_t> rows_;   // 256 children per shallow node, 0 for none
    std::vector<std::uint64_t> pairs_;  // bit (b0 << 8 | b1): a key of under 4 bytes can start with b0 b1
    std::vector<std::uint64_t> quads_;  // bit quad_bit(b0..b3): a longer key can start with them
    std::vector<std::uint32_t> key_chars_;

    std::uint32_t child(std::uint32_t node, std::uint8_t byte) const;
};

}  // namespace spotter::multi_search
