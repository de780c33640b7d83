#include "fuzzy_raw_extract/fuzzy_raw_extract.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "bits/bits.hpp"
#include "byte_search/byte_search.hpp"
#include "comparator/fuzzy/fuzzy.hpp"
#include "comparator/fuzzy/prefix_distances.hpp"
#include "conflict_solver/solver.hpp"
#include "failure/failure.hpp"
#include "interrupt/interrupt.hpp"
#include "piece_filter/piece_filter.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::fuzzy_raw_extract {

namespace {

// How much longer than the pattern a window may grow: m × threshold truncated
// toward zero and saturated to a signed 8-bit range; 0 for raw distances and
// for a NaN product.
std::int64_t length_slack(std::size_t m, double threshold, std::uint8_t threshold_kind) {
    if (threshold_kind == 0) return 0;
    const double product = static_cast<double>(m) * threshold;
    if (std::isnan(product)) return 0;
    if (product <= -128.0) return -128;
    if (product >= 127.0) return 127;
    return static_cast<std::int64_t>(product);
}

// The windows that the walk visits: from each start, ends from m - k
// characters on (m at the first start) to m + slack, while they stay inside
// the text. Signed 64-bit arithmetic throughout: with a negative slack, -k can
// exceed what an 8-bit offset holds, and the walk must still end.
struct Windows {
    std::int64_t m;
    std::int64_t slack;
    std::int64_t k;

    // The ends of the windows from `start` in a text of `n` characters, ascending.
    void ends_from(std::int64_t start, std::int64_t n, std::vector<std::int64_t>& ends) const {
        ends.clear();
        for (std::int64_t offset = start == 0 ? 0 : -k;; ++offset) {
            const std::int64_t raw_end = start + m + offset;  // > start: offset > -m
            ends.push_back(std::min(raw_end, n));
            if (!(offset < slack && raw_end < n)) break;
        }
    }

    // The first and the last of those ends: every end between them is one too.
    std::pair<std::int64_t, std::int64_t> end_range(std::int64_t start, std::int64_t n) const {
        const std::int64_t first_offset = start == 0 ? 0 : -k;
        return {std::min(start + m + first_offset, n),
                std::min(start + m + std::max(first_offset, slack), n)};
    }
};

// The starts of a walk over a stretch that have a window left: one whose
// trimmed text is empty, ends at the start, or ends near the key. `chars`
// holds the stretch from character `offset` on, `near` has an entry for every
// place in it, and `n` is the text's length as the walk knows it. Starts are
// asked for in ascending order; the whole walk then costs about one step per
// character of the stretch.
class NearStarts {
public:
    NearStarts(std::u32string_view chars, std::int64_t offset,
               const comparator::fuzzy::PlaceBits& near,
               const Windows& windows, std::int64_t n)
        : chars_(chars), offset_(offset), near_(near), windows_(windows), n_(n),
          limit_(offset + static_cast<std::int64_t>(chars.size())) {}

    // The first start from `start` to `last` with a window left, else last + 1.
    std::int64_t next(std::int64_t start, std::int64_t last) {
        while (start <= last) {
            const auto [lo, hi] = windows_.end_range(start, n_);
            if (white_between(start, lo)) return start;  // every trimmed end from lo on is the start
            const std::int64_t near_end = near_end_from(lo);
            if (near_end <= hi) return start;
            if (start == 0) {  // the next start's ends begin before the first start's
                ++start;
                continue;
            }
            // The starts before `reach` end all their windows before the near
            // end; only a window of white space alone keeps one of them.
            const std::int64_t reach =
                near_end > limit_ ? last + 1 : std::min(last + 1, near_end - (hi - start));
            start = first_white_start(start + 1, reach);
        }
        return last + 1;
    }

private:
    bool white(std::int64_t i) const { return preprocessor::is_white_space(chars_[index(i)]); }
    std::size_t index(std::int64_t i) const { return static_cast<std::size_t>(i - offset_); }

    // Whether the characters from `from` up to `to` are all white space.
    bool white_between(std::int64_t from, std::int64_t to) const {
        while (to > from && white(to - 1)) --to;
        return to == from;
    }

