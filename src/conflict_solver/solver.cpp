#include "conflict_solver/solver.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "bits/bits.hpp"
#include "failure/failure.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::conflict_solver {

namespace {

// Groups are runs of neighbouring candidates: merging only ever joins
// neighbours, so a group is a range of the input plus its hull.
struct CandidateGroup {
    std::uint64_t hull_start;
    std::uint64_t hull_end;
    std::size_t first;  // members are candidates[first, last)
    std::size_t last;
};

// g precedes h. For ordinary spans: h.start <= g.end && g.start <= h.end, so
// touching spans conflict.
bool conflict(const CandidateGroup& g, const CandidateGroup& h) {
    return (h.hull_start <= g.hull_start && g.hull_start <= h.hull_end) ||
           (h.hull_start <= g.hull_end && g.hull_end <= h.hull_end) ||
           (g.hull_start <= h.hull_start && h.hull_end <= g.hull_end);
}

// Merging repeatedly the first conflicting neighbours, rescanning from the
// front, gives the same groups as this stack: the groups below the top never
// conflict with each other, so after a merge only the group below the merged
// one can have come into conflict.
std::vector<CandidateGroup> group(const Candidates& candidates) {
    std::vector<CandidateGroup> groups;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        groups.push_back({candidates[i].start, candidates[i].end, i, i + 1});
        while (groups.size() >= 2 && conflict(groups[groups.size() - 2], groups.back())) {
            CandidateGroup& g = groups[groups.size() - 2];
            const CandidateGroup& h = groups.back();
            g.hull_start = std::min(g.hull_start, h.hull_start);
            g.hull_end = std::max(g.hull_end, h.hull_end);
            g.last = h.last;
            groups.pop_back();
        }
    }
    return groups;
}

enum class Strategy { best_match, shortest, longest, minimum_isolated_character, first };

// Every filter leaves candidates that share one value of its key, and later
// filters only remove candidates, so a strategy applied a second time changes
// nothing; and nothing after an unknown name has any effect. The list reduces
// to its first occurrences, up to and including the first unknown name.
std::vector<Strategy> effective_strategies(const std::vector<std::string>& names) {
    std::vector<Strategy> plan;
    for (const std::string& name : names) {
        Strategy strategy = Strategy::first;
        if (name == "best_match") strategy = Strategy::best_match;
        else if (name == "shortest") strategy = Strategy::shortest;
        else if (name == "longest") strategy = Strategy::longest;
        else if (name == "minimum_isolated_character") strategy = Strategy::minimum_isolated_character;
        if (std::find(plan.begin(), plan.end(), strategy) == plan.end()) plan.push_back(strategy);
        if (strategy == Strategy::first) break;
    }
    return plan;
}

// Reads a decoded text one character at a time, answering "is it a space".
class DecodedSpaces {
public:
    explicit DecodedSpaces(std::u32string_view text) : text_(text) {}
    void seek(std::uint64_t index) { at_ = index; }
    bool take() {
        if (at_ >= text_.size()) failure::fail("character index out of range of the text");
        return text_[at_++] == U' ';
    }

private:
    std::u32string_view text_;
    std::uint64_t at_ = 0;
};

// The same over UTF-8. Candidates come in ascending order of start, so the
// cursor only moves forward and all seeks together cost one pass over the text.
class Utf8Spaces {
public:
    explicit Utf8Spaces(std::string_view text) : text_(text), cursor_(text, false) {}
    void seek(std::uint64_t index) {
        if (index < sought_) cursor_ = preprocessor::Utf8Cursor(text_, false);  // start over
        sought_ = index;
        at_ = cursor_.byte_of(index);  // past the end: take() fails
    }
    bool take() {
        if (at_ >= text_.size()) failure::fail("character index out of range of the text");
        // The text may be an original read as prepared: a line feed is a space.
        const bool space =
            preprocessor::as_prepared(static_cast<unsigned char>(text_[at_])) == U' ';
        at_ = preprocessor::next_char(text_, at_);
        return space;
    }

private:
    std::string_view text_;
    preprocessor::Utf8Cursor cursor_;
    std::uint64_t sought_ = 0;  // the index of the last seek
    std::size_t at_ = 0;        // next byte that take() reads
};

