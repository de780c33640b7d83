#include "multi_search/multi_search.hpp"

#include <algorithm>
#include <numeric>

#include "preprocessor/chars.hpp"

namespace spotter::multi_search {

namespace {

constexpr std::uint32_t none = 0xFFFFFFFF;

// Nodes this shallow get a complete transition row: most steps of a scan
// end there, and a row answers them without following suffix links.
constexpr std::uint32_t row_depth = 1;

// Above this many children a node's edges are searched by halving.
constexpr std::uint16_t linear_edges = 12;

}  // namespace

KeySearch::KeySearch(const std::vector<std::string>& keys) {
    // Keys in byte order: each key shares its path with the one before it up
    // to their common prefix, and a node's children are created in ascending
    // order of their byte.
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
    std::vector<std::uint32_t> depth{0};
    nodes_.push_back(Node{0, 0, false, 0, -1, 0, -1});
    std::vector<std::uint32_t> path{0};  // nodes along the previous key
    std::string_view previous;
    for (const std::uint32_t k : order) {
        const std::string_view key = keys[k];
        std::size_t shared = 0;
        while (shared < key.size() && shared < previous.size() && key[shared] == previous[shared]) {
            ++shared;
        }
        path.resize(shared + 1);
        for (std::size_t i = shared; i < key.size(); ++i) {
            const auto node = static_cast<std::uint32_t>(nodes_.size());
            nodes_.push_back(Node{0, 0, false, 0, -1, 0, -1});
            depth.push_back(static_cast<std::uint32_t>(i + 1));
            edges.push_back({path.back(), static_cast<std::uint8_t>(key[i]), node});
            path.push_back(node);
        }
        nodes_[path.back()].key = static_cast<std::int32_t>(k);
        previous = key;
    }

    // Edges grouped by parent, in creation order within each.
    for (const Edge& e : edges) ++nodes_[e.parent].edges;
    std::uint32_t offset = 0;
    for (Node& node : nodes_) {
        node.first_edge = offset;
        offset += node.edges;
    }
    edge_bytes_.resize(edges.size());
    edge_targets_.resize(edges.size());
    std::vector<std::uint32_t> filled(nodes_.size(), 0);
    for (const Edge& e : edges) {
        const std::uint32_t at = nodes_[e.parent].first_edge + filled[e.parent]++;
        edge_bytes_[at] = e.byte;
        edge_targets_[at] = e.child;
    }

    // Suffix links in breadth-first order: a node's link is shallower than
    // the node, so it is complete when the node is reached.
    std::vector<std::uint32_t> queue{0};
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const std::uint32_t parent = queue[q];
        const Node p = nodes_[parent];
        for (std::uint32_t e = p.first_edge; e < p.first_edge + p.edges; ++e) {
            const std::uint32_t node = edge_targets_[e];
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
            Node& n = nodes_[node];
            n.fail = link;
            n.next_key = nodes_[link].key >= 0 ? link : nodes_[link].next_key;
            n.reports = n.key >= 0 || n.next_key != 0;
            queue.push_back(node);
        }
    }

    // Complete rows for the shallow nodes, the root's first: a byte without
    // a child goes where the node's suffix link goes on it.
    for (const std::uint32_t node : queue) {
        if (depth[node] > row_depth) break;
        const auto row = static_cast<std::int32_t>(rows_.size() / 256);
        rows_.resize(rows_.size() + 256);
        for (std::uint32_t b = 0; b < 256; ++b) {
            const std::uint32_t c = child(node, static_cast<std::uint8_t>(b));
            rows_[static_cast<std::size_t>(row) * 256 + b] =
                c != none ? c : node == 0 ? 0 : step(nodes_[node].fail, static_cast<std::uint8_t>(b));
        }
        nodes_[node].row = row;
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
    if (n.edges <= linear_edges) {
        for (const std::uint8_t* e = first; e != last; ++e) {
            if (*e == byte) return edge_targets_[static_cast<std::size_t>(e - edge_bytes_.data())];
        }
        return none;
    }
    const std::uint8_t* e = std::lower_bound(first, last, byte);
    if (e == last || *e != byte) return none;
    return edge_targets_[static_cast<std::size_t>(e - edge_bytes_.data())];
}

std::uint32_t KeySearch::step(std::uint32_t node, std::uint8_t byte) const {
    for (;;) {
        const Node& n = nodes_[node];
        if (n.row >= 0) return rows_[static_cast<std::size_t>(n.row) * 256 + byte];
        const std::uint32_t c = child(node, byte);
        if (c != none) return c;
        node = n.fail;
    }
}

std::vector<Hit> KeySearch::find_all(std::string_view text, bool ascii) const {
    std::vector<Hit> hits;
    std::uint32_t node = 0;
    std::uint64_t chars = 0;  // characters begun up to the current byte
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        chars += (byte & 0xC0) != 0x80;
        node = step(node, byte);
        if (!nodes_[node].reports) continue;
        for (std::uint32_t k = nodes_[node].key >= 0 ? node : nodes_[node].next_key; k != 0;
             k = nodes_[k].next_key) {
            const auto key = static_cast<std::uint32_t>(nodes_[k].key);
            const std::size_t at = i + 1 - key_bytes_[key];
            hits.push_back({key, {at, ascii ? at : chars - key_chars_[key]}});
        }
    }
    return hits;
}

}  // namespace spotter::multi_search
