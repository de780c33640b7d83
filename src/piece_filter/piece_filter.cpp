#include "piece_filter/piece_filter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "byte_search/byte_search.hpp"
#include "interrupt/interrupt.hpp"
#include "preprocessor/chars.hpp"

namespace spotter::piece_filter {

namespace {

// Keys longer than this are cut evenly: choosing the cut places takes time
// that grows with the square of the key's length.
constexpr std::size_t rare_cut_longest = 64;

// Occurrences found in one block at most: a block of b bytes holds at most
// b × pieces of them.
constexpr std::size_t block_hits = std::size_t{1} << 17;

// Merges ranges that arrive out of order, but never before a bound that the
// caller raises as it searches: ranges wait in a heap until no range still to
// come can start before them, then join the open range or close it.
class Merger {
public:
    explicit Merger(const std::function<void(const StartRange&)>& visit) : visit_(visit) {}

    void add(const StartRange& r) { waiting_.push(r); }

    // Takes in every waiting range that starts before `bound`, which no range
    // still to come does.
    void release_before(std::uint64_t bound) {
        while (!waiting_.empty() && waiting_.top().first < bound) {
            take(waiting_.top());
            waiting_.pop();
        }
    }

    // Starts covered by the ranges taken in so far.
    std::uint64_t covered() const {
        return passed_ + (open_ ? open_->last - open_->first + 1 : 0);
    }

    // Passes on the open range, first stretched to `end` (last start, stretch
    // end) when given.
    void finish(std::optional<std::pair<std::uint64_t, std::size_t>> end = std::nullopt) {
        release_before(UINT64_MAX);
        if (!open_) return;
        if (end) {
            open_->last = end->first;
            open_->stretch_end = end->second;
        }
        visit_(*open_);
        open_.reset();
    }

private:
    struct LaterFirst {
        bool operator()(const StartRange& a, const StartRange& b) const {
            return a.first > b.first;
        }
    };

    void take(const StartRange& r) {
        if (open_ && r.first <= open_->last + 1) {
            open_->last = std::max(open_->last, r.last);
            open_->stretch_end = std::max(open_->stretch_end, r.stretch_end);
            return;
        }
        if (open_) {
            passed_ += open_->last - open_->first + 1;
            visit_(*open_);
        }
        open_ = r;
    }