    // The first start from `from` before `to` (not the walk's first start)
    // whose shortest window is white space alone, else `to`. A start's
    // shortest window holds the last character of the shortest window of each
    // earlier start, so one character that is not white rules out every start
    // up to it.
    std::int64_t first_white_start(std::int64_t from, std::int64_t to) const {
        while (from < to) {
            const std::int64_t needed = windows_.end_range(from, n_).first - 1;
            if (!white(needed)) {
                from = needed + 1;
                continue;
            }
            std::int64_t run = needed;
            while (run > from && white(run - 1)) --run;
            if (run == from) return from;
            from = run;
        }
        return to;
    }

    // The first end from `lo` on whose trimmed text ends near the key, else
    // a place past the stretch.
    std::int64_t near_end_from(std::int64_t lo) {
        if (lo < from_) {
            at_ = lo;
            trimmed_ = std::min(lo, limit_);  // trimmed no further back than the stretch's start
            while (trimmed_ > offset_ && white(trimmed_ - 1)) --trimmed_;
        }
        from_ = lo;
        for (; at_ < lo; ++at_) {
            if (at_ < limit_ && !white(at_)) trimmed_ = at_ + 1;
        }
        if (at_ > limit_ || comparator::fuzzy::place_bit(near_, index(trimmed_))) return at_;
        // The trimmed ends of the ends after at_ are trimmed_ and the near
        // places after at_ that follow a character that is not white space.
        std::size_t place = index(at_);
        do {
            place = comparator::fuzzy::next_place_bit(near_, place + 1);
        } while (place <= index(limit_) && white(offset_ + static_cast<std::int64_t>(place) - 1));
        if (place > index(limit_)) {
            at_ = limit_ + 1;  // trimmed_ is not read again before the next reset
        } else {
            at_ = offset_ + static_cast<std::int64_t>(place);
            trimmed_ = at_;
        }
        return at_;
    }

    std::u32string_view chars_;
    std::int64_t offset_;
    const comparator::fuzzy::PlaceBits& near_;
    const Windows& windows_;
    std::int64_t n_;
    std::int64_t limit_;  // the stretch's last place
    std::int64_t from_ = std::numeric_limits<std::int64_t>::max();  // the last lo asked
    std::int64_t at_ = 0;       // the end scanned to
    std::int64_t trimmed_ = 0;  // where the text before at_ ends after trimming
};

// The text a walk reads as UTF-8: the prepared text, or where preparation
// changes nothing but line feeds, the caller's own (`line_feeds`), whose
// line feeds each stretch turns into the spaces they become as it is
// decoded. `ascii` says that bytes are characters.
struct Text {
    std::string_view utf8;
    bool ascii;
    bool line_feeds;

    // The characters of `part` of the text as the prepared text has them.
    void decode_into(std::string_view part, std::u32string& chars) const {
        preprocessor::decode_into(part, chars, line_feeds);
    }
    std::u32string decode(std::string_view part) const {
        std::u32string chars;
        decode_into(part, chars);
        return chars;
    }
};

// The windows of a prepared pattern of `pattern_length` characters.
Windows windows_for(std::size_t pattern_length, double threshold, std::uint8_t threshold_kind) {
    const auto m = static_cast<std::int64_t>(pattern_length);
    const std::int64_t slack = length_slack(pattern_length, threshold, threshold_kind);
    return Windows{m, slack, std::min(m - 1, slack)};
}

// Scores the windows from `start` to each of `ends`, each on its own, and
// hands the accepted ones to the solver. `chars` holds the text from
// character `first` on.
void score_each(std::u32string_view chars, std::uint64_t first, std::int64_t start,
                const std::vector<std::int64_t>& ends,
                const comparator::fuzzy::PreparedSearch& compare,
                conflict_solver::SolverStream& solver) {
    const auto from = static_cast<std::uint64_t>(start);
    for (const std::int64_t end : ends) {
        const auto to = static_cast<std::uint64_t>(end);
        const auto trimmed = preprocessor::trim_whitespace(chars.substr(from - first, to - from));
        if (!compare.may_accept(trimmed)) continue;  // provably rejected
        const auto score = compare(trimmed);
        if (score.accepted) solver.add({from, to, score.score});
    }
}

// The same windows, for a comparator that scores all prefixes of a text at
// once: the trimmed windows of one start are prefixes of the stretch from its
// first character that is not white space to the end of its longest window,
// so one call scores them all.
void score_prefixes(std::u32string_view chars, std::uint64_t first, std::int64_t start,
                    const std::vector<std::int64_t>& ends,
                    const comparator::fuzzy::PreparedSearch& compare,
                    std::vector<comparator::fuzzy::Score>& prefixes,
                    conflict_solver::SolverStream& solver) {
    const auto offset = static_cast<std::int64_t>(first);
    const auto white = [&](std::int64_t i) {
        return preprocessor::is_white_space(chars[static_cast<std::size_t>(i - offset)]);
    };
    std::int64_t begin = start;
    while (begin < ends.back() && white(begin)) ++begin;
    compare.prefix_scores(chars.substr(static_cast<std::size_t>(begin - offset),
                                       static_cast<std::size_t>(ends.back() - begin)),
                          prefixes);
    for (const std::int64_t end : ends) {
        std::int64_t last = end;
        while (last > begin && white(last - 1)) --last;
        const std::int64_t length = std::max<std::int64_t>(last - begin, 0);
        const auto score = prefixes[static_cast<std::size_t>(length)];
        if (score.accepted) {
            solver.add({static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end),
                        score.score});
        }
    }
}

