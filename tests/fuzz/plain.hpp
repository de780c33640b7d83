#pragma once

// The documented procedures written out plainly, with none of the drivers'
// shortcuts (byte search, cached scorers, precomputed trims, fast token scan):
// each harness compares a driver with its plain twin on the same input.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "candidate.hpp"
#include "comparator/fuzzy/fuzzy.hpp"
#include "conflict_solver/solver.hpp"
#include "preprocessor/chars.hpp"

namespace fuzz::plain {

using spotter::Candidate;
using spotter::Candidates;

inline std::u32string trim(std::u32string_view chars) {
    return std::u32string(spotter::preprocessor::trim_whitespace(chars));
}

// At most `count` characters of the decoded text from `start`; nothing when
// `start` is at or past its end.
inline std::u32string substring(std::u32string_view text, std::uint64_t start,
                                std::uint64_t count) {
    if (start >= text.size()) return {};
    return std::u32string(text.substr(start, count));
}

// Every window as long as the pattern (cut short at the end) whose trimmed
// text equals the trimmed pattern, before the solver.
inline Candidates exact_raw_candidates(std::u32string_view text, std::u32string_view pattern) {
    Candidates found;
    const std::u32string key = trim(pattern);
    if (text.empty() || pattern.empty()) return found;
    for (std::uint64_t i = 0; i < text.size(); ++i) {
        const std::uint64_t stop = std::min<std::uint64_t>(i + pattern.size(), text.size());
        if (trim(substring(text, i, stop - i)) == key) found.push_back({i, stop, 0.0});
    }
    return found;
}

// The separator scan: every position tested, overlapping occurrences
// included; an occurrence one character after the token start only moves it.
inline std::vector<std::pair<std::uint64_t, std::uint64_t>> token_spans(
    std::u32string_view text, std::u32string_view separator) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    const std::uint64_t n = text.size();
    const std::uint64_t m = separator.size();
    std::uint64_t token_start = 0;
    for (std::uint64_t i = 0; i <= n; ++i) {
        if (n - i < m || text.substr(i, m) != separator) continue;
        if (i + m == token_start + 1) {
            ++token_start;
        } else {
            spans.emplace_back(token_start, i);
            token_start = i + m;
        }
    }
    if (token_start != n) spans.emplace_back(token_start, n);
    return spans;
}

// Pieces of the pattern at non-overlapping occurrences of the separator,
// those equal to the separator not counted.
inline std::uint64_t count_pattern_tokens(std::u32string_view pattern,
                                          std::u32string_view separator) {
    std::vector<std::u32string_view> pieces;
    if (separator.empty()) {
        pieces.push_back({});
        for (std::size_t i = 0; i < pattern.size(); ++i) pieces.push_back(pattern.substr(i, 1));
        pieces.push_back({});
    } else {
        std::size_t from = 0;
        while (true) {
            const std::size_t at = pattern.find(separator, from);
            if (at == std::u32string_view::npos) break;
            pieces.push_back(pattern.substr(from, at - from));
            from = at + separator.size();
        }
        pieces.push_back(pattern.substr(from));
    }
    std::uint64_t count = 0;
    for (std::u32string_view piece : pieces) count += piece != separator;
    return count;
}

struct TokenWindow {
    std::uint64_t start;
    std::uint64_t end;
    std::u32string text;
};

// Windows of `window` consecutive tokens; a reversed span's window text is
// the rest of the text (the count end - start wraps around).
inline std::vector<TokenWindow> token_windows(std::u32string_view text,
                                              std::u32string_view separator,
                                              std::uint64_t window) {
    std::vector<TokenWindow> windows;
    const auto spans = token_spans(text, separator);
    if (window == 0) return windows;
    for (std::uint64_t index = 0; index + window <= spans.size(); ++index) {
        const std::uint64_t start = spans[index].first;
        const std::uint64_t end = spans[index + window - 1].second;
        windows.push_back({start, end, substring(text, start, end - start)});
    }
    return windows;
}

inline Candidates exact_token(std::u32string_view text, std::u32string_view pattern,
                              std::u32string_view separator) {
    Candidates found;
    const std::u32string key = trim(pattern);
    for (const TokenWindow& w :
         token_windows(text, separator, count_pattern_tokens(pattern, separator))) {
        if (trim(w.text) == key) found.push_back({w.start, w.end, 0.0});
    }
    return found;
}

// The window walk of fuzzy raw extraction, each window scored by the
// comparator's plain search().
inline Candidates fuzzy_raw_candidates(std::u32string_view text, std::u32string_view pattern,
                                       const std::string& metric, double threshold,
                                       std::uint8_t threshold_kind) {
    Candidates found;
    const std::int64_t m = static_cast<std::int64_t>(pattern.size());
    const std::int64_t n = static_cast<std::int64_t>(text.size());
    std::int64_t slack = 0;
    if (threshold_kind != 0) {
        const double product = static_cast<double>(m) * threshold;
        slack = product != product ? 0
                : product <= -128.0 ? -128
                : product >= 127.0  ? 127
                                    : static_cast<std::int64_t>(product);
    }
    const std::int64_t k = std::min(m - 1, slack);
    const std::u32string key = trim(pattern);
    if (n == 0) return found;
    std::int64_t start = 0;
    std::int64_t offset = 0;
    while (true) {
        const std::int64_t raw_end = start + m + offset;
        if (raw_end <= start) break;
        const std::int64_t end = std::min(raw_end, n);
        const auto window = trim(substring(text, start, end - start));
        const auto score =
            spotter::comparator::fuzzy::search(window, key, metric, threshold_kind, threshold);
        if (score.accepted) {
            found.push_back({static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end),
                             score.score});
        }
        if (offset < slack && raw_end < n) {
            ++offset;
        } else {
            offset = -k;
            ++start;
        }
        if (start >= n) break;
    }
    return found;
}

inline Candidates fuzzy_token_candidates(std::u32string_view text, std::u32string_view pattern,
                                         std::u32string_view separator,
                                         const std::string& metric, double threshold,
                                         std::uint8_t threshold_kind) {
    Candidates found;
    const std::u32string key = trim(pattern);
    for (const TokenWindow& w :
         token_windows(text, separator, count_pattern_tokens(pattern, separator))) {
        const auto score = spotter::comparator::fuzzy::search(trim(w.text), key, metric,
                                                              threshold_kind, threshold);
        if (score.accepted) found.push_back({w.start, w.end, score.score});
    }
    return found;
}

}  // namespace fuzz::plain
