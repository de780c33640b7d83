#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "candidate.hpp"

namespace spotter::exact_raw_extract {

// Every window of the prepared text, as long as the prepared pattern (shorter
// where the text ends), whose trimmed text equals the trimmed pattern; overlaps
// resolved by the conflict solver with `strategies`. The survivors go to
// `out`, in ascending order.
void extract(std::string_view s, std::string_view pattern, bool case_insensitive,
             bool special_char_insensitive, std::vector<std::string> strategies,
             const CandidateSink& out);

}  // namespace spotter::exact_raw_extract
