// pattern_set::PatternSet against one driver call per pattern on the caller's
// strings: the rows of each pattern, their order, and the across-patterns rows
// against the solver run over all rows.

#include <algorithm>

#include "conflict_solver/solver.hpp"
#include "exact_raw_extract/exact_raw_extract.hpp"
#include "exact_token_extract/exact_token_extract.hpp"
#include "fuzz_input.hpp"
#include "fuzzy_raw_extract/fuzzy_raw_extract.hpp"
#include "fuzzy_token_extract/fuzzy_token_extract.hpp"
#include "pattern_set/pattern_set.hpp"

using namespace spotter;
using pattern_set::Mode;

// One PatternSet is built from fuzzed options and patterns. Its per-pattern search is checked
// against separate driver calls, and its across-patterns search against one solver run over all
// its rows.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    pattern_set::Options o;
    // Values 0 to 3 become a Mode, and the switch below handles each of the four named modes.
    o.mode = static_cast<Mode>(data.ConsumeIntegralInRange<int>(0, 3));
    o.case_insensitive = data.ConsumeBool();
    o.special_char_insensitive = data.ConsumeBool();
    o.metric = fuzz::metric(data);
    // With only known names past this point, the driver calls below run without fuzz::run; the
    // other harnesses treat an InternalFailure with a known name as broken.
    if (!fuzz::known_metric(o.metric)) return 0;  // refused before a set is built
    o.threshold = fuzz::threshold(data);
    o.threshold_kind = data.ConsumeIntegral<std::uint8_t>();
    o.strategies = fuzz::strategies(data);
    o.tokenizer_pattern = fuzz::text(data, 3);
    // Blocks of a few bytes, so that key occurrences fall across their edges.
    o.key_search_block = data.ConsumeIntegralInRange<std::size_t>(1, 48);
    // With zero patterns, nothing is expected, so search must return no rows.
    std::vector<std::string> patterns(data.ConsumeIntegralInRange<std::size_t>(0, 6));
    // A duplicate pattern yields equal candidates under a second index, which the last check must
    // credit to the earlier row.
    for (std::size_t j = 0; j < patterns.size(); ++j) {
        // Now and then a duplicate of an earlier pattern.
        patterns[j] = j > 0 && data.ConsumeIntegralInRange<int>(0, 7) == 0
                          ? patterns[data.ConsumeIntegralInRange<std::size_t>(0, j - 1)]
                          : fuzz::text(data, 10);
    }
    const fuzz::LentText lent = fuzz::lent_text(data, 160);
    const std::string& s = lent.utf8;

    const pattern_set::PatternSet set(patterns, o);
    // Passing false asks for each pattern's own rows; passing true at the second call asks for
    // rows across patterns.
    const std::vector<pattern_set::Row> rows = set.search(s, false, lent.ascii);

    const bool ci = o.case_insensitive;
    const bool sci = o.special_char_insensitive;
    std::vector<pattern_set::Row> expected;
    for (std::size_t j = 0; j < patterns.size(); ++j) {
        const Candidates found = fuzz::collect([&](const CandidateSink& out) {
            switch (o.mode) {
                case Mode::exact_raw:
                    exact_raw_extract::extract(s, patterns[j], ci, sci, o.strategies, out);
                    break;
                case Mode::exact_token:
                    // The exact_token driver takes no strategies, so its candidates reach the
                    // expected rows unsolved.
                    exact_token_extract::extract(s, patterns[j], o.tokenizer_pattern, ci, sci, out);
                    break;
                case Mode::fuzzy_raw:
                    fuzzy_raw_extract::extract(s, patterns[j], ci, sci, o.metric, o.threshold,
                                               o.threshold_kind, o.strategies, out);
                    break;
                case Mode::fuzzy_token:
                    fuzzy_token_extract::extract(s, patterns[j], o.tokenizer_pattern, ci, sci,
                                                 o.metric, o.threshold, o.threshold_kind,
                                                 o.strategies, out);
                    break;
            }
        });
        for (const Candidate& c : found) expected.push_back({j, c});
    }
    // stable_sort keeps pattern order among equal starts. For example, patterns 0 and 2 both
    // starting at 5 stay 0 then 2, and each pattern's own candidate order is unchanged.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.candidate.start < b.candidate.start; });
    fuzz::check(rows.size() == expected.size(), "row count differs from the single calls");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        fuzz::check(rows[i].pattern == expected[i].pattern &&
                        rows[i].candidate == expected[i].candidate,
                    "rows differ from the single calls");
    }

    // The solver gets the prepared UTF-8 text here, not a decoded one.
    const std::string text = preprocessor::preprocess(s, ci, sci);
    Candidates merged;
    for (const auto& row : rows) merged.push_back(row.candidate);
    // Every row's candidate, in the set's row order, goes through one solver run. The across
    // search must return exactly these survivors in this order.
    const Candidates survivors = conflict_solver::solver(text, merged, o.strategies);
    const std::vector<pattern_set::Row> across = set.search(s, true, lent.ascii);
    fuzz::check(across.size() == survivors.size(), "across patterns: count differs from the solver");
    for (std::size_t i = 0; i < across.size(); ++i) {
        fuzz::check(across[i].candidate == survivors[i], "across patterns: differs from the solver");
        // find_if takes the first row with an equal candidate. When two patterns give identical
        // candidates, the across row must name the pattern of the earlier row.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
            return r.candidate == survivors[i];
        });
        fuzz::check(row->pattern == across[i].pattern, "across patterns: not the first equal row");
    }
    return 0;
}
