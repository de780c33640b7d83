// fuzzy_token_extract::extract against the plain token windows scored by the
// comparator's search(); with "levenshtein", threshold 0 and raw distances it
// must equal exact_token_extract's matches after the solver. Texts may run to
// a few thousand bytes, most of them a repeated filler.

#include "exact_token_extract/exact_token_extract.hpp"
#include "fuzz_input.hpp"
#include "fuzzy_token_extract/fuzzy_token_extract.hpp"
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
    const std::string separator = fuzz::text(data, 4);
    const std::string pattern = fuzz::text(data, 16);
    // With a one-byte separator, two texts apart, with up to a few thousand
    // bytes of one repeated short text between them: long enough gaps for
    // the piece filter to skip. (Other separators can give reversed spans,
    // which the plain procedure scores in time quadratic in the text.)
    std::string s = fuzz::text(data, 120);
    const std::string unit = fuzz::text(data, 4);
    const std::size_t repeats = unit.empty() || separator.size() != 1
                                    ? 0
                                    : data.ConsumeIntegralInRange<std::size_t>(0, 1000);
    for (std::size_t i = 0; i < repeats; ++i) s += unit;
    s += fuzz::text(data, 120);

    Candidates found;
    const bool known = fuzz::known_metric(metric);
    const bool ran = fuzz::run(
        [&] {
            return fuzz::collect([&](const CandidateSink& out) {
                fuzzy_token_extract::extract(s, pattern, separator, case_insensitive,
                                             special_char_insensitive, metric, threshold,
                                             threshold_kind, strategies, out);
            });
        },
        found, known);

    const auto prepare = [&](const std::string& t) {
        return preprocessor::decode(
            preprocessor::preprocess(t, case_insensitive, special_char_insensitive));
    };
    const std::u32string text = prepare(s);
    const std::u32string pat = prepare(pattern);
    const std::u32string sep = prepare(separator);
    const auto windows =
        fuzz::plain::token_windows(text, sep, fuzz::plain::count_pattern_tokens(pat, sep));
    if (!known) fuzz::check(ran == windows.empty(), "unknown metric not reported");
    if (!ran) return 0;

    fuzz::check_spans(found, text.size(), false);
    const bool normalized = threshold_kind != 0 || metric == "jaro" || metric == "jaro_winkler";
    for (const Candidate& c : found) {
        fuzz::check(c.score <= threshold, "accepted score above the threshold");
        fuzz::check(c.score >= 0.0 && (!normalized || c.score <= 1.0), "score out of range");
    }
    const Candidates expected = conflict_solver::solver(
        text,
        fuzz::plain::fuzzy_token_candidates(text, pat, sep, metric, threshold, threshold_kind),
        strategies);
    fuzz::check(found == expected, "differs from the plain token windows");

    const Candidates exact = conflict_solver::solver(
        text, fuzz::collect([&](const CandidateSink& out) {
            exact_token_extract::extract(s, pattern, separator, case_insensitive,
                                         special_char_insensitive, out);
        }),
        strategies);
    const Candidates zero = fuzz::collect([&](const CandidateSink& out) {
        fuzzy_token_extract::extract(s, pattern, separator, case_insensitive,
                                     special_char_insensitive, "levenshtein", 0.0, 0, strategies,
                                     out);
    });
    fuzz::check(exact == zero, "levenshtein at 0 differs from exact token extraction");
    return 0;
}
