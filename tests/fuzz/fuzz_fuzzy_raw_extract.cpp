// fuzzy_raw_extract::extract against the plain window walk scored by the
// comparator's search(); with "levenshtein", threshold 0 and raw distances it
// must also agree with exact_raw_extract.

#include <cmath>

#include "exact_raw_extract/exact_raw_extract.hpp"
#include "fuzz_input.hpp"
#include "fuzzy_raw_extract/fuzzy_raw_extract.hpp"
#include "plain.hpp"

using namespace spotter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const bool case_insensitive = data.ConsumeBool();
    const bool special_char_insensitive = data.ConsumeBool();
    const std::string metric = fuzz::metric(data);
    const double threshold = fuzz::threshold(data);
    const auto threshold_kind = data.ConsumeIntegral<std::uint8_t>();
    const std::vector<std::string> strategies = fuzz::strategies(data);
    // Patterns past one word of 64 characters reach the multi-word passes.
    const std::size_t longest_pattern = data.ConsumeBool() ? 130 : 10;
    const std::string pattern = fuzz::text(data, longest_pattern);
    std::string s = fuzz::text(data, 2 * longest_pattern + 60);
    // Texts long enough for the near-end pass of a long key to read them in
    // parts: copies of the text, for the metric whose plain walk scores
    // them fast enough, where the windows stay few.
    if (longest_pattern > 10 && metric == "levenshtein" &&
        threshold <= (threshold_kind == 0 ? 60.0 : 0.5)) {
        const std::string once = s;
        for (auto copies = data.ConsumeIntegralInRange(0, 15); copies > 0; --copies) s += once;
    }

    Candidates found;
    const bool known = fuzz::known_metric(metric);
    const bool ran = fuzz::run(
        [&] {
            return fuzz::collect([&](const CandidateSink& out) {
                fuzzy_raw_extract::extract(s, pattern, case_insensitive, special_char_insensitive,
                                           metric, threshold, threshold_kind, strategies, out);
            });
        },
        found, known);

    const auto prepare = [&](const std::string& t) {
        return preprocessor::decode(
            preprocessor::preprocess(t, case_insensitive, special_char_insensitive));
    };
    const std::u32string text = prepare(s);
    const std::u32string pat = prepare(pattern);
    // An unknown name fails exactly when some window is scored.
    if (!known) fuzz::check(ran == (text.empty() || pat.empty()), "unknown metric not reported");
    if (!ran) return 0;

    fuzz::check_spans(found, text.size(), true);
    fuzz::check_resolved(found);
    const bool normalized = threshold_kind != 0 || metric == "jaro" || metric == "jaro_winkler";
    for (const Candidate& c : found) {
        fuzz::check(c.score <= threshold, "accepted score above the threshold");
        fuzz::check(c.score >= 0.0 && (!normalized || c.score <= 1.0), "score out of range");
    }
    const Candidates expected = conflict_solver::solver(
        text, fuzz::plain::fuzzy_raw_candidates(text, pat, metric, threshold, threshold_kind),
        strategies);
    fuzz::check(found == expected, "differs from the plain window walk");

    const Candidates exact = fuzz::collect([&](const CandidateSink& out) {
        exact_raw_extract::extract(s, pattern, case_insensitive, special_char_insensitive,
                                   strategies, out);
    });
    const Candidates zero = fuzz::collect([&](const CandidateSink& out) {
        fuzzy_raw_extract::extract(s, pattern, case_insensitive, special_char_insensitive,
                                   "levenshtein", 0.0, 0, strategies, out);
    });
    fuzz::check(exact == zero, "levenshtein at 0 differs from exact raw extraction");
    return 0;
}