// Characters whose neighbours inside the candidate are spaces; the first
// character needs only a space after it, the last only one before it.
template <class Spaces>
std::uint64_t isolated_count(Spaces& spaces, const Candidate& c) {
    if (c.start >= c.end) return 0;
    const std::uint64_t last = c.end - 1;
    spaces.seek(c.start);
    // Walking forward: before = c(prev(p)), current = c(p), after = c(next(p)).
    bool current = spaces.take();
    bool before = current;
    std::uint64_t count = 0;
    for (std::uint64_t p = c.start; p <= last; ++p) {
        const bool after = p < last ? spaces.take() : current;
        if ((p == c.start && after) || (p == last && before) || (before && after)) ++count;
        before = current;
        current = after;
    }
    return count;
}

// Keeps, in order, the candidates whose key equals the smallest (or largest).
template <typename Key>
void keep_extreme(std::vector<Candidate>& work, Key key, bool largest) {
    std::vector<decltype(key(work.front()))> keys;
    keys.reserve(work.size());
    for (const Candidate& c : work) keys.push_back(key(c));
    const auto target = largest ? *std::max_element(keys.begin(), keys.end())
                                : *std::min_element(keys.begin(), keys.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (keys[i] == target) work[kept++] = work[i];
    }
    work.erase(work.begin() + static_cast<std::ptrdiff_t>(kept), work.end());
}

// Isolated-character counts (isolated_count) of the candidates of one group
// as they come, in ascending order of start: the group's characters are read
// once, forward, into space flags, and a candidate's count is its two ends
// plus the characters inside with a space on both sides, counted by words.
class IsolatedCounts {
public:
    // Starts a group whose first character is `base`.
    void reset(std::uint64_t base) {
        base_ = base;
        built_ = base;
        spaces_.clear();
        sums_.assign(1, 0);
    }

    template <class Spaces>
    std::uint64_t count(Spaces& spaces, const Candidate& c) {
        if (c.start >= c.end) return 0;
        build_to(spaces, c.end);
        if (c.end - c.start == 1) return space(c.start);
        return space(c.start + 1) + space(c.end - 2) + inner(c.start + 1, c.end - 1);
    }

private:
    // Reads the flags of the characters before `end`, as isolated_count would.
    template <class Spaces>
    void build_to(Spaces& spaces, std::uint64_t end) {
        if (built_ >= end) return;
        spaces.seek(built_);
        for (; built_ < end; ++built_) {
            const std::uint64_t r = built_ - base_;
            if (r / 64 == spaces_.size()) spaces_.push_back(0);
            if (spaces.take()) spaces_[r / 64] |= std::uint64_t{1} << (r % 64);
        }
    }

    bool space(std::uint64_t p) const {
        const std::uint64_t r = p - base_;
        return spaces_[r / 64] >> (r % 64) & 1;
    }

    std::uint64_t word(std::size_t w) const { return w < spaces_.size() ? spaces_[w] : 0; }

    // Bit i: character 64 w + i (from the base) has spaces on both sides.
    std::uint64_t both_sides(std::size_t w) const {
        const std::uint64_t before = (word(w) << 1) | (w > 0 ? word(w - 1) >> 63 : 0);
        const std::uint64_t after = (word(w) >> 1) | (word(w + 1) << 63);
        return before & after;
    }

    // Characters before `r` (from the base) with spaces on both sides, all
    // read already. Whole words are summed once, as later calls reach them.
    std::uint64_t both_before(std::uint64_t r) {
        const std::size_t w = r / 64;
        while (sums_.size() <= w) {
            sums_.push_back(sums_.back() + bits::set_bits(both_sides(sums_.size() - 1)));
        }
        const std::uint64_t part = both_sides(w) & ((std::uint64_t{1} << (r % 64)) - 1);
        return sums_[w] + bits::set_bits(part);
    }

    // Characters p in [from, to) with spaces at p - 1 and p + 1 (read already).
    std::uint64_t inner(std::uint64_t from, std::uint64_t to) {
        return both_before(to - base_) - both_before(from - base_);
    }