// The most characters a window has.
std::uint64_t longest_window(const Windows& windows) {
    return static_cast<std::uint64_t>(windows.m + std::max<std::int64_t>(windows.slack, 0));
}

// The comparator of a walk, and for a metric whose distances come from a
// prefix pass, the same comparator for the key reversed: the distances that
// pass gives do not change when both strings are reversed (Levenshtein,
// optimal string alignment, longest common subsequence), so it scores every
// suffix of a stretch as the forward one every prefix.
//
// For a key of more than one word, also the key's last 64 characters: a
// window within some edits of the key ends where a stretch within as many
// edits of that tail ends (the alignment, cut where the tail begins, costs no
// more on the tail's side), so the tail's near ends hold every near end of
// the key, and the pass over them runs on one word instead of several.
//
// For "osa" and a key of one word, the most swaps and edits that a window of
// at most `longest` characters may have and pass: such a window ends where a
// stretch within that many of the key ends, a bound half as wide as the
// Levenshtein edits that two per swap come to.
struct Comparators {
    comparator::fuzzy::PreparedSearch forward;
    std::optional<comparator::fuzzy::PreparedSearch> backward;
    std::optional<comparator::fuzzy::PreparedSearch> tail;
    std::optional<std::uint64_t> osa_edits;

    Comparators(std::u32string_view key, std::string_view metric, std::uint8_t threshold_kind,
                double threshold, std::uint64_t longest)
        : Comparators(comparator::fuzzy::PreparedSearch(key, metric, threshold_kind, threshold),
                      key, metric, threshold_kind, threshold, longest) {}

    // The same around `prepared`, the forward comparator already built.
    Comparators(comparator::fuzzy::PreparedSearch prepared, std::u32string_view key,
                std::string_view metric, std::uint8_t threshold_kind, double threshold,
                std::uint64_t longest)
        : forward(std::move(prepared)) {
        if (metric == "osa" && !key.empty() && key.size() <= 64) {
            osa_edits = forward.max_distance(longest);
        }
        // Not for "damerau_levenshtein": its table stops early from a start
        // away from the key, which a pass back from a near place never is.
        if (forward.scores_prefixes() && metric != "damerau_levenshtein") {
            const std::u32string reversed(key.rbegin(), key.rend());
            backward.emplace(reversed, metric, threshold_kind, threshold);
        }
        if (key.size() > tail_length) {
            tail.emplace(key.substr(key.size() - tail_length), "levenshtein", 0, 0.0);
        }
    }

    // The places of `text` where a stretch within `edits` Levenshtein edits
    // of the key may end: all of them, and a few more where the tail reads
    // them (at most half its length in edits), or fewer where an "osa" key
    // reads them by its own distance. Each place costs the walk a pass, so
    // where the tail finds them dense (a text that repeats the tail, say),
    // the key reads them again: more than one in 32 characters besides the
    // 2 edits + 1 around one stretch near the key. The swap distance's pass
    // costs more a character, so it runs only where the Levenshtein places
    // are as dense.
    void near_ends(std::u32string_view text, std::uint64_t edits,
                   comparator::fuzzy::PlaceBits& near) const {
        const auto sparse = [&] {
            std::uint64_t places = 0;
            for (const std::uint64_t word : near) places += bits::set_bits(word);
            return places <= text.size() / 32 + 2 * edits + 1;
        };
        if (tail && edits <= tail_length / 2) {
            tail->ends_within(text, edits, near);
            if (sparse()) return;
        }
        forward.ends_within(text, edits, near);
        if (osa_edits && !sparse()) forward.osa_ends_within(text, *osa_edits, near);
    }

