// fuzzy_raw_extract::extract against the plain window walk of the fuzz
// harnesses on texts too long for the libFuzzer inputs: ranges of starts
// longer than one decoded stretch, walked a stretch at a time.

#include <random>
#include <string>
#include <vector>

#include "../fuzz/plain.hpp"
#include "check.hpp"
#include "fuzzy_raw_extract/fuzzy_raw_extract.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

using namespace spotter;

namespace {

Candidates extracted(const std::string& s, const std::string& pattern, const std::string& metric,
                     double threshold, std::uint8_t kind) {
    Candidates found;
    fuzzy_raw_extract::extract(s, pattern, false, false, metric, threshold, kind, {"best_match"},
                               [&](const Candidate& c) { found.push_back(c); });
    return found;
}

Candidates plain(const std::string& s, const std::string& pattern, const std::string& metric,
                 double threshold, std::uint8_t kind) {
    // Prepared as the driver prepares them: line feeds become spaces.
    const std::u32string text = preprocessor::decode(preprocessor::preprocess(s, false, false));
    const std::u32string pat = preprocessor::decode(preprocessor::preprocess(pattern, false, false));
    return conflict_solver::solver(
        text, fuzz::plain::fuzzy_raw_candidates(text, pat, metric, threshold, kind),
        {"best_match"});
}

// Texts of 150,000 to 300,000 characters made of a few short units, where
// the pieces of the key occur everywhere, so that one range of starts covers
// most of the text; with characters of two and three bytes, and near copies
// of the pattern at random places.
void long_ranges() {
    std::mt19937 random(4111);
    const std::vector<std::string> units = {"ab ", "aé", "b中a", "ab\n"};
    for (const std::string& unit : units) {
        std::string s;
        while (s.size() < 200'000) {
            s += random() % 50 == 0 ? std::string("abaéb") : unit;
        }
        for (const auto& [pattern, metric, threshold, kind] :
             std::vector<std::tuple<std::string, std::string, double, std::uint8_t>>{
                 {"abaéb", "levenshtein", 1.0, 0},
                 {"abaéb", "levenshtein", 0.4, 1},
                 {" ab aéb ", "osa", 0.3, 1},
                 {"b中ab", "indel", 2.0, 0}}) {
            check::that(extracted(s, pattern, metric, threshold, kind) ==
                            plain(s, pattern, metric, threshold, kind),
                        "unit '" + unit + "', " + metric + " " + std::to_string(threshold));
        }
    }
}

}  // namespace

int main() {
    long_ranges();
    return check::report();
}
