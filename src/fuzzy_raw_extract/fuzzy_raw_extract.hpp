#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "candidate.hpp"

namespace spotter::fuzzy_raw_extract {

// Character windows around the pattern's length whose distance to the pattern
// passes `threshold`; overlaps resolved by the conflict solver. The survivors
// go to `out`, in ascending order.
void extract(std::string_view s, std::string_view pattern, bool case_insensitive,
             bool special_char_insensitive, std::string metric, double threshold,
             std::uint8_t threshold_kind, std::vector<std::string> strategies,
             const CandidateSink& out);

}  // namespace spotter::fuzzy_raw_extract
