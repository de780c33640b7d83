#include "fuzzy_raw_extract/fuzzy_raw_extract.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "comparator/fuzzy/fuzzy.hpp"
#include "conflict_solver/solver.hpp"
#include "piece_filter/piece_filter.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::fuzzy_raw_extract {

namespace {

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

// The most Levenshtein edits that an accepted window can be from the key,
// when that is few enough for the piece filter (fewer than the key's
// characters); nothing otherwise. "indel" qualifies too: its distance is
// never below the Levenshtein distance, which allows the same insertions and
// deletions. `longest` bounds the length of every window.
std::optional<std::uint64_t> edit_budget(std::string_view metric, std::size_t key_length,
                                         double threshold, std::uint8_t threshold_kind,
                                         std::uint64_t longest) {
    const bool over_sum = metric == "indel";  // normalized by the sum of the lengths
    if ((metric != "levenshtein" && !over_sum) || key_length == 0 ||
        !(threshold >= 0.0)) {
        return std::nullopt;
    }
    if (threshold_kind == 0) {
        // Raw distances are whole numbers: d <= threshold iff d <= floor(threshold).
        if (threshold >= static_cast<double>(key_length)) return std::nullopt;
        return static_cast<std::uint64_t>(threshold);
    }
    // A normalized distance is d / max(window, key) (d / (window + key) for
    // "indel") with both lengths at most `longest`, so an accepted d has
    // d / denominator <= threshold as well (division rounds monotonically).
    const auto denominator = static_cast<double>(over_sum ? 2 * longest : longest);
    std::uint64_t d = 0;
    while (d + 1 < key_length && static_cast<double>(d + 1) / denominator <= threshold) ++d;
    if (d + 1 == key_length && static_cast<double>(d + 1) / denominator <= threshold) {
        return std::nullopt;
    }
    return d;
}

// The walk restricted to the starts that the piece filter leaves: every other
// window is more than `edits` Levenshtein edits from the key, so the
// threshold rejects it. Each remaining window is scored as the plain walk
// scores it, in the same order.
void filtered_walk(std::string_view text, std::int64_t m, std::int64_t slack, std::int64_t k,
                   const std::vector<piece_filter::StartRange>& starts,
                   const comparator::fuzzy::PreparedSearch& compare,
                   conflict_solver::SolverStream& candidates) {
    std::u32string chars;  // the decoded stretch of text that one range of starts reads
    for (const auto& range : starts) {
        preprocessor::decode_into(
            text.substr(range.first_byte, range.stretch_end - range.first_byte), chars);
        const std::u32string_view stretch(chars);
        // The text's length matters only where a window can reach its end:
        // below that every window ends before it.
        const std::int64_t n = range.stretch_end == text.size()
                                   ? static_cast<std::int64_t>(range.first + chars.size())
                                   : std::numeric_limits<std::int64_t>::max();
        for (std::uint64_t start = range.first; start <= range.last; ++start) {
            const auto s = static_cast<std::int64_t>(start);
            for (std::int64_t offset = start == 0 ? 0 : -k;; ++offset) {
                const std::int64_t raw_end = s + m + offset;
                const auto end = static_cast<std::uint64_t>(std::min(raw_end, n));
                const auto window = stretch.substr(start - range.first, end - start);
                const auto score = compare(preprocessor::trim_whitespace(window));
                if (score.accepted) candidates.add({start, end, score.score});
                if (!(offset < slack && raw_end < n)) break;
            }
        }
    }
}

}  // namespace

std::optional<PieceBudget> piece_budget(std::u32string_view pattern, std::string_view metric,
                                        double threshold, std::uint8_t threshold_kind) {
    const std::size_t key_length = preprocessor::trim_whitespace(pattern).size();
    const auto m = static_cast<std::int64_t>(pattern.size());
    const std::int64_t slack = length_slack(pattern.size(), threshold, threshold_kind);
    if (m == 0 || slack < 0) return std::nullopt;
    const auto longest = static_cast<std::uint64_t>(m + slack);
    const auto edits = edit_budget(metric, key_length, threshold, threshold_kind, longest);
    if (!edits) return std::nullopt;
    return PieceBudget{*edits, longest};
}

