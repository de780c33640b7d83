#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "candidate.hpp"
#include "piece_filter/piece_filter.hpp"

namespace spotter::fuzzy_raw_extract {

// Character windows around the pattern's length whose distance to the pattern
// passes `threshold`; overlaps resolved by the conflict solver. The survivors
// go to `out`, in ascending order. `s_ascii` says that `s` is known to be
// ASCII (false: unknown).
void extract(std::string_view s, std::string_view pattern, bool case_insensitive,
             bool special_char_insensitive, std::string metric, double threshold,
             std::uint8_t threshold_kind, std::vector<std::string> strategies,
             const CandidateSink& out, bool s_ascii = false);

// For a caller that finds the pieces of many patterns at once. When extract()
// narrows a prepared pattern's windows with the piece filter, the number of
// edits the pieces are cut for and the longest window; nothing otherwise.
struct PieceBudget {
    std::uint64_t edits;
    std::uint64_t longest;
};
std::optional<PieceBudget> piece_budget(std::u32string_view pattern, std::string_view metric,
                                        double threshold, std::uint8_t threshold_kind);

// extract() for a text and pattern already prepared, where the pattern has a
// piece budget, given the window starts that piece_filter gives for the text,
// the trimmed pattern and that budget: what extract() returns for them.
void extract_in(std::string_view text, std::u32string_view pattern,
                std::string_view metric, double threshold, std::uint8_t threshold_kind,
                const std::vector<std::string>& strategies,
                const std::vector<piece_filter::StartRange>& starts, const CandidateSink& out);

}  // namespace spotter::fuzzy_raw_extract
