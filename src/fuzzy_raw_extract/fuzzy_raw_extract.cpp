#include "fuzzy_raw_extract/fuzzy_raw_extract.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "comparator/fuzzy/fuzzy.hpp"
#include "conflict_solver/solver.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::fuzzy_raw_extract {

namespace {

using preprocessor::is_white_space;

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

// O(1) whitespace trimming of any window of the text: the first non-white
// character at or after each position, and the end of the last non-white
// character at or before each position.
class Trimmer {
public:
    explicit Trimmer(std::u32string_view text)
        : text_(text), next_solid_(text.size() + 1), solid_end_(text.size() + 1) {
        const std::size_t n = text.size();
        next_solid_[n] = n;
        for (std::size_t i = n; i-- > 0;) {
            next_solid_[i] = is_white_space(text[i]) ? next_solid_[i + 1] : i;
        }
        solid_end_[0] = 0;
        for (std::size_t i = 1; i <= n; ++i) {
            solid_end_[i] = is_white_space(text[i - 1]) ? solid_end_[i - 1] : i;
        }
    }

    // text[start, end) without leading and trailing white space.
    std::u32string_view operator()(std::size_t start, std::size_t end) const {
        const std::size_t first = next_solid_[start];
        if (first >= end) return text_.substr(start, 0);
        return text_.substr(first, solid_end_[end] - first);
    }

private:
    std::u32string_view text_;
    std::vector<std::size_t> next_solid_;
    std::vector<std::size_t> solid_end_;
};

}  // namespace

Candidates extract(std::string s, std::string pattern, bool case_insensitive,
                   bool special_char_insensitive, std::string metric, double threshold,
                   std::uint8_t threshold_kind, std::vector<std::string> strategies) {
    s = preprocessor::preprocess(std::move(s), case_insensitive, special_char_insensitive);
    pattern = preprocessor::preprocess(std::move(pattern), case_insensitive,
                                       special_char_insensitive);
    const std::u32string text = preprocessor::decode(s);
    const std::u32string pat = preprocessor::decode(pattern);

    // Signed 64-bit arithmetic throughout: with a negative slack, -k can exceed
    // what an 8-bit offset holds, and the walk must still end.
    const auto m = static_cast<std::int64_t>(pat.size());
    const auto n = static_cast<std::int64_t>(text.size());
    const std::int64_t slack = length_slack(pat.size(), threshold, threshold_kind);
    const std::int64_t k = std::min(m - 1, slack);

    Candidates candidates;
    if (n > 0 && m > 0) {
        const comparator::fuzzy::PreparedSearch compare(
            preprocessor::trim_whitespace(std::u32string_view(pat)), metric, threshold_kind,
            threshold);
        const Trimmer trim(text);
        std::int64_t start = 0;
        std::int64_t offset = 0;  // the first start's windows are never shorter than m
        while (true) {
            const std::int64_t raw_end = start + m + offset;
            if (raw_end <= start) break;
            const std::int64_t end = std::min(raw_end, n);
            const auto score = compare(trim(static_cast<std::size_t>(start),
                                            static_cast<std::size_t>(end)));
            if (score.accepted) {
                candidates.push_back({static_cast<std::uint64_t>(start),
                                      static_cast<std::uint64_t>(end), score.score});
            }
            if (offset < slack && raw_end < n) {
                ++offset;
            } else {
                offset = -k;
                ++start;
            }
            if (start >= n) break;
        }
    }

    return conflict_solver::solver(text, std::move(candidates), strategies);
}

}  // namespace spotter::fuzzy_raw_extract