    static constexpr std::size_t tail_length = 64;
};

// A window accepted by walk_ends() while it waits in the ring of its start.
struct HeldWindow {
    std::uint64_t end;
    double score;
};

// Working space of walk_starts(), kept across the ranges of one walk.
struct WalkSpace {
    comparator::fuzzy::PlaceBits near;
    std::vector<std::int64_t> ends;
    std::vector<comparator::fuzzy::Score> prefixes;
    // walk_ends(): the stretches before four places, reversed, and their
    // scores (scores[L] for the L characters before the place).
    std::array<std::u32string, 4> stretches;
    std::array<std::vector<comparator::fuzzy::Score>, 4> stretch_scores;
    std::vector<std::vector<HeldWindow>> by_start;  // walk_ends(): a ring of starts
};

// The windows of walk_starts() with edits, found from the places near the
// key instead of from the starts: for each place L near the key that follows
// a character other than white space, one prefix pass of the key reversed
// over the stretch before L, reversed, scores every window whose trimmed text
// ends at L, whatever its start. A window's trimmed text ends at one place,
// so each window is scored once. Each start scans its whole longest window
// whenever any of its windows ends near the key, so where windows have
// several lengths far more starts than places need a pass. The accepted
// windows wait in a ring indexed by start until a place comes from which no
// window reaches back to their start (a window has at most `longest`
// characters), then go to the solver by start, each start's in ascending
// order of end, as the places came. Windows of white space alone are not
// visited: the caller takes this walk only where the empty text fails.
void walk_ends(std::u32string_view chars, std::int64_t offset, std::int64_t from,
               std::int64_t last, std::int64_t n, const Windows& windows,
               const comparator::fuzzy::PreparedSearch& backward, WalkSpace& space,
               conflict_solver::SolverStream& solver) {
    const std::int64_t limit = offset + static_cast<std::int64_t>(chars.size());
    const std::int64_t longest = windows.m + windows.slack;
    const auto white = [&](std::int64_t i) {
        return preprocessor::is_white_space(chars[static_cast<std::size_t>(i - offset)]);
    };
    std::vector<std::vector<HeldWindow>>& by_start = space.by_start;
    by_start.resize(static_cast<std::size_t>(longest));
    const auto bucket = [&](std::int64_t start) -> std::vector<HeldWindow>& {
        return by_start[static_cast<std::size_t>(start % longest)];
    };
    // The first start not yet handed on: the ring holds windows of the
    // `longest` starts from it at most.
    std::int64_t next_out = from;
    const auto hand_on = [&](std::int64_t below) {
        for (const std::int64_t held = std::min(below, next_out + longest); next_out < held;
             ++next_out) {
            std::vector<HeldWindow>& found = bucket(next_out);
            for (const HeldWindow& w : found) {
                solver.add({static_cast<std::uint64_t>(next_out), w.end, w.score});
            }
            found.clear();
        }
        next_out = std::max(next_out, below);
    };
    // Four places at a time, whose backward passes run side by side.
    std::array<std::int64_t, 4> places{};
    std::size_t place = comparator::fuzzy::next_place_bit(
        space.near, static_cast<std::size_t>(from + 1 - offset));
    for (bool more = true; more;) {
        std::size_t count = 0;
        for (; count < places.size(); place = comparator::fuzzy::next_place_bit(space.near, place + 1)) {
            const std::int64_t at = offset + static_cast<std::int64_t>(place);
            if (at > limit || at - longest > last) {
                more = false;
                break;
            }
            if (white(at - 1)) continue;
            places[count] = at;
            std::u32string& reversed = space.stretches[count++];
            const std::int64_t lowest = std::max(from, at - longest);
            reversed.assign(chars.rbegin() + (limit - at), chars.rbegin() + (limit - lowest));
        }
        if (count == 0) break;
        // Lanes left over read the first stretch again.
        const auto stretch = [&](std::size_t which) -> std::u32string_view {
            return space.stretches[which < count ? which : 0];
        };
        backward.prefix_scores_of_four(
            {stretch(0), stretch(1), stretch(2), stretch(3)},
            {&space.stretch_scores[0], &space.stretch_scores[1], &space.stretch_scores[2],
             &space.stretch_scores[3]});
        for (std::size_t which = 0; which < count; ++which) {
            const std::int64_t at = places[which];
            const std::vector<comparator::fuzzy::Score>& scores = space.stretch_scores[which];
            // No window from a start before `lowest` reaches `at`, nor a later place.
            const std::int64_t lowest = std::max(from, at - longest);
            hand_on(lowest);
            interrupt::poll(static_cast<std::uint64_t>(at - lowest));
            std::int64_t end_of_white = at;  // the windows ending from `at` to here end their text at `at`
            while (end_of_white < limit && white(end_of_white)) ++end_of_white;
            std::int64_t start = std::min(last, at - 1);
            std::int64_t begin = start;  // where the text of the windows from `start` begins
            while (white(begin)) ++begin;
            for (; start >= lowest; --start) {
                if (!white(start)) begin = start;
                const comparator::fuzzy::Score score = scores[static_cast<std::size_t>(at - begin)];
                if (!score.accepted) continue;
                const auto [lo, hi] = windows.end_range(start, n);
                std::vector<HeldWindow>& held = bucket(start);
                // A start holds at most one window per end: no doubling past that.
                if (held.capacity() == 0) held.reserve(static_cast<std::size_t>(hi - lo + 1));
                for (std::int64_t end = std::max(lo, at); end <= std::min(hi, end_of_white); ++end) {
                    held.push_back({static_cast<std::uint64_t>(end), score.score});
                }
            }
        }
    }
    hand_on(last + 1);
}

