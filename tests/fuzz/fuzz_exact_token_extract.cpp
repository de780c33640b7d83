// exact_token_extract::extract against the plain token scan, separators that
// overlap themselves included.

#include "exact_token_extract/exact_token_extract.hpp"
#include "fuzz_input.hpp"
#include "plain.hpp"

using namespace spotter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const bool case_insensitive = data.ConsumeBool();
    const bool special_char_insensitive = data.ConsumeBool();
    // The separator has up to four characters and may be empty or overlap itself, like "aa" inside
    // "aaa". That reaches the case in plain::token_spans that only moves the token start.
    const std::string separator = fuzz::text(data, 4);
    const std::string pattern = fuzz::text(data, 16);
    const fuzz::LentText lent = fuzz::lent_text(data, 200);
    const std::string& s = lent.utf8;
    const bool s_ascii = lent.ascii;

    const Candidates found = fuzz::collect([&](const CandidateSink& out) {
        exact_token_extract::extract(s, pattern, separator, case_insensitive,
                                     special_char_insensitive, out, s_ascii);
    });

    const auto prepare = [&](const std::string& t) {
        return preprocessor::decode(
            preprocessor::preprocess(t, case_insensitive, special_char_insensitive));
    };
    const std::u32string text = prepare(s);
    // Passing false lets neighbouring starts be equal. No solver runs on token results here, so
    // check_resolved is not called either.
    fuzz::check_spans(found, text.size(), false);
    for (const Candidate& c : found) fuzz::check(c.score == 0.0, "exact score is not 0.0");
    // Pattern and separator go through the same preparation as the text, so the plain scan splits
    // the same characters the driver sees.
    fuzz::check(found == fuzz::plain::exact_token(text, prepare(pattern), prepare(separator)),
                "differs from the plain token scan");
    return 0;
}