    const std::function<void(const StartRange&)>& visit_;
    std::priority_queue<StartRange, std::vector<StartRange>, LaterFirst> waiting_;
    std::optional<StartRange> open_;
    std::uint64_t passed_ = 0;
};

}  // namespace

namespace {

// `key` cut into `k + 1` pieces of near-equal length, `gap` characters left
// out between each two.
Pieces cut_with_gaps(std::u32string_view key, std::uint64_t k, std::uint64_t gap) {
    const std::uint64_t pieces = k + 1;
    const std::uint64_t kept = key.size() - k * gap;
    Pieces cut;
    for (std::uint64_t i = 0; i < pieces; ++i) {
        const std::uint64_t from = i * kept / pieces;
        const std::uint64_t length = (i + 1) * kept / pieces - from;
        cut.offsets.push_back(from + i * gap);
        cut.lengths.push_back(length);
        cut.keys.push_back(preprocessor::encode(key.substr(cut.offsets.back(), length)));
    }
    return cut;
}

}  // namespace

Pieces cut(std::u32string_view key, std::uint64_t k) {
    Pieces cut = cut_with_gaps(key, k, 0);
    cut.offsets.push_back(key.size());
    return cut;
}

Pieces cut_rare(std::u32string_view key, std::uint64_t k, bool apart) {
    const std::size_t m = key.size();
    const std::size_t gap = apart ? 1 : 0;
    if (m > rare_cut_longest) return apart ? cut_apart(key, k) : cut(key, k);
    // How often a stretch of the key may be met: the product of its bytes'
    // shares of common text, from sums of their logarithms.
    std::vector<double> logs(m + 1, 0.0);
    for (std::size_t c = 0; c < m; ++c) {
        logs[c + 1] = logs[c];
        for (const char b : preprocessor::encode(key.substr(c, 1))) {
            const double share =
                std::max<double>(byte_search::frequency(static_cast<unsigned char>(b)), 1.0) /
                10000.0;
            logs[c + 1] += std::log(share);
        }
    }
    const auto met = [&](std::size_t from, std::size_t to) {
        return std::exp(logs[to] - logs[from]);
    };
    // least[i][e]: the least sum for pieces 0..i with piece i ending at e;
    // piece i + 1 starts `gap` characters later, the last ends at m.
    constexpr double none = std::numeric_limits<double>::infinity();
    const std::size_t pieces = k + 1;
    std::vector<std::vector<double>> least(pieces, std::vector<double>(m + 1, none));
    std::vector<std::vector<std::size_t>> start(pieces, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t e = 1; e <= m; ++e) least[0][e] = met(0, e);
    for (std::size_t i = 1; i < pieces; ++i) {
        for (std::size_t e = 1; e <= m; ++e) {
            for (std::size_t s = 1 + gap; s < e; ++s) {
                if (least[i - 1][s - gap] == none) continue;
                const double sum = least[i - 1][s - gap] + met(s, e);
                if (sum < least[i][e]) {
                    least[i][e] = sum;
                    start[i][e] = s;
                }
            }
        }
    }
    // No such cut (a key too short for its pieces): the even one.
    if (least[k][m] == none) return apart ? cut_apart(key, k) : cut(key, k);
    Pieces rare;
    rare.offsets.resize(pieces);
    rare.lengths.resize(pieces);
    rare.keys.resize(pieces);
    std::size_t e = m;
    for (std::size_t i = pieces; i-- > 0;) {
        const std::size_t s = i == 0 ? 0 : start[i][e];
        rare.offsets[i] = s;
        rare.lengths[i] = e - s;
        rare.keys[i] = preprocessor::encode(key.substr(s, e - s));
        e = s - (i == 0 ? 0 : gap);
    }
    if (!apart) rare.offsets.push_back(m);
    return rare;
}

Pieces cut_apart(std::u32string_view key, std::uint64_t k) { return cut_with_gaps(key, k, 1); }

namespace {

// The starts that an occurrence of a piece admits.
class Around {
public:
    Around(std::string_view text, bool ascii, const Pieces& pieces, std::uint64_t longest)
        : text_(text), ascii_(ascii), pieces_(pieces), reach_(static_cast<std::int64_t>(longest)) {}

    // The range of the windows that can hold piece `key` unchanged at
    // character q, byte `at`; nothing if no window of at most `longest`
    // characters can. Under an alignment of at most k edits, some piece i (at
    // offset o in the key, `length` characters long) is matched unchanged at
    // q; the trimmed window then starts at q - o - d and ends at or after
    // q + |key| - o - k, where |d| <= k. A window of at most `longest`
    // characters that starts at or before its trimmed text therefore starts
    // within
    //   [max(q + length, q + |key| - o - k) - longest, min(q, q - o + k)],
    // which begins after q - longest.
    std::optional<StartRange> operator()(std::uint64_t at_char, std::size_t at,
                                         std::size_t key) const {
        const std::vector<std::uint64_t>& offsets = pieces_.offsets;
        const auto key_length = static_cast<std::int64_t>(offsets.back());
        const auto edits = static_cast<std::int64_t>(pieces_.keys.size()) - 1;
        const auto q = static_cast<std::int64_t>(at_char);
        const auto o = static_cast<std::int64_t>(offsets[key]);
        const auto length = static_cast<std::int64_t>(offsets[key + 1]) - o;
        const std::int64_t first =
            std::max<std::int64_t>(0, std::max(q + length, q + key_length - o - edits) - reach_);
        const std::int64_t last = std::min(q, q - o + edits);
        if (first > last) return std::nullopt;
        return StartRange{static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last),
                          back(at, static_cast<std::uint64_t>(q - first)),
                          forward(at, static_cast<std::uint64_t>(last - q + reach_))};
    }

private:
    // Byte offset `steps` characters before / after byte `at` (or the text's end).
    std::size_t back(std::size_t at, std::uint64_t steps) const {
        if (ascii_) return at - steps;
        for (; steps > 0; --steps) at = preprocessor::char_before(text_, at);
        return at;
    }
    std::size_t forward(std::size_t at, std::uint64_t steps) const {
        if (ascii_) return std::min<std::size_t>(text_.size(), at + steps);
        for (; steps > 0 && at < text_.size(); --steps) at = preprocessor::next_char(text_, at);
        return at;
    }