// Every window from the starts `from` to `last`, in a text of `n` characters
// whose stretch from character `first` on `chars` holds. With `edits`, it
// skips each window whose trimmed text ends where no stretch of `chars`
// within `edits` Levenshtein edits of the key ends: the threshold rejects it.
void walk_starts(std::u32string_view chars, std::uint64_t first, std::int64_t from,
                 std::int64_t last, std::int64_t n, const Windows& windows,
                 const Comparators& comparators, std::optional<std::uint64_t> edits,
                 WalkSpace& space, conflict_solver::SolverStream& solver) {
    const comparator::fuzzy::PreparedSearch& compare = comparators.forward;
    comparator::fuzzy::PlaceBits& near = space.near;
    if (edits) comparators.near_ends(chars, *edits, near);
    const auto offset = static_cast<std::int64_t>(first);
    // With windows of one length, as many starts as ends are scored. The
    // empty text is mostly rejected by its length alone, without building
    // the scorer of the forward comparator, which the passes do not need.
    const std::u32string_view empty;
    if (edits && comparators.backward && windows.k + windows.slack > 0 &&
        !(compare.may_accept(empty) && compare(empty).accepted)) {
        walk_ends(chars, offset, from, last, n, windows, *comparators.backward, space, solver);
        return;
    }
    const auto may_pass = [&](std::int64_t start, std::int64_t end) {
        std::int64_t trimmed_end = end;
        while (trimmed_end > start &&
               preprocessor::is_white_space(chars[static_cast<std::size_t>(trimmed_end - 1 - offset)])) {
            --trimmed_end;
        }
        // An empty trimmed window is left to the comparator.
        return trimmed_end == start ||
               comparator::fuzzy::place_bit(near, static_cast<std::size_t>(trimmed_end - offset));
    };
    NearStarts near_starts(chars, offset, near, windows, n);
    std::vector<std::int64_t>& ends = space.ends;
    for (std::int64_t start = from; start <= last; ++start) {
        std::uint64_t passed_over = 0;
        if (edits) {
            // Most starts have no window left: passed over without listing their ends.
            const std::int64_t next = near_starts.next(start, last);
            passed_over = static_cast<std::uint64_t>(next - start);
            start = next;
            if (start > last) {
                interrupt::poll(passed_over);
                break;
            }
        }
        windows.ends_from(start, n, ends);
        interrupt::poll(passed_over + 1 + ends.size() * static_cast<std::uint64_t>(windows.m));
        if (edits) {
            std::erase_if(ends, [&](std::int64_t end) { return !may_pass(start, end); });
            if (ends.empty()) continue;
        }
        if (ends.size() > 1 && compare.scores_prefixes()) {
            score_prefixes(chars, first, start, ends, compare, space.prefixes, solver);
        } else {
            score_each(chars, first, start, ends, compare, solver);
        }
    }
}

