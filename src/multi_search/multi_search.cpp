#include "multi_search/multi_search.hpp"

#include <algorithm>
#include <numeric>

#include "preprocessor/chars.hpp"

namespace spotter::multi_search {

namespace {

constexpr std::uint32_t none = 0xFFFFFFFF;

// The flag on a transition to a node where a key ends or down whose suffix
// chain one does; node numbers stay below it.
constexpr std::uint32_t reports = 0x80000000;

// Nodes this shallow get a complete transition row, at most `max_rows` of
// them: most steps of a scan end there, and a row answers them with one load.
constexpr std::uint32_t row_depth = 2;
constexpr std::size_t max_rows = 2048;

// Above this many children a node's edges are searched by halving.
constexpr std::uint32_t linear_edges = 12;

}  // namespace

KeySearch::KeySearch(const std::vector<std::string>& keys) {
    // The trie, built from the keys in byte order: each key shares its path
    // with the one before it up to their common prefix, so a node's children
    // are created in ascending order of their byte.
    std::vector<std::uint32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0U);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    struct Edge {
        std::uint32_t parent;
        std::uint8_t byte;
        std::uint32_t child;
    };
    std::vector<Edge> edges;
    std::vector<std::int32_t> key_at{-1};  // by creation number
    std::vector<std::uint32_t> path{0};    // nodes along the previous key
    std::string_view previous;
    for (const std::uint32_t k : order) {
        const std::string_view key = keys[k];
        std::size_t shared = 0;
        while (shared < key.size() && shared < previous.size() && key[shared] == previous[shared]) {
            ++shared;
        }
        path.resize(shared + 1);
        for (std::size_t i = shared; i < key.size(); ++i) {
            const auto node = static_cast<std::uint32_t>(key_at.size());
            key_at.push_back(-1);
            edges.push_back({path.back(), static_cast<std::uint8_t>(key[i]), node});
            path.push_back(node);
        }
        key_at[path.back()] = static_cast<std::int32_t>(k);
        previous = key;
    }

    // Children by parent, in creation order within each.
    const std::size_t count = key_at.size();
    std::vector<std::uint32_t> first(count + 1, 0);
    for (const Edge& e : edges) ++first[e.parent + 1];
    for (std::size_t n = 0; n < count; ++n) first[n + 1] += first[n];
    std::vector<std::uint32_t> children(edges.size());
    {
        std::vector<std::uint32_t> filled(first.begin(), first.end() - 1);
        for (std::uint32_t e = 0; e < edges.size(); ++e) children[filled[edges[e].parent]++] = e;
    }