    std::string_view text_;
    bool ascii_;
    const Pieces& pieces_;
    std::int64_t reach_;
};

}  // namespace

std::vector<StartRange> starts_around(std::string_view text, bool ascii, const Pieces& pieces,
                                      std::uint64_t longest,
                                      const std::vector<byte_search::Hit>& hits) {
    std::vector<StartRange> starts;
    const std::function<void(const StartRange&)> keep = [&](const StartRange& r) {
        starts.push_back(r);
    };
    const Around around(text, ascii, pieces, longest);
    // All the ranges are known at once: sorted, they go through the merger
    // one by one instead of through its heap.
    std::vector<StartRange> ranges;
    ranges.reserve(hits.size());
    for (const byte_search::Hit& hit : hits) {
        if (const auto r = around(hit.index, hit.at, hit.key)) ranges.push_back(*r);
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const StartRange& a, const StartRange& b) { return a.first < b.first; });
    Merger merged(keep);
    for (const StartRange& r : ranges) {
        merged.add(r);
        merged.release_before(r.first + 1);
    }
    merged.finish();
    return starts;
}

void window_starts(std::string_view text, bool ascii, std::u32string_view key, std::uint64_t k,
                   std::uint64_t longest, const std::function<void(const StartRange&)>& visit) {
    // The pieces searched as UTF-8 bytes, a block of text at a time.
    const Pieces pieces = cut(key, k);
    std::size_t longest_piece = 0;
    for (const std::string& piece : pieces.keys) {
        longest_piece = std::max(longest_piece, piece.size());
    }
    const auto chars_in = [&](std::size_t from, std::size_t to) {
        return ascii ? to - from : preprocessor::char_count(text.substr(from, to - from));
    };

    const Around around(text, ascii, pieces, longest);
    const std::size_t block = std::max<std::size_t>(64, block_hits / pieces.keys.size());
    Merger merged(visit);
    std::uint64_t searched = 0;  // characters before byte `from`
    for (std::size_t from = 0; from < text.size();) {
        // Occurrences that start in [from, to); the view reaches past `to`
        // by what the longest piece needs.
        std::size_t to = std::min(text.size(), from + block);
        while (to < text.size() && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) ++to;
        const std::string_view view =
            text.substr(from, std::min(text.size(), to + longest_piece - 1) - from);
        interrupt::poll(view.size() * pieces.keys.size());
        for (const byte_search::Hit& hit : byte_search::find_all(view, pieces.keys, ascii)) {
            if (hit.at >= to - from) break;
            if (const auto r = around(searched + hit.index, from + hit.at, hit.key)) {
                merged.add(*r);
            }
        }
        searched += chars_in(from, to);
        from = to;
        const auto bound = static_cast<std::int64_t>(searched) - static_cast<std::int64_t>(longest) + 1;
        if (bound > 0) merged.release_before(static_cast<std::uint64_t>(bound));
        // Past the first windows' worth of text, a filter that keeps most
        // starts costs more than it saves.
        if (from < text.size() && searched >= 2 * longest && 2 * merged.covered() > searched) {
            const std::uint64_t total = searched + chars_in(from, text.size());
            merged.finish(std::pair{total - 1, text.size()});
            return;
        }
    }
    merged.finish();
}

}  // namespace spotter::piece_filter
