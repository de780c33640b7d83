#include "piece_filter/piece_filter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "bits/bits.hpp"
#include "byte_search/byte_search.hpp"
#include "comparator/fuzzy/prefix_distances.hpp"
#include "interrupt/interrupt.hpp"
#include "preprocessor/chars.hpp"

namespace spotter::piece_filter {

namespace {

// Keys longer than this are cut evenly: choosing the cut places takes time
// that grows with the square of the key's length.
constexpr std::size_t rare_cut_longest = 64;

// Occurrences found in one block at most: a block of b bytes holds at most
// b × pieces of them. A text gets at most one for every `bytes_per_hit` of its
// bytes, so that the hits (24 bytes each) and the ranges waiting for the
// merger (32 bytes each) add little to a small text, while a large one is
// still searched in long blocks.
constexpr std::size_t block_hits = std::size_t{1} << 17;
constexpr std::size_t bytes_per_hit = 64;

// Joins `r` to `open` where it starts before or right after the end of
// `open`'s starts (ranges taken in order of first start), and says whether it did.
bool join(StartRange& open, const StartRange& r) {
    if (r.first > open.last + 1) return false;
    open.last = std::max(open.last, r.last);
    open.stretch_end = std::max(open.stretch_end, r.stretch_end);
    return true;
}

// Merges ranges that arrive out of order, but never before a bound that the
// caller raises as it searches: ranges wait in a heap until no range still to
// come can start before them, then join the open range or close it.
class Merger {
public:
    explicit Merger(const std::function<void(const StartRange&)>& visit) : visit_(visit) {}

    // Hits arrive in runs whose ranges overlap (one per piece, or one per
    // place of a repeated piece): each run waits as one range, so that the
    // heap holds about one range per run, not one per hit.
    void add(const StartRange& r) {
        if (pending_ && r.first <= pending_->last + 1 && pending_->first <= r.last + 1) {
            if (r.first < pending_->first) {
                pending_->first = r.first;
                pending_->first_byte = r.first_byte;
            }
            pending_->last = std::max(pending_->last, r.last);
            pending_->stretch_end = std::max(pending_->stretch_end, r.stretch_end);
            return;
        }
        if (pending_) waiting_.push(*pending_);
        pending_ = r;
    }

    // Takes in every waiting range that starts before `bound`, which no range
    // still to come does.
    void release_before(std::uint64_t bound) {
        if (pending_) {
            waiting_.push(*pending_);
            pending_.reset();
        }
        while (!waiting_.empty() && waiting_.top().first < bound) {
            take(waiting_.top());
            waiting_.pop();
        }
    }

    // What the walks over the ranges taken in so far cost: the starts they
    // hold, or the bytes of their stretches, which reach a window's length
    // past each range's last start, so that many short ranges read far more
    // than their starts.
    std::uint64_t cost(WalkCost per) const {
        if (per == WalkCost::per_start) {
            return passed_starts_ + (open_ ? open_->last - open_->first + 1 : 0);
        }
        return passed_bytes_ + (open_ ? open_->stretch_end - open_->first_byte : 0);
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
        if (open_ && join(*open_, r)) return;
        if (open_) {
            passed_starts_ += open_->last - open_->first + 1;
            passed_bytes_ += open_->stretch_end - open_->first_byte;
            visit_(*open_);
        }
        open_ = r;
    }

