#pragma once

// Every occurrence of many byte keys in a text, found in one pass by an
// automaton over the keys (a trie whose nodes know their longest proper
// suffix that is also a node, so that no byte of the text is read twice).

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
    // ascending order of the byte where the occurrence ends. `ascii` says that
    // `text` is all ASCII, so that character positions are byte offsets;
    // otherwise `text` must be valid UTF-8, and keys valid UTF-8 too (then
    // they match at character boundaries only).
    std::vector<Hit> find_all(std::string_view text, bool ascii) const;

    // The number of keys.
    std::size_t size() const { return key_bytes_.size(); }

private:
    // Nodes are numbered in breadth-first order, the root 0, so that a node's
    // suffix link has a smaller number, and the shallow nodes, which have a
    // complete row, are the first `rows_ / 256`.
    struct Node {
        std::uint32_t first_edge;  // the node's children: edges [first_edge, first_edge + edges)
        std::uint32_t edges;
        std::uint32_t fail;        // longest proper suffix that is a node
        std::int32_t key;          // the key that ends here, or -1
        std::uint32_t next_key;    // nearest node down the suffix chain where a key ends, or 0
    };
    std::vector<Node> nodes_;
    std::vector<std::uint8_t> edge_bytes_;
    std::vector<std::uint32_t> edge_targets_;
    // 256 transitions per shallow node, each a node number with `reports`
    // set where a key ends at that node or down its suffix chain.
    std::vector<std::uint32_t> rows_;
    std::vector<std::uint32_t> key_chars_;
    std::vector<std::uint32_t> key_bytes_;

    std::uint32_t child(std::uint32_t node, std::uint8_t byte) const;
    std::uint32_t step(std::uint32_t node, std::uint8_t byte) const;
    template <bool Ascii>
    std::vector<Hit> scan(std::string_view text) const;
};

}  // namespace spotter::multi_search
