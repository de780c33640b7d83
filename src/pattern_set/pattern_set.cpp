#include "pattern_set/pattern_set.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "byte_search/byte_search.hpp"
#include "conflict_solver/solver.hpp"
#include "exact_raw_extract/exact_raw_extract.hpp"
#include "exact_token_extract/exact_token_extract.hpp"
#include "fuzzy_raw_extract/fuzzy_raw_extract.hpp"
#include "fuzzy_token_extract/fuzzy_token_extract.hpp"
#include "iterator/tokens/tokens.hpp"
#include "multi_search/multi_search.hpp"
#include "piece_filter/piece_filter.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::pattern_set {

// A fuzzy pattern whose windows are narrowed by its pieces: a window that
// passes holds one of them unchanged. The pieces, and the key of each in
// the set's key search. A fuzzy_token pattern of one token may have none:
// its windows are the text's distinct tokens.
struct PiecePlan {
    std::u32string pattern;  // prepared, decoded; fuzzy_raw
    std::u32string key;      // trimmed; fuzzy_token
    std::uint64_t window;    // tokens; fuzzy_token
    piece_filter::Pieces pieces;
    std::uint64_t longest;   // fuzzy_raw
    std::vector<std::uint32_t> keys;
    std::optional<piece_filter::CharacterBound> bound;  // fuzzy_raw, an ASCII key
};

// What the set keeps: the caller's patterns and options, the patterns and
// separator prepared with the options' flags, and a search for keys
// that every match must contain. In the exact modes a key is a trimmed
// pattern: a window matches only where it occurs. In the fuzzy modes the
// keys are the pieces of the patterns that a cut into pieces serves.
struct PatternSet::Index {
    std::vector<std::string> patterns;
    Options options;
    std::vector<std::string> prepared_patterns;
    std::string prepared_separator;
    std::vector<std::int64_t> key_of;  // exact modes, per pattern: its key, or -1 if not indexed
    std::vector<std::optional<PiecePlan>> plans;  // fuzzy modes, per pattern
    std::optional<multi_search::KeySearch> keys;
    // exact_token: where its keys' occurrences can begin a window.
    std::optional<multi_search::Follows> token_starts;
};

namespace {

// The single extraction of the set's mode for one prepared pattern in the
// prepared text. Preparing what is already prepared with both flags off
// changes nothing (it only turns line feeds into spaces, and none are left),
// so this gives what the extraction gives for the caller's strings.
void extract_prepared(const Options& o, std::string_view text, std::string_view pattern,
                      std::string_view separator, const CandidateSink& out) {
    switch (o.mode) {
        case Mode::exact_raw:
            exact_raw_extract::extract(text, pattern, false, false, o.strategies, out);
            break;
        case Mode::exact_token:
            exact_token_extract::extract(text, pattern, separator, false, false, out);
            break;
        case Mode::fuzzy_raw:
            fuzzy_raw_extract::extract(text, pattern, false, false, o.metric, o.threshold,
                                       o.threshold_kind, o.strategies, out);
            break;
        case Mode::fuzzy_token:
            fuzzy_token_extract::extract(text, pattern, separator, false, false, o.metric,
                                         o.threshold, o.threshold_kind, o.strategies, out);
            break;
    }
}

// Whether the mode's windows are found through the occurrences of the
// trimmed patterns: exact_raw always, exact_token with a one-character
// separator (its other separators cut tokens that no key search finds).
// Token modes with a one-character separator read their tokens off the text.
bool one_character(std::string_view text) {
    return !text.empty() && preprocessor::next_char(text, 0) == text.size();
}

bool indexed_mode(Mode mode, std::string_view separator) {
    return mode == Mode::exact_raw || (mode == Mode::exact_token && one_character(separator));
}

// An exact_token window is white space, then the key, then white space, and
// begins at a token start, so an occurrence of the key that begins one
// follows the text's start, white space or the separator `c`. Every
// character that is not ASCII ends in a byte from 0x80 up, so those bytes
// are all admitted.
multi_search::Follows token_starts(char32_t c) {
    multi_search::Follows follows{};
    for (unsigned b = 0; b < 256; ++b) {
        follows[b] = b >= 0x80 || b == c || preprocessor::is_white_space(b);
    }
    follows[256] = true;
    return follows;
}

// The occurrences of every key, grouped by key, each group ascending: one
// scan, then a counting sort that keeps the scan's order within a key.
struct Occurrences {
    std::vector<std::size_t> first;  // key k's occurrences: [first[k], first[k + 1])
    std::vector<multi_search::Occurrence> all;