    const std::function<void(const StartRange&)>& visit_;
    std::priority_queue<StartRange, std::vector<StartRange>, LaterFirst> waiting_;
    std::optional<StartRange> pending_;  // the run of overlapping ranges added last
    std::optional<StartRange> open_;
    std::uint64_t passed_starts_ = 0;  // of the ranges passed on
    std::uint64_t passed_bytes_ = 0;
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

std::optional<SideBound> SideBound::of(std::u32string_view key, const Pieces& pieces) {
    std::array<std::uint8_t, 128> all{};
    for (const char32_t c : key) {
        if (c >= 128 || all[c] == UINT8_MAX) return std::nullopt;
        ++all[c];
    }
    const std::uint64_t k = pieces.keys.size() - 1;
    SideBound bound;
    bound.key_length_ = key.size();
    bound.edits_ = k;
    const bool in_order = key.size() <= 64;
    if (in_order) {
        bound.positions_.emplace();
        for (std::size_t j = 0; j < key.size(); ++j) {
            (*bound.positions_)[key[j]] |= std::uint64_t{1} << j;
        }
    }
    // The positions below `n`, for n up to 64.
    const auto below = [](std::uint64_t n) {
        return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    };
    bound.sides_.resize(pieces.keys.size());
    for (std::size_t i = 0; i < pieces.keys.size(); ++i) {
        Sides& sides = bound.sides_[i];
        const std::uint64_t end = pieces.offsets[i] + pieces.lengths[i];
        if (in_order) {
            sides.before_bits = below(pieces.offsets[i]);
            sides.after_bits = below(key.size()) & ~below(end);
        } else {
            for (std::uint64_t j = 0; j < pieces.offsets[i]; ++j) ++sides.before[key[j]];
            for (std::uint64_t j = end; j < key.size(); ++j) ++sides.after[key[j]];
        }
        const std::uint64_t rest = key.size() - pieces.lengths[i];
        sides.needed = rest > k ? rest - k : 0;
    }
    return bound;
}

namespace {

// Myers' bit-parallel edit distance between the `length` characters of a
// key from position `from` (their positions per ASCII character in
// `positions`, at most 64) and stretches of the UTF-8 `stretch`, one step
// per character (a character beyond ASCII matches none): with
// `to_the_end`, the least over the stretch's suffixes, else the least over
// its prefixes (the empty one too).
std::uint64_t least_edits(const std::array<std::uint64_t, 128>& positions, std::uint64_t from,
                          std::uint64_t length, std::string_view stretch, bool to_the_end) {
    if (length == 0) return 0;
    const std::uint64_t part = length >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
    // A prefix starts where the stretch does (an anchored column), where a
    // suffix starts anywhere.
    const auto least = [&]<bool anchored>(comparator::fuzzy::WordColumn<false, anchored> column) {
        std::size_t fewest = column.bottom();
        for (const char b : stretch) {
            const auto c = static_cast<unsigned char>(b);
            if ((c & 0xC0) == 0x80) continue;  // the rest of a character already stepped over
            column.add(c < 128 ? (positions[c] >> from) & part : 0);
            fewest = std::min(fewest, column.bottom());
        }
        return anchored ? fewest : column.bottom();
    };
    const auto rows = static_cast<std::size_t>(length);
    return to_the_end ? least(comparator::fuzzy::WordColumn<false, false>(rows))
                      : least(comparator::fuzzy::WordColumn<false, true>(rows));
}

}  // namespace

bool SideBound::may_hold(std::size_t piece, std::string_view before,
                         std::string_view after) const {
    const Sides& sides = sides_[piece];
    if (sides.needed == 0) return true;
    if (positions_) {
        // A side without the key's characters matches none.
        if (sides.before_bits == 0) before = {};
        if (sides.after_bits == 0) after = {};
        // Hyyrö's bit-vector common subsequence of each side with its part of
        // the key, the two chains side by side: each zero bit of a side's
        // `v` within its part is one more of the key's characters matched.
        // Sums and differences carry only upwards, so the part below a side's
        // bits, never matched, leaves them alone.
        const std::array<std::uint64_t, 128>& positions = *positions_;
        const auto step = [&](std::uint64_t v, char b, std::uint64_t bits) {
            const auto c = static_cast<unsigned char>(b);
            const std::uint64_t u = c < 128 ? v & positions[c] & bits : 0;
            return (v + u) | (v - u);
        };
        std::uint64_t v_before = ~std::uint64_t{0};
        std::uint64_t v_after = ~std::uint64_t{0};
        const std::size_t both = std::min(before.size(), after.size());
        for (std::size_t i = 0; i < both; ++i) {
            v_before = step(v_before, before[i], sides.before_bits);
            v_after = step(v_after, after[i], sides.after_bits);
        }
        for (std::size_t i = both; i < before.size(); ++i) {
            v_before = step(v_before, before[i], sides.before_bits);
        }
        for (std::size_t i = both; i < after.size(); ++i) {
            v_after = step(v_after, after[i], sides.after_bits);
        }
        // The two parts' bits are apart: one count for both.
        if (bits::set_bits((~v_before & sides.before_bits) | (~v_after & sides.after_bits)) <
            sides.needed) {
            return false;
        }
        // The piece's offset and end, from its sides' positions.
        const auto offset = static_cast<std::uint64_t>(std::countr_one(sides.before_bits));
        const std::uint64_t end =
            sides.after_bits == 0 ? key_length_
                                  : static_cast<std::uint64_t>(std::countr_zero(sides.after_bits));
        const std::uint64_t edits_before = least_edits(positions, 0, offset, before, true);
        if (edits_before > edits_) return false;
        return edits_before + least_edits(positions, end, key_length_ - end, after, false) <=
               edits_;
    }
    const std::uint64_t found = preprocessor::drawn(sides.before, before);
    return found >= sides.needed ||
           found + preprocessor::drawn(sides.after, after) >= sides.needed;
}

std::optional<CommonBound> CommonBound::of(std::u32string_view key, std::uint64_t needed) {
    if (key.size() > 64 || needed == 0) return std::nullopt;
    CommonBound bound;
    // Characters beyond ASCII match no byte of an ASCII stretch.
    for (std::size_t j = 0; j < key.size(); ++j) {
        if (key[j] < 128) bound.positions_[key[j]] |= std::uint64_t{1} << j;
    }
    bound.needed_ = needed;
    return bound;
}

bool CommonBound::may_hold(std::string_view stretch) const {
    // Hyyrö's bit-vector form of the common subsequence table's last column:
    // each zero bit of `v` is one more character of the key matched.
    std::uint64_t v = ~std::uint64_t{0};
    for (const char b : stretch) v = step(v, b);
    return bits::set_bits(~v) >= needed_;
}

void CommonBound::keep_holding(std::string_view text, std::uint64_t before, std::uint64_t after,
                               std::vector<std::int64_t>& places) const {
    const auto size = static_cast<std::int64_t>(text.size());
    const auto back = static_cast<std::int64_t>(before);
    const auto ahead = static_cast<std::int64_t>(after);
    const auto whole = [&](std::int64_t place) { return place - back >= 0 && place + ahead <= size; };
    const auto holds = [&](std::int64_t place) {
        const std::int64_t from = std::max<std::int64_t>(place - back, 0);
        const std::int64_t to = std::min(place + ahead, size);
        return from < to ? may_hold(text.substr(static_cast<std::size_t>(from),
                                                static_cast<std::size_t>(to - from)))
                         : may_hold({});
    };
    std::size_t kept = 0;
    std::size_t i = 0;
    // Each pass is one chain of dependent steps: four chains side by side
    // keep the processor busy.
    for (; i + 4 <= places.size(); i += 4) {
        const std::int64_t* four = places.data() + i;
        if (whole(four[0]) && whole(four[1]) && whole(four[2]) && whole(four[3])) {
            const char* at[4];
            for (int j = 0; j < 4; ++j) at[j] = text.data() + (four[j] - back);
            std::uint64_t v[4] = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0},
                                  ~std::uint64_t{0}};
            for (std::uint64_t k = 0; k < before + after; ++k) {
                for (int j = 0; j < 4; ++j) v[j] = step(v[j], at[j][k]);
            }
            const std::int64_t found[4] = {four[0], four[1], four[2], four[3]};
            for (int j = 0; j < 4; ++j) {
                if (bits::set_bits(~v[j]) >= needed_) {
                    places[kept++] = found[j];
                }
            }
        } else {
            for (int j = 0; j < 4; ++j) {
                const std::int64_t place = four[j];
                if (holds(place)) places[kept++] = place;
            }
        }
    }
    for (; i < places.size(); ++i) {
        if (holds(places[i])) places[kept++] = places[i];
    }
    places.resize(kept);
}

namespace {

// The starts that an occurrence of a piece admits.
class Around {
public:
    Around(std::string_view text, bool ascii, const Pieces& pieces, std::uint64_t key_length,
           std::uint64_t longest)
        : text_(text),
          ascii_(ascii),
          pieces_(pieces),
          key_length_(static_cast<std::int64_t>(key_length)),
          reach_(static_cast<std::int64_t>(longest)) {}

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
        const auto key_length = key_length_;
        const auto edits = static_cast<std::int64_t>(pieces_.keys.size()) - 1;
        const auto q = static_cast<std::int64_t>(at_char);
        const auto o = static_cast<std::int64_t>(pieces_.offsets[key]);
        const auto length = static_cast<std::int64_t>(pieces_.lengths[key]);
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
    std::int64_t key_length_;
    std::int64_t reach_;
};

}  // namespace

std::vector<StartRange> starts_around(
    std::string_view text, bool ascii, const Pieces& pieces, std::uint64_t longest,
    std::span<const std::span<const multi_search::Occurrence>> by_piece,
    const std::optional<SideBound>& bound) {
    std::vector<StartRange> starts;
    const std::uint64_t key_length = pieces.offsets.back();
    const std::uint64_t edits = pieces.keys.size() - 1;
    const Around around(text, ascii, pieces, key_length, longest);
    // All the ranges are known at once: in order, they are merged in one
    // pass instead of through the merger's heap. The ranges of one piece's
    // ascending occurrences ascend, so they give a few ascending runs,
    // merged rather than sorted.
    std::vector<StartRange> ranges;
    std::vector<std::size_t> runs{0};  // where each ascending run begins
    // The occurrences lie all over the text: the text around one a few
    // ahead is fetched while this one is read.
    constexpr std::size_t ahead = 8;
    for (std::size_t piece = 0; piece < by_piece.size(); ++piece) {
        const std::span<const multi_search::Occurrence> occurrences = by_piece[piece];
        for (std::size_t i = 0; i < occurrences.size(); ++i) {
            if (bound && i + ahead < occurrences.size()) {
                const std::size_t next = occurrences[i + ahead].at;
                __builtin_prefetch(text.data() + (next >= 32 ? next - 32 : 0));
                __builtin_prefetch(text.data() + std::min(next + 32, text.size()));
            }
            const multi_search::Occurrence& found = occurrences[i];
            const auto r = around(found.index, found.at, piece);
            if (!r) continue;
            if (bound) {
                // A window from the range's starts reads no further than its
                // stretch, and the piece's own characters count on neither side.
                const std::size_t after =
                    std::min(found.at + pieces.keys[piece].size(), r->stretch_end);
                std::string_view before_text =
                    text.substr(r->first_byte, found.at - r->first_byte);
                std::string_view after_text = text.substr(after, r->stretch_end - after);
                if (ascii) {
                    // An alignment within k edits that keeps the piece there
                    // matches the key's characters on either side of it with
                    // at most k more of the text's on that side, so no more
                    // of a side is read: the same bytes of an ASCII text.
                    const std::uint64_t before_most = pieces.offsets[piece] + edits;
                    const std::uint64_t after_most =
                        key_length - pieces.offsets[piece] - pieces.lengths[piece] + edits;
                    if (before_text.size() > before_most) {
                        before_text.remove_prefix(before_text.size() - before_most);
                    }
                    after_text = after_text.substr(0, std::min<std::uint64_t>(after_text.size(),
                                                                               after_most));
                }
                if (!bound->may_hold(piece, before_text, after_text)) continue;
            }
            if (!ranges.empty() && r->first < ranges.back().first) runs.push_back(ranges.size());
            ranges.push_back(*r);
        }
    }
    const auto earlier = [](const StartRange& a, const StartRange& b) { return a.first < b.first; };
    constexpr std::size_t merged_runs = 8;
    if (runs.size() > merged_runs) {
        std::sort(ranges.begin(), ranges.end(), earlier);
    } else {
        for (std::size_t r = 1; r < runs.size(); ++r) {
            const std::size_t end = r + 1 < runs.size() ? runs[r + 1] : ranges.size();
            std::inplace_merge(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(runs[r]),
                               ranges.begin() + static_cast<std::ptrdiff_t>(end), earlier);
        }
    }
    // In order, each range joins the last one kept, as the merger joins
    // them, or follows it.
    for (const StartRange& r : ranges) {
        if (starts.empty() || !join(starts.back(), r)) starts.push_back(r);
    }
    return starts;
}

void window_starts(std::string_view text, bool ascii, std::u32string_view key, std::uint64_t k,
                   std::uint64_t longest, const std::function<void(const StartRange&)>& visit) {
    window_starts(text, ascii, cut(key, k), key.size(), longest, WalkCost::per_byte, visit);
}

void window_starts(std::string_view text, bool ascii, const Pieces& pieces,
                   std::uint64_t key_length, std::uint64_t longest, WalkCost walk_cost,
                   const std::function<void(const StartRange&)>& visit) {
    // The pieces searched as UTF-8 bytes, a block of text at a time.
    std::size_t longest_piece = 0;
    for (const std::string& piece : pieces.keys) {
        longest_piece = std::max(longest_piece, piece.size());
    }
    const auto chars_in = [&](std::size_t from, std::size_t to) {
        return ascii ? to - from : preprocessor::char_count(text.substr(from, to - from));
    };

    const Around around(text, ascii, pieces, key_length, longest);
    const std::size_t hits = std::min(block_hits, text.size() / bytes_per_hit);
    // Whole 32-byte steps of the vector search: the places of a block past
    // its last whole step are tried one by one.
    const std::size_t block = std::max<std::size_t>(64, hits / pieces.keys.size()) / 32 * 32;
    Merger merged(visit);
    std::vector<byte_search::Hit> found;  // the occurrences of one block
    std::uint64_t searched = 0;  // characters before byte `from`
    for (std::size_t from = 0; from < text.size();) {
        // Occurrences that start in [from, to); the view reaches past `to`
        // by what the longest piece needs.
        const std::size_t to =
            preprocessor::char_boundary(text, std::min(text.size(), from + block));
        const std::string_view view =
            text.substr(from, std::min(text.size(), to + longest_piece - 1) - from);
        interrupt::poll(view.size() * pieces.keys.size());
        byte_search::find_all_into(view, pieces.keys, ascii, to - from, found);
        for (const byte_search::Hit& hit : found) {
            if (hit.at >= to - from) break;
            if (const auto r = around(searched + hit.index, from + hit.at, hit.key)) {
                merged.add(*r);
            }
        }
        searched += chars_in(from, to);
        from = to;
        const auto bound = static_cast<std::int64_t>(searched) - static_cast<std::int64_t>(longest) + 1;
        if (bound > 0) merged.release_before(static_cast<std::uint64_t>(bound));
        // Past the first windows' worth of text, a filter whose ranges keep
        // most starts, or read most of the text searched where the walk
        // costs per byte, costs more than it saves.
        const std::uint64_t so_far = walk_cost == WalkCost::per_start ? searched : from;
        if (from < text.size() && searched >= 2 * longest &&
            2 * merged.cost(walk_cost) > so_far) {
            const std::uint64_t total = searched + chars_in(from, text.size());
            merged.finish(std::pair{total - 1, text.size()});
            return;
        }
    }
    merged.finish();
}

}  // namespace spotter::piece_filter