// Hands a visitor the ranges of starts that a walk reads, ascending and disjoint.
using StartSource =
    std::function<void(const std::function<void(const piece_filter::StartRange&)>&)>;

// A range of more starts than this is walked a piece of this many starts at
// a time, each piece decoding only the stretch that its windows read, so that
// the decoded text stays small however much of the text one range covers.
// Each piece's near-end pass reads the longest window past its last start
// again, so the pieces of a walk with edits are long.
constexpr std::uint64_t starts_per_stretch = std::uint64_t{1} << 16;
// The same for the walk without edits, which scores each start's windows
// and so costs far more per start than the longest window's decoding.
constexpr std::uint64_t starts_per_plain_stretch = std::uint64_t{1} << 12;

// The walk over `starts`, with `edits` restricted to the ends near the key:
// every other window is more Levenshtein edits from the key than the budget
// allows, so the threshold rejects it. Each remaining window is scored as the
// plain walk scores it, in the same order.
void filtered_walk(const Text& text, const Windows& windows,
                   std::optional<std::uint64_t> edits, const StartSource& starts,
                   const Comparators& compare, conflict_solver::SolverStream& solver) {
    std::u32string chars;  // the decoded stretch of text that one piece of a range reads
    WalkSpace space;
    const std::uint64_t per_stretch = edits ? starts_per_stretch : starts_per_plain_stretch;
    // How far past its start the longest window of a start other than the
    // first reaches (longer than m + slack where the slack is negative).
    const auto longest = static_cast<std::uint64_t>(
        windows.end_range(1, std::numeric_limits<std::int64_t>::max()).second - 1);
    starts([&](const piece_filter::StartRange& range) {
        const std::string_view stretch =
            text.utf8.substr(range.first_byte, range.stretch_end - range.first_byte);
        preprocessor::Utf8Cursor start_at(stretch, text.ascii);
        preprocessor::Utf8Cursor end_at(stretch, text.ascii);
        for (std::uint64_t first = range.first; first <= range.last; first += per_stretch) {
            const std::uint64_t last = std::min(range.last, first + (per_stretch - 1));
            // The windows from `last` end by `last + longest`.
            const std::size_t from_byte = start_at.byte_of(first - range.first);
            const std::size_t to_byte = last == range.last
                                            ? stretch.size()
                                            : end_at.byte_of(last + longest - range.first);
            text.decode_into(stretch.substr(from_byte, to_byte - from_byte), chars);
            // The text's length matters only where a window can reach its
            // end: below that every window ends before it.
            const std::int64_t n =
                range.stretch_end == text.utf8.size() && to_byte == stretch.size()
                    ? static_cast<std::int64_t>(first + chars.size())
                    : std::numeric_limits<std::int64_t>::max();
            walk_starts(chars, first, static_cast<std::int64_t>(first),
                        static_cast<std::int64_t>(last), n, windows, compare, edits, space,
                        solver);
        }
    });
}

// The most pieces for which the piece filter pays in a single call. Its
// search tests every piece at every block of the text and each candidate
// place against every piece, so it costs about as much per piece as the
// near-end pass costs per 21 pieces; with 12 pieces or more it leaves the
// walk less than half the text to save, and the pieces are then mostly
// short ones of a long key at a normalized threshold, which common words
// hold far more often than the byte frequency table predicts (by a factor
// of a million on English-like text, with the filter's ranges covering a
// quarter to all of the text). Above this the walk reads the whole text.
constexpr std::uint64_t filter_pieces_most = 11;

// The piece filter's budget where it serves: it cuts the key into edits + 1
// pieces, so it needs fewer edits than the key has characters.
std::optional<PieceBudget> budget_for(const Windows& windows, std::size_t key_length,
                                      const comparator::fuzzy::PreparedSearch& compare) {
    if (windows.slack < 0) return std::nullopt;
    const auto longest = static_cast<std::uint64_t>(windows.m + windows.slack);
    const auto edits = compare.max_edits(longest);
    if (!edits || *edits >= key_length) return std::nullopt;
    return PieceBudget{*edits, longest};
}

// The filtered walk over `starts`, its candidates straight to the solver:
// the walk visits them in ascending order of start.
void solve_filtered(const Text& text, const Windows& windows, std::optional<std::uint64_t> edits,
                    const StartSource& starts, const Comparators& compare,
                    const std::vector<std::string>& strategies, const CandidateSink& out) {
    conflict_solver::SolverStream solver(text.utf8, strategies, out);
    filtered_walk(text, windows, edits, starts, compare, solver);
    solver.finish();
}