    std::span<const multi_search::Occurrence> of(std::size_t key) const {
        return std::span(all).subspan(first[key], first[key + 1] - first[key]);
    }
};

Occurrences group_by_key(const std::vector<multi_search::Hit>& hits, std::size_t keys) {
    Occurrences grouped;
    grouped.first.assign(keys + 1, 0);
    for (const multi_search::Hit& hit : hits) ++grouped.first[hit.key + 1];
    for (std::size_t k = 0; k < keys; ++k) grouped.first[k + 1] += grouped.first[k];
    std::vector<std::size_t> next(grouped.first.begin(), grouped.first.end() - 1);
    grouped.all.resize(hits.size());
    for (const multi_search::Hit& hit : hits) grouped.all[next[hit.key]++] = hit.where;
    return grouped;
}

// The tokens of a text and, every `stride` characters, how many of them
// start before that character: where an occurrence falls among the tokens,
// found with a few steps from the nearest such count. Tokens are set apart by
// separators, so at most stride / 2 of them start between two counts.
class TokenPlaces {
public:
    TokenPlaces(std::string_view text, bool ascii, std::string_view separator)
        : tokens(fuzzy_token_extract::tokens(text, ascii, separator)) {
        if (tokens.empty()) return;
        started_before_.resize(tokens.back().end / stride + 1);
        std::size_t t = 0;
        for (std::size_t i = 0; i < started_before_.size(); ++i) {
            while (t < tokens.size() && tokens[t].start < i * stride) ++t;
            started_before_[i] = t;
        }
    }

    // The first token that starts after character `at`.
    std::size_t first_starting_after(std::uint64_t at) const {
        // Past the last count, every token starts before `at`.
        if (at / stride >= started_before_.size()) return tokens.size();
        std::size_t t = started_before_[at / stride];
        while (t < tokens.size() && tokens[t].start <= at) ++t;
        return t;
    }

    // The first token that ends at or after character `at`: the last one
    // that starts at or before it, if it reaches `at`, else the next.
    std::size_t first_ending_from(std::uint64_t at) const {
        const std::size_t after = first_starting_after(at);
        return after > 0 && tokens[after - 1].end >= at ? after - 1 : after;
    }

    const std::vector<fuzzy_token_extract::Token> tokens;

private:
    static constexpr std::uint64_t stride = 16;
    std::vector<std::size_t> started_before_;
};

// The first tokens of the windows of `window` tokens that hold a hit of a
// piece: ascending, distinct. A window holds the hit when it starts at or
// before the piece and ends at or after its end. The hits come grouped by
// piece, each group ascending, so each group's windows ascend too and the
// groups are merged rather than sorted.
std::vector<std::size_t> windows_around(const TokenPlaces& places, std::uint64_t window,
                                        const piece_filter::Pieces& pieces,
                                        const std::vector<byte_search::Hit>& hits) {
    std::vector<std::size_t> firsts;
    const std::size_t count = places.tokens.size();
    if (window == 0 || window > count) return firsts;
    const std::size_t last_first = count - window;
    std::vector<std::size_t> groups;  // where each group's windows begin in `firsts`
    std::size_t next = 0;             // the group's first window not listed yet
    for (std::size_t h = 0; h < hits.size(); ++h) {
        const byte_search::Hit& hit = hits[h];
        if (h == 0 || hit.key != hits[h - 1].key) {
            groups.push_back(firsts.size());
            next = 0;
        }
        const std::uint64_t start = hit.index;
        const std::uint64_t end = start + pieces.lengths[hit.key];
        // The last token that starts at or before the piece, and the first
        // that ends at or after it.
        const std::size_t starts_after = places.first_starting_after(start);
        const std::size_t ending = places.first_ending_from(end);
        if (starts_after == 0 || ending == count) continue;
        const std::size_t last = std::min<std::size_t>(starts_after - 1, last_first);
        const std::size_t first = ending + 1 >= window ? ending + 1 - window : 0;
        for (std::size_t f = std::max(first, next); f <= last; ++f) firsts.push_back(f);
        next = std::max(next, last + 1);
    }
    groups.push_back(firsts.size());
    for (std::size_t g = 1; g + 1 < groups.size(); ++g) {
        std::inplace_merge(firsts.begin(), firsts.begin() + static_cast<std::ptrdiff_t>(groups[g]),
                           firsts.begin() + static_cast<std::ptrdiff_t>(groups[g + 1]));
    }
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
    return firsts;
}

bool same(const Candidate& a, const Candidate& b) {
    return a.start == b.start && a.end == b.end &&
           std::bit_cast<std::uint64_t>(a.score) == std::bit_cast<std::uint64_t>(b.score);
}

// The rows that survive the solver run over all of them. Equal candidates of
// several patterns are alike for every strategy, and the solver's ties go to
// the earliest, so each survivor is the first row of its group equal to it.
std::vector<Row> solve_across(std::string_view text, const std::vector<Row>& rows,
                              const std::vector<std::string>& strategies) {
    Candidates candidates;
    candidates.reserve(rows.size());
    for (const Row& row : rows) candidates.push_back(row.candidate);
    const Candidates survivors = conflict_solver::solver(text, std::move(candidates), strategies);
    std::vector<Row> kept;
    kept.reserve(survivors.size());
    std::size_t next = 0;
    for (const Candidate& survivor : survivors) {
        while (!same(rows[next].candidate, survivor)) ++next;
        kept.push_back(rows[next++]);
    }
    return kept;
}

}  // namespace