void extract_in(std::string_view text, std::u32string_view pattern,
                std::string_view metric, double threshold, std::uint8_t threshold_kind,
                const std::vector<std::string>& strategies,
                const std::vector<piece_filter::StartRange>& starts, const CandidateSink& out) {
    const std::u32string_view key = preprocessor::trim_whitespace(pattern);
    const auto m = static_cast<std::int64_t>(pattern.size());
    const std::int64_t slack = length_slack(pattern.size(), threshold, threshold_kind);
    const comparator::fuzzy::PreparedSearch compare(key, metric, threshold_kind, threshold);
    // Candidates go straight to the solver: the walk visits them in ascending
    // order of start.
    conflict_solver::SolverStream candidates(text, strategies, out);
    filtered_walk(text, m, slack, std::min(m - 1, slack), starts, compare, candidates);
    candidates.finish();
}

void extract(std::string_view s, std::string_view pattern, bool case_insensitive,
             bool special_char_insensitive, std::string metric, double threshold,
             std::uint8_t threshold_kind, std::vector<std::string> strategies,
             const CandidateSink& out) {
    const preprocessor::PreparedText prepared =
        preprocessor::prepare(s, case_insensitive, special_char_insensitive);
    const std::u32string pat = preprocessor::decode(
        preprocessor::preprocess(pattern, case_insensitive, special_char_insensitive));
    const std::u32string_view key = preprocessor::trim_whitespace(std::u32string_view(pat));
    const std::string_view utf8(prepared.text);

    // Signed 64-bit arithmetic throughout: with a negative slack, -k can exceed
    // what an 8-bit offset holds, and the walk must still end.
    const auto m = static_cast<std::int64_t>(pat.size());
    const std::int64_t slack = length_slack(pat.size(), threshold, threshold_kind);
    const std::int64_t k = std::min(m - 1, slack);

    if (utf8.empty() || m == 0) return;

    if (const auto budget = piece_budget(pat, metric, threshold, threshold_kind)) {
        extract_in(utf8, pat, metric, threshold, threshold_kind, strategies,
                   piece_filter::window_starts(utf8, prepared.ascii, key, budget->edits,
                                               budget->longest),
                   out);
        return;
    }

    // Candidates go straight to the solver: the walk visits them in ascending
    // order of start.
    const comparator::fuzzy::PreparedSearch compare(key, metric, threshold_kind, threshold);

    // Every window, as the plain procedure visits them: from each start, ends
    // from m - k characters on (m on the first start) to m + slack, while they
    // stay inside the text.
    const std::u32string text = preprocessor::decode(utf8);
    const std::u32string_view chars(text);
    const auto n = static_cast<std::int64_t>(text.size());
    const auto window = [&](std::int64_t from, std::int64_t to) {
        return chars.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    };
    const auto white = [&](std::int64_t i) {
        return preprocessor::is_white_space(chars[static_cast<std::size_t>(i)]);
    };
    conflict_solver::SolverStream candidates(chars, strategies, out);
    const auto add = [&](std::int64_t start, std::int64_t end, comparator::fuzzy::Score score) {
        if (score.accepted) {
            candidates.add(
                {static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end), score.score});
        }
    };
    std::vector<std::int64_t> ends;  // of one start's windows, ascending
    std::vector<comparator::fuzzy::Score> prefixes;
    for (std::int64_t start = 0; start < n; ++start) {
        ends.clear();
        for (std::int64_t offset = start == 0 ? 0 : -k;; ++offset) {
            const std::int64_t raw_end = start + m + offset;  // > start: offset > -m
            ends.push_back(std::min(raw_end, n));
            if (!(offset < slack && raw_end < n)) break;
        }
        if (ends.size() == 1 || !compare.scores_prefixes()) {
            for (const std::int64_t end : ends) {
                const auto trimmed = preprocessor::trim_whitespace(window(start, end));
                if (compare.may_accept(trimmed)) add(start, end, compare(trimmed));
            }
            continue;
        }
        // Several windows and a metric that scores all prefixes of a text at
        // once: the trimmed windows of one start are prefixes of the stretch
        // from its first character that is not white space to the end of its
        // longest window, so one call scores them all.
        std::int64_t first = start;
        while (first < ends.back() && white(first)) ++first;
        compare.prefix_scores(window(first, ends.back()), prefixes);
        for (const std::int64_t end : ends) {
            std::int64_t last = end;
            while (last > first && white(last - 1)) --last;
            const std::int64_t length = std::max<std::int64_t>(last - first, 0);
            add(start, end, prefixes[static_cast<std::size_t>(length)]);
        }
    }
    candidates.finish();
}

}  // namespace spotter::fuzzy_raw_extract
