// exact_raw_extract::extract against the plain window scan, plus the shape of
// its result: ascending, resolved, within the prepared text, scores 0.0.

#include "exact_raw_extract/exact_raw_extract.hpp"
#include "fuzz_input.hpp"
#include "plain.hpp"

using namespace spotter;

// The harness reads the input bytes in a fixed order: two flags, the strategies, the pattern, then
// the text. The same bytes therefore always rebuild the same call, and any failed check aborts
// through fuzz::broken.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const bool case_insensitive = data.ConsumeBool();
    const bool special_char_insensitive = data.ConsumeBool();
    const std::vector<std::string> strategies = fuzz::strategies(data);
    const std::string pattern = fuzz::text(data, 12);
    // The text runs to at most 200 characters and is sometimes drawn from ASCII only. Its ascii
    // flag can be false even for an ASCII text, so the driver sees both kinds of argument.
    const fuzz::LentText lent = fuzz::lent_text(data, 200);
    const std::string& s = lent.utf8;
    const bool s_ascii = lent.ascii;

    const Candidates found = fuzz::collect([&](const CandidateSink& out) {
        exact_raw_extract::extract(s, pattern, case_insensitive, special_char_insensitive,
                                   strategies, out, s_ascii);
    });

    // Spans count characters of the prepared, decoded text. The expected side therefore prepares
    // text and pattern with the same two flags before the plain scan.
    const std::u32string text = preprocessor::decode(
        preprocessor::preprocess(s, case_insensitive, special_char_insensitive));
    const std::u32string pat = preprocessor::decode(
        preprocessor::preprocess(pattern, case_insensitive, special_char_insensitive));
    // Passing true demands strictly rising starts; check_resolved below also rejects touching
    // spans, such as [0,3) followed by [3,5).
    fuzz::check_spans(found, text.size(), true);
    fuzz::check_resolved(found);
    for (const Candidate& c : found) fuzz::check(c.score == 0.0, "exact score is not 0.0");
    // The plain candidates pass through the same solver and strategies, so the comparison covers
    // the scan and the solving together.
    const Candidates expected = conflict_solver::solver(
        text, fuzz::plain::exact_raw_candidates(text, pat), strategies);
    fuzz::check(found == expected, "differs from the plain window scan");
    return 0;
}