PatternSet::PatternSet(std::vector<std::string> patterns, Options options) {
    auto index = std::make_unique<Index>();
    index->prepared_patterns.reserve(patterns.size());
    for (const std::string& pattern : patterns) {
        index->prepared_patterns.push_back(preprocessor::preprocess(
            pattern, options.case_insensitive, options.special_char_insensitive));
    }
    index->prepared_separator = preprocessor::preprocess(
        options.tokenizer_pattern, options.case_insensitive, options.special_char_insensitive);
    // Distinct keys, numbered in order of first use.
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::uint32_t> key_numbers;
    const auto key_number = [&](std::string_view key) {
        const auto [at, added] =
            key_numbers.emplace(key, static_cast<std::uint32_t>(keys.size()));
        if (added) keys.emplace_back(key);
        return at->second;
    };
    index->key_of.assign(index->prepared_patterns.size(), -1);
    index->plans.resize(index->prepared_patterns.size());
    for (std::size_t j = 0; j < index->prepared_patterns.size(); ++j) {
        const std::string& pattern = index->prepared_patterns[j];
        if (indexed_mode(options.mode, index->prepared_separator)) {
            const std::string_view key = preprocessor::trim_whitespace(pattern);
            // White space throughout: the driver's own path.
            if (!key.empty()) index->key_of[j] = key_number(key);
        } else if (options.mode == Mode::fuzzy_raw) {
            std::u32string decoded = preprocessor::decode(pattern);
            const auto budget = fuzzy_raw_extract::piece_budget(
                decoded, options.metric, options.threshold, options.threshold_kind);
            if (!budget) continue;
            PiecePlan plan{std::move(decoded), {}, 0, {}, budget->longest, {}, {}};
            const std::u32string_view key = preprocessor::trim_whitespace(plan.pattern);
            plan.pieces = piece_filter::cut_rare(key, budget->edits);
            plan.bound = piece_filter::CharacterBound::of(key, budget->edits);
            for (const std::string& piece : plan.pieces.keys) plan.keys.push_back(key_number(piece));
            index->plans[j] = std::move(plan);
        } else if (options.mode == Mode::fuzzy_token && one_character(index->prepared_separator)) {
            const std::u32string decoded = preprocessor::decode(pattern);
            const std::u32string_view key = preprocessor::trim_whitespace(decoded);
            auto pieces = fuzzy_token_extract::pieces_for(key, options.metric, options.threshold,
                                                          options.threshold_kind);
            const std::uint64_t window = iterator::tokens::count_pattern_tokens(
                decoded, preprocessor::decode(index->prepared_separator));
            // A pattern of one token needs no pieces: each distinct token of
            // the text can be scored instead.
            if (!pieces && window != 1) continue;
            PiecePlan plan{{}, std::u32string(key), window, {}, 0, {}, {}};
            if (pieces) plan.pieces = std::move(*pieces);
            for (const std::string& piece : plan.pieces.keys) plan.keys.push_back(key_number(piece));
            index->plans[j] = std::move(plan);
        }
    }
    if (!keys.empty()) index->keys.emplace(keys);
    if (options.mode == Mode::exact_token && indexed_mode(options.mode, index->prepared_separator)) {
        index->token_starts = token_starts(preprocessor::decode_at(index->prepared_separator, 0));
    }
    index->patterns = std::move(patterns);
    index->options = std::move(options);
    index_ = std::move(index);
}