// The walk that suits the threshold: over the piece filter's ranges, over
// every start with the ends near the key, or over every window of every
// start, the text decoded a stretch at a time; the candidates go straight to
// the solver, as every walk visits them in ascending order of start.
void solve(const Text& text, std::u32string_view key, const Windows& windows,
           const Comparators& compare, const std::vector<std::string>& strategies,
           const CandidateSink& out) {
    const std::string_view utf8 = text.utf8;
    const auto budget = budget_for(windows, key.size(), compare.forward);
    if (budget && budget->edits + 1 <= filter_pieces_most) {
        solve_filtered(
            text, windows, budget->edits,
            [&](const auto& visit) {
                piece_filter::window_starts(utf8, text.ascii, key, budget->edits, budget->longest,
                                            visit);
            },
            compare, strategies, out);
        return;
    }
    // One range of every start. With a budget, the walk's near-end pass
    // reads the whole text once, and the piece search is not made at all;
    // without one (as many edits as the key has characters), every end is
    // near the key.
    const std::uint64_t n = text.ascii ? utf8.size() : preprocessor::char_count(utf8);
    solve_filtered(
        text, windows,
        budget ? std::optional<std::uint64_t>(budget->edits) : std::nullopt,
        [&](const auto& visit) { visit(piece_filter::StartRange{0, n - 1, 0, utf8.size()}); },
        compare, strategies, out);
}

// The walk's window from character `start`, the pattern's length (`m`) long
// or to the text's end, with its score.
Candidate window_at(const Text& text, std::uint64_t start, std::uint64_t m,
                    const comparator::fuzzy::PreparedSearch& compare) {
    preprocessor::Utf8Cursor cursor(text.utf8, text.ascii);
    const std::size_t from = cursor.byte_of(start);
    const std::u32string window =
        text.decode(text.utf8.substr(from, cursor.byte_of(start + m) - from));
    return {start, start + window.size(),
            compare(preprocessor::trim_whitespace(std::u32string_view(window))).score};
}

// How many pieces of the key place the windows that bound the search for the
// best window besides the key itself.
constexpr std::uint64_t seed_pieces = 8;

// The least score among a few windows of the pattern's length (`m`): the
// first window, the one that starts where the key first occurs (0 where the
// pattern has no white space at its ends), and those where the pieces of
// its cut into eight first occur, where it has the characters. `compare`
// is let go on return.
double least_seed_score(const Text& text, std::u32string_view key,
                        std::uint64_t m, const comparator::fuzzy::PreparedSearch compare) {
    const std::string_view utf8 = text.utf8;
    double least = window_at(text, 0, m, compare).score;
    const auto seed = [&](const std::string& piece, std::uint64_t offset) {
        const std::size_t at = byte_search::find(utf8, piece, 0);
        if (at == std::string_view::npos) return;
        const std::uint64_t found = preprocessor::Utf8Cursor(utf8, text.ascii).index_of(at);
        if (found < offset) return;
        least = std::min(least, window_at(text, found - offset, m, compare).score);
    };
    if (!key.empty()) seed(preprocessor::encode(key), 0);
    if (seed_pieces <= key.size()) {
        const piece_filter::Pieces pieces = piece_filter::cut(key, seed_pieces - 1);
        for (std::size_t i = 0; i < pieces.keys.size(); ++i) seed(pieces.keys[i], pieces.offsets[i]);
    }
    return least;
}

