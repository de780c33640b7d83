#include "multi_search/multi_search.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "preprocessor/chars.hpp"

namespace spotter::multi_search {

namespace {

// Nodes this shallow get a complete row of children, at most `max_rows` of
// them: most walks end there, and a row answers with one load.
constexpr std::uint32_t row_depth = 2;
constexpr std::size_t max_rows = 2048;

// Above this many children a node's edges are searched by halving.
constexpr std::uint32_t linear_edges = 12;

// Keys of at least this many bytes are picked by their first four bytes,
// hashed to one of 2^quad_bits bits.
constexpr std::size_t quad = 4;
constexpr unsigned quad_bits = 18;

std::uint32_t quad_bit(const std::uint8_t* bytes) {
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return (word * 0x9E3779B1U) >> (32 - quad_bits);
}

}  // namespace

KeySearch::KeySearch(const std::vector<std::string>& keys)
    : pairs_(65536 / 64, 0), quads_((std::size_t{1} << quad_bits) / 64, 0) {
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
        nodes_[n] = Node{edge, first[old + 1] - first[old], key_at[old]};
        for (std::uint32_t i = first[old]; i < first[old + 1]; ++i, ++edge) {
            edge_bytes_[edge] = edges[children[i]].byte;
            edge_targets_[edge] = next_number++;
        }
    }

    std::size_t shallow = 0;
    while (shallow < count && shallow < max_rows && depth[shallow] <= row_depth) ++shallow;
    rows_.assign(shallow * 256, 0);
    for (std::uint32_t node = 0; node < shallow; ++node) {
        const Node& n = nodes_[node];
        for (std::uint32_t e = n.first_edge; e < n.first_edge + n.edges; ++e) {
            rows_[node * 256 + edge_bytes_[e]] = edge_targets_[e];
        }
    }

    const auto mark = [&](unsigned pair) { pairs_[pair / 64] |= std::uint64_t{1} << (pair % 64); };
    key_chars_.reserve(keys.size());
    for (const std::string& key : keys) {
        const auto b0 = static_cast<std::uint8_t>(key[0]);
        if (key.size() >= quad) {
            const std::uint32_t bit = quad_bit(reinterpret_cast<const std::uint8_t*>(key.data()));
            quads_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        } else if (key.size() == 1) {
            for (unsigned b1 = 0; b1 < 256; ++b1) mark(b0 << 8 | b1);
        } else {
            mark(b0 << 8 | static_cast<std::uint8_t>(key[1]));
        }
        key_chars_.push_back(static_cast<std::uint32_t>(preprocessor::char_count(key)));
    }
}

// The child of `node` on `byte`, or 0 (the root is nobody's child).
std::uint32_t KeySearch::child(std::uint32_t node, std::uint8_t byte) const {
    if (node < rows_.size() / 256) return rows_[node * 256 + byte];
    const Node& n = nodes_[node];
    const std::uint8_t* first = edge_bytes_.data() + n.first_edge;
    const std::uint8_t* last = first + n.edges;
    const std::uint8_t* e = first;
    if (n.edges <= linear_edges) {
        while (e != last && *e != byte) ++e;
    } else {
        e = std::lower_bound(first, last, byte);
    }
    if (e == last || *e != byte) return 0;
    return edge_targets_[static_cast<std::size_t>(e - edge_bytes_.data())];
}

std::vector<Hit> KeySearch::find_all(std::string_view text, bool ascii) const {
    std::vector<Hit> hits;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t counted = 0;  // characters before byte `counted` are in `chars`
    std::uint64_t chars = 0;
    // Whether a key can start with the bytes at p: a short key by its first
    // two, where the byte after the text stands for any byte, since keys of
    // one byte are marked with every second byte; a longer one, which needs
    // four bytes of text, by its first four.
    const auto may_start = [&](std::size_t p) -> bool {
        const unsigned pair = static_cast<unsigned>(bytes[p]) << 8 | (p + 1 < n ? bytes[p + 1] : 0);
        const bool short_key = pairs_[pair / 64] >> (pair % 64) & 1;
        if (p + quad > n) return short_key;
        const std::uint32_t bit = quad_bit(bytes + p);
        return short_key || (quads_[bit / 64] >> (bit % 64) & 1);
    };
    // Every key that starts at p.
    const auto walk = [&](std::size_t p) {
        std::uint64_t index = p;
        if (!ascii) {
            chars += preprocessor::char_count(text.substr(counted, p - counted));
            counted = p;
            index = chars;
        }
        std::uint32_t node = 0;
        for (std::size_t i = p; i < n; ++i) {
            node = child(node, bytes[i]);
            if (node == 0) break;
            if (nodes_[node].key >= 0) {
                hits.push_back({static_cast<std::uint32_t>(nodes_[node].key), {p, index}});
            }
        }
    };
    // Eight places tested at once, without branches, then walked in order.
    constexpr std::size_t block = 8;
    std::size_t p = 0;
    for (; p + block < n; p += block) {
        unsigned starts = 0;
        for (std::size_t j = 0; j < block; ++j) starts |= unsigned{may_start(p + j)} << j;
        while (starts != 0) {
            walk(p + static_cast<std::size_t>(__builtin_ctz(starts)));
            starts &= starts - 1;
        }
    }
    for (; p < n; ++p) {
        if (may_start(p)) walk(p);
    }
    return hits;
}

}  // namespace spotter::multi_search