PatternSet::~PatternSet() = default;

const std::vector<std::string>& PatternSet::patterns() const { return index_->patterns; }

const Options& PatternSet::options() const { return index_->options; }

std::vector<Row> PatternSet::search(std::string_view s, bool across_patterns) const {
    const Index& index = *index_;
    const Options& o = index.options;
    const preprocessor::PreparedText prepared =
        preprocessor::prepare(s, o.case_insensitive, o.special_char_insensitive);
    Occurrences occurrences;
    if (index.keys) {
        occurrences = group_by_key(
            index.keys->find_all(prepared.text, prepared.ascii,
                                 index.token_starts ? &*index.token_starts : nullptr),
            index.keys->size());
    }
    std::vector<Row> rows;
    std::vector<byte_search::Hit> piece_hits;
    std::optional<TokenPlaces> places;                               // read on first use
    std::optional<fuzzy_token_extract::Vocabulary> vocabulary;      // the same
    for (std::size_t j = 0; j < index.prepared_patterns.size(); ++j) {
        const auto add = [&](const Candidate& c) { rows.push_back({j, c}); };
        const std::string_view pattern = index.prepared_patterns[j];
        if (const auto& plan = index.plans[j]) {
            piece_hits.clear();
            for (std::uint32_t i = 0; i < plan->keys.size(); ++i) {
                for (const auto& found : occurrences.of(plan->keys[i])) {
                    piece_hits.push_back({found.at, i, found.index});
                }
            }
            if (o.mode == Mode::fuzzy_raw) {
                if (piece_hits.empty()) continue;  // no window passes
                const std::vector<piece_filter::StartRange> starts =
                    piece_filter::starts_around(prepared.text, prepared.ascii, plan->pieces,
                                                plan->longest, piece_hits, plan->bound);
                if (starts.empty()) continue;  // every occurrence ruled out by its characters
                fuzzy_raw_extract::extract_in(prepared.text, plan->pattern, o.metric,
                                              o.threshold, o.threshold_kind, o.strategies,
                                              starts, add);
            } else {
                if (!places) {
                    places.emplace(prepared.text, prepared.ascii, index.prepared_separator);
                }
                const auto& tokens = places->tokens;
                // One token: the distinct tokens are scored where they are
                // fewer than the pieces' occurrences, or where no cut serves.
                if (plan->window == 1) {
                    if (!vocabulary) vocabulary = fuzzy_token_extract::vocabulary(prepared.text, tokens);
                    const std::size_t budget =
                        plan->keys.empty() ? SIZE_MAX : piece_hits.size();
                    if (fuzzy_token_extract::extract_distinct(
                            prepared.text, tokens, *vocabulary, plan->key, o.metric,
                            o.threshold, o.threshold_kind, o.strategies, budget, add)) {
                        continue;
                    }
                }
                if (piece_hits.empty()) continue;  // no window passes
                fuzzy_token_extract::extract_windows(
                    prepared.text, tokens, plan->key, o.metric, o.threshold, o.threshold_kind,
                    o.strategies, plan->window,
                    windows_around(*places, plan->window, plan->pieces, piece_hits), add);
            }
            continue;
        }
        if (index.key_of[j] < 0) {
            extract_prepared(o, prepared.text, pattern, index.prepared_separator, add);
            continue;
        }
        const auto found = occurrences.of(static_cast<std::size_t>(index.key_of[j]));
        if (found.empty()) continue;  // a pattern that does not occur has no window
        if (o.mode == Mode::exact_raw) {
            exact_raw_extract::extract_at(prepared.text, prepared.ascii, pattern, found,
                                          o.strategies, add);
        } else {
            exact_token_extract::extract_at(prepared.text, pattern,
                                            preprocessor::decode_at(index.prepared_separator, 0),
                                            found, add);
        }
    }
    // Each pattern's rows ascend by start and come in index order: a stable
    // sort by start leaves them in order of start, then index.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.candidate.start < b.candidate.start;
    });
    if (across_patterns) return solve_across(prepared.text, rows, o.strategies);
    return rows;
}

}  // namespace spotter::pattern_set