    // Renumbered breadth-first; each node's children take consecutive numbers.
    std::vector<std::uint32_t> bfs{0};
    std::vector<std::uint32_t> depth{0};
    for (std::size_t q = 0; q < bfs.size(); ++q) {
        for (std::uint32_t i = first[bfs[q]]; i < first[bfs[q] + 1]; ++i) {
            bfs.push_back(edges[children[i]].child);
            depth.push_back(depth[q] + 1);
        }
    }
    nodes_.resize(count);
    edge_bytes_.resize(edges.size());
    edge_targets_.resize(edges.size());
    std::uint32_t edge = 0;
    std::uint32_t next_number = 1;
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::uint32_t old = bfs[n];
        nodes_[n] = Node{edge, first[old + 1] - first[old], 0, key_at[old], 0};
        for (std::uint32_t i = first[old]; i < first[old + 1]; ++i, ++edge) {
            edge_bytes_[edge] = edges[children[i]].byte;
            edge_targets_[edge] = next_number++;
        }
    }

    // Suffix links in breadth-first order: a node's link is shallower than
    // the node, so it is complete when the node is reached.
    for (std::uint32_t parent = 0; parent < count; ++parent) {
        const Node& p = nodes_[parent];
        for (std::uint32_t e = p.first_edge; e < p.first_edge + p.edges; ++e) {
            std::uint32_t link = 0;
            if (parent != 0) {
                std::uint32_t f = p.fail;
                std::uint32_t c = child(f, edge_bytes_[e]);
                while (c == none && f != 0) {
                    f = nodes_[f].fail;
                    c = child(f, edge_bytes_[e]);
                }
                link = c == none ? 0 : c;
            }
            Node& n = nodes_[edge_targets_[e]];
            n.fail = link;
            n.next_key = nodes_[link].key >= 0 ? link : nodes_[link].next_key;
        }
    }

    // Complete rows for the shallow nodes, the root's first: a byte without
    // a child goes where the node's suffix link goes on it.
    std::size_t shallow = 0;
    while (shallow < count && shallow < max_rows && depth[shallow] <= row_depth) ++shallow;
    rows_.resize(shallow * 256);
    for (std::uint32_t node = 0; node < shallow; ++node) {
        for (std::uint32_t b = 0; b < 256; ++b) {
            const std::uint32_t c = child(node, static_cast<std::uint8_t>(b));
            rows_[node * 256 + b] = c != none  ? c | (nodes_[c].key >= 0 || nodes_[c].next_key != 0 ? reports : 0)
                                    : node == 0 ? 0
                                                : rows_[nodes_[node].fail * 256 + b];
        }
    }

    key_chars_.reserve(keys.size());
    key_bytes_.reserve(keys.size());
    for (const std::string& key : keys) {
        key_chars_.push_back(static_cast<std::uint32_t>(preprocessor::char_count(key)));
        key_bytes_.push_back(static_cast<std::uint32_t>(key.size()));
    }
}

std::uint32_t KeySearch::child(std::uint32_t node, std::uint8_t byte) const {
    const Node& n = nodes_[node];
    const std::uint8_t* first = edge_bytes_.data() + n.first_edge;
    const std::uint8_t* last = first + n.edges;
    const std::uint8_t* e = first;
    if (n.edges <= linear_edges) {
        while (e != last && *e != byte) ++e;
    } else {
        e = std::lower_bound(first, last, byte);
    }
    if (e == last || *e != byte) return none;
    return edge_targets_[static_cast<std::size_t>(e - edge_bytes_.data())];
}

// The transition from `node` on `byte`, with the `reports` flag.
std::uint32_t KeySearch::step(std::uint32_t node, std::uint8_t byte) const {
    for (;;) {
        if (node < rows_.size() / 256) return rows_[node * 256 + byte];
        const std::uint32_t c = child(node, byte);
        if (c != none) {
            return c | (nodes_[c].key >= 0 || nodes_[c].next_key != 0 ? reports : 0);
        }
        node = nodes_[node].fail;
    }
}

template <bool Ascii>
std::vector<Hit> KeySearch::scan(std::string_view text) const {
    std::vector<Hit> hits;
    const std::uint32_t shallow = static_cast<std::uint32_t>(rows_.size() / 256);
    const std::uint32_t* const rows = rows_.data();
    std::uint32_t state = 0;
    std::uint64_t chars = 0;  // characters begun up to the current byte
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if constexpr (!Ascii) chars += (byte & 0xC0) != 0x80;
        const std::uint32_t node = state & ~reports;
        state = node < shallow ? rows[node * 256 + byte] : step(node, byte);
        if (!(state & reports)) continue;
        const std::uint32_t at_node = state & ~reports;
        for (std::uint32_t k = nodes_[at_node].key >= 0 ? at_node : nodes_[at_node].next_key;
             k != 0; k = nodes_[k].next_key) {
            const auto key = static_cast<std::uint32_t>(nodes_[k].key);
            const std::size_t at = i + 1 - key_bytes_[key];
            hits.push_back({key, {at, Ascii ? at : chars - key_chars_[key]}});
        }
    }
    return hits;
}

std::vector<Hit> KeySearch::find_all(std::string_view text, bool ascii) const {
    return ascii ? scan<true>(text) : scan<false>(text);
}

}  // namespace spotter::multi_search