    std::uint64_t base_ = 0;
    std::uint64_t built_ = 0;           // flags are read for [base_, built_)
    std::vector<std::uint64_t> spaces_;  // bit p - base_: character p is a space
    std::vector<std::uint64_t> sums_{0};  // sums_[w]: both_sides bits in words before w
};

// True when candidate a comes before b under the plan's keys compared in
// turn (score, then length, ...), up to the first unknown name; `isolated_a`
// and `isolated_b` are their isolated-character counts where the plan asks.
bool ranks_before(const Candidate& a, const Candidate& b, const std::vector<Strategy>& plan,
                  std::uint64_t isolated_a = 0, std::uint64_t isolated_b = 0) {
    for (const Strategy strategy : plan) {
        switch (strategy) {
            case Strategy::best_match:
                if (a.score != b.score) return a.score < b.score;
                break;
            case Strategy::shortest:
            case Strategy::longest: {
                const std::uint64_t la = a.end - a.start;  // mod 2^64
                const std::uint64_t lb = b.end - b.start;
                if (la != lb) return strategy == Strategy::shortest ? la < lb : la > lb;
                break;
            }
            case Strategy::minimum_isolated_character:
                if (isolated_a != isolated_b) return isolated_a < isolated_b;
                break;
            case Strategy::first: return false;
        }
    }
    return false;
}

template <class Spaces>
Candidate survivor(Spaces& text, const Candidates& candidates, std::size_t first,
                   std::size_t last, const std::vector<Strategy>& plan,
                   std::vector<Candidate>& work) {
    if (last - first == 1) return candidates[first];
    // Each filter keeps the candidates that share the extreme value of its key,
    // so the filters in turn keep exactly the candidates whose keys, compared
    // in plan order, are smallest; the survivor is the first of them. Without
    // isolated-character counts (which read the text and can fail) one scan
    // finds it.
    if (std::find(plan.begin(), plan.end(), Strategy::minimum_isolated_character) == plan.end()) {
        std::size_t best = first;
        for (std::size_t i = first + 1; i < last; ++i) {
            if (ranks_before(candidates[i], candidates[best], plan)) best = i;
        }
        return candidates[best];
    }
    work.assign(candidates.begin() + static_cast<std::ptrdiff_t>(first),
                candidates.begin() + static_cast<std::ptrdiff_t>(last));
    const auto length = [](const Candidate& c) { return c.end - c.start; };  // mod 2^64
    for (const Strategy strategy : plan) {
        if (work.size() < 2) break;
        switch (strategy) {
            case Strategy::best_match:
                keep_extreme(work, [](const Candidate& c) { return c.score; }, false);
                break;
            case Strategy::shortest: keep_extreme(work, length, false); break;
            case Strategy::longest: keep_extreme(work, length, true); break;
            case Strategy::minimum_isolated_character:
                keep_extreme(work, [&](const Candidate& c) { return isolated_count(text, c); },
                             false);
                break;
            case Strategy::first: work.erase(work.begin() + 1, work.end()); break;
        }
    }
    return work.front();
}

// True when every span has start <= end and the starts never decrease, as
// every driver produces them. Then a group that the next candidate does not
// conflict with is final: later hulls start after its end.
bool ordinary(const Candidates& candidates) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].start > candidates[i].end) return false;
        if (i > 0 && candidates[i].start < candidates[i - 1].start) return false;
    }
    return true;
}

// Survivors are written over the candidate list, each at or before the first
// member of its group (which the stream has copied or ranked by then), so the
// result needs no memory of its own.
template <class Spaces, class Text>
Candidates solve(Text text, Candidates candidates, const std::vector<std::string>& strategies) {
    std::size_t kept = 0;
    if (ordinary(candidates)) {
        SolverStream stream(text, strategies,
                            [&](const Candidate& winner) { candidates[kept++] = winner; });
        for (const Candidate& candidate : candidates) stream.add(candidate);
        stream.finish();
    } else {
        const std::vector<Strategy> plan = effective_strategies(strategies);
        Spaces spaces(text);
        std::vector<Candidate> work;
        for (const CandidateGroup& g : group(candidates)) {
            candidates[kept++] = survivor(spaces, candidates, g.first, g.last, plan, work);
        }
    }
    candidates.resize(kept);
    return candidates;
}

}  // namespace