// With every window accepted they all form one group (see extract()), and
// "best_match" keeps its first window of least score. Each window that ties
// with it or beats it is accepted at the score of any window as threshold,
// so the walk runs again, on the same windows, with the least score of a few
// windows (least_seed_score()) as threshold. The walk then scores few
// windows, with the piece filter and the ends near the key wherever that
// threshold leaves fewer edits than the key has characters. Among the
// survivors of its groups, each the first of least score in its group, the
// first of least score overall is the one. `compare`, at the caller's
// threshold, is let go before the walk builds its own comparators.
void solve_best_window(const Text& text, std::u32string_view key,
                       std::string_view metric, std::uint8_t threshold_kind,
                       const Windows& windows, comparator::fuzzy::PreparedSearch compare,
                       const std::vector<std::string>& strategies, const CandidateSink& out) {
    const std::string_view utf8 = text.utf8;
    const double least = least_seed_score(text, key, static_cast<std::uint64_t>(windows.m),
                                          std::move(compare));
    const Comparators tight(key, metric, threshold_kind, least, longest_window(windows));
    std::optional<Candidate> best;
    const auto earlier = [](const Candidate& a, const Candidate& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    };
    solve(text, key, windows, tight, {"best_match"}, [&](const Candidate& c) {
        if (!best || c.score < best->score || (c.score == best->score && earlier(c, *best))) {
            best = c;
        }
    });
    if (!best) failure::fail("no window at the least score of a window");
    conflict_solver::SolverStream solver(utf8, strategies, out);
    solver.add(*best);
    solver.finish();
}

}  // namespace

std::optional<PieceBudget> piece_budget(std::u32string_view pattern, std::string_view metric,
                                        double threshold, std::uint8_t threshold_kind) {
    const std::u32string_view key = preprocessor::trim_whitespace(pattern);
    const comparator::fuzzy::PreparedSearch compare(key, metric, threshold_kind, threshold);
    return budget_for(windows_for(pattern.size(), threshold, threshold_kind), key.size(),
                      compare);
}

void extract_in(std::string_view text, std::u32string_view pattern, std::string_view metric,
                double threshold, std::uint8_t threshold_kind,
                const std::vector<std::string>& strategies,
                const std::vector<piece_filter::StartRange>& starts, const CandidateSink& out) {
    const std::u32string_view key = preprocessor::trim_whitespace(pattern);
    const Windows windows = windows_for(pattern.size(), threshold, threshold_kind);
    const Comparators compare(key, metric, threshold_kind, threshold, longest_window(windows));
    const auto budget = budget_for(windows, key.size(), compare.forward);
    if (!budget) failure::fail("extract_in: a pattern without a piece budget");
    solve_filtered(
        Text{text, false, false}, windows, budget->edits,
        [&](const auto& visit) {
            for (const piece_filter::StartRange& range : starts) visit(range);
        },
        compare, strategies, out);
}

void extract(std::string_view s, std::string_view pattern, bool case_insensitive,
             bool special_char_insensitive, std::string metric, double threshold,
             std::uint8_t threshold_kind, std::vector<std::string> strategies,
             const CandidateSink& out, bool s_ascii) {
    const std::u32string pat = preprocessor::decode(
        preprocessor::preprocess(pattern, case_insensitive, special_char_insensitive));
    const std::u32string_view key = preprocessor::trim_whitespace(std::u32string_view(pat));
    // Without folding, the prepared text differs from the caller's only where
    // a line feed becomes a space. A key without spaces meets neither, so its
    // pieces are found in the caller's text as they are, and no copy is made.
    std::optional<preprocessor::PreparedText> prepared;
    Text text{s, s_ascii, true};
    if (!preprocessor::only_line_feeds_change(case_insensitive, special_char_insensitive) ||
        key.find(U' ') != std::u32string_view::npos) {
        prepared = preprocessor::prepare(s, case_insensitive, special_char_insensitive);
        text = Text{prepared->text, prepared->ascii, false};
    }

    const Windows windows = windows_for(pat.size(), threshold, threshold_kind);

    if (text.utf8.empty() || pat.empty()) return;

    const auto longest = longest_window(windows);
    comparator::fuzzy::PreparedSearch forward(key, metric, threshold_kind, threshold);
    if (forward.accepts_every(longest) && conflict_solver::keeps_first(strategies)) {
        // Each start's windows reach past the next start, so every window
        // joins one group, and with all of them accepted its first window,
        // the shortest from the text's start, is the one that survives.
        // It holds the pattern's number of characters, or the whole text.
        conflict_solver::SolverStream solver(text.utf8, strategies, out);
        solver.add(window_at(text, 0, pat.size(), forward));
        solver.finish();
        return;
    }
    if (forward.accepts_every(longest) && conflict_solver::keeps_first_best(strategies)) {
        solve_best_window(text, key, metric, threshold_kind, windows, std::move(forward),
                          strategies, out);
        return;
    }
    const Comparators compare(std::move(forward), key, metric, threshold_kind, threshold,
                              longest);
    solve(text, key, windows, compare, strategies, out);
}

}  // namespace spotter::fuzzy_raw_extract
