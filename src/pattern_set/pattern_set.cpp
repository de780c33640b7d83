#include "pattern_set/pattern_set.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "conflict_solver/solver.hpp"
#include "exact_raw_extract/exact_raw_extract.hpp"
#include "exact_token_extract/exact_token_extract.hpp"
#include "fuzzy_raw_extract/fuzzy_raw_extract.hpp"
#include "fuzzy_token_extract/fuzzy_token_extract.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::pattern_set {

// What the set keeps: the caller's patterns and options, and the patterns
// and separator prepared with the options' flags.
struct PatternSet::Index {
    std::vector<std::string> patterns;
    Options options;
    std::vector<std::string> prepared_patterns;
    std::string prepared_separator;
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
    std::vector<Row> rows;
    for (std::size_t j = 0; j < index.prepared_patterns.size(); ++j) {
        extract_prepared(o, prepared.text, index.prepared_patterns[j], index.prepared_separator,
                         [&](const Candidate& c) { rows.push_back({j, c}); });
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