Candidates solver(std::u32string_view text, Candidates candidates,
                  const std::vector<std::string>& strategies) {
    return solve<DecodedSpaces>(text, std::move(candidates), strategies);
}

Candidates solver(std::string_view text, Candidates candidates,
                  const std::vector<std::string>& strategies) {
    return solve<Utf8Spaces>(text, std::move(candidates), strategies);
}

bool keeps_first(const std::vector<std::string>& strategies) {
    const std::vector<Strategy> plan = effective_strategies(strategies);
    return plan.empty() || plan.front() == Strategy::first;
}

bool keeps_first_best(const std::vector<std::string>& strategies) {
    const std::vector<Strategy> plan = effective_strategies(strategies);
    return !plan.empty() && plan.front() == Strategy::best_match &&
           (plan.size() == 1 || plan[1] == Strategy::first);
}

struct SolverStream::State {
    std::vector<Strategy> plan;
    std::variant<DecodedSpaces, Utf8Spaces> spaces;
    bool counts_isolated;  // the plan ranks by isolated-character counts
    SolverStream::Order order = SolverStream::Order::ascending_starts;
    bool open = false;
    bool any = false;              // a candidate was added
    std::uint64_t last_start = 0;  // of the candidate added last
    std::uint64_t last_end = 0;
    CandidateGroup hull{};
    Candidate best{};  // the survivor so far
    // Its isolated-character count, once a second member needs it: a group
    // of one reads no text.
    std::optional<std::uint64_t> best_isolated;
    IsolatedCounts isolated;
    CandidateSink out;

    State(std::variant<DecodedSpaces, Utf8Spaces> text, const std::vector<std::string>& strategies,
          CandidateSink sink)
        : plan(effective_strategies(strategies)), spaces(text),
          counts_isolated(std::find(plan.begin(), plan.end(),
                                    Strategy::minimum_isolated_character) != plan.end()),
          out(std::move(sink)) {}

    std::uint64_t isolated_count_of(const Candidate& candidate) {
        if (!counts_isolated) return 0;
        return std::visit([&](auto& text) { return isolated.count(text, candidate); }, spaces);
    }

    void close() {
        if (!open) return;
        open = false;
        out(best);
    }
};

SolverStream::SolverStream(std::string_view text, const std::vector<std::string>& strategies,
                           CandidateSink out)
    : state_(std::make_unique<State>(Utf8Spaces(text), strategies, std::move(out))) {}

SolverStream::SolverStream(std::u32string_view text, const std::vector<std::string>& strategies,
                           CandidateSink out, Order order)
    : state_(std::make_unique<State>(DecodedSpaces(text), strategies, std::move(out))) {
    state_->order = order;
}

SolverStream::~SolverStream() = default;

void SolverStream::add(const Candidate& candidate) {
    State& s = *state_;
    const bool in_order =
        s.order == Order::ascending_starts
            ? candidate.start <= candidate.end && candidate.start >= s.last_start
            : !s.any || (candidate.start > s.last_start && candidate.end > s.last_end);
    if (!in_order) failure::fail("solver stream: candidates out of order");
    s.any = true;
    s.last_start = candidate.start;
    s.last_end = candidate.end;
    const CandidateGroup next{candidate.start, candidate.end, 0, 0};
    if (s.open && conflict(s.hull, next)) {
        s.hull.hull_end = std::max(s.hull.hull_end, next.hull_end);
        if (!s.best_isolated) s.best_isolated = s.isolated_count_of(s.best);
        const std::uint64_t isolated = s.isolated_count_of(candidate);
        if (ranks_before(candidate, s.best, s.plan, isolated, *s.best_isolated)) {
            s.best = candidate;
            s.best_isolated = isolated;
        }
        return;
    }
    s.close();
    s.open = true;
    s.hull = next;
    s.isolated.reset(candidate.start);
    s.best = candidate;
    s.best_isolated.reset();
}

void SolverStream::finish() { state_->close(); }

}  // namespace spotter::conflict_solver
