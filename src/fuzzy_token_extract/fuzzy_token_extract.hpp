#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "candidate.hpp"

namespace spotter::fuzzy_token_extract {

// Runs of as many consecutive tokens as the pattern has whose distance to the
// pattern passes `threshold`; overlaps resolved by the conflict solver. The
// survivors go to `out`, in order of their first token.
void extract(std::string_view s, std::string_view pattern, std::string_view tokenizer_pattern,
             bool case_insensitive, bool special_char_insensitive, std::string metric,
             double threshold, std::uint8_t threshold_kind, std::vector<std::string> strategies,
             const CandidateSink& out);

}  // namespace spotter::fuzzy_token_extract
