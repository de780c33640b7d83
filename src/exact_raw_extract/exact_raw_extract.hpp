#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "candidate.hpp"
#include "multi_search/multi_search.hpp"

namespace spotter::exact_raw_extract {

// Every window of the prepared text, as long as the prepared pattern (shorter
// where the text ends), whose trimmed text equals the trimmed pattern; overlaps
// resolved by the conflict solver with `strategies`. The survivors go to
// `out`, in ascending order. `s_ascii` says that `s` is known to be ASCII
// (false: unknown).
void extract(std::string_view s, std::string_view pattern, bool case_insensitive,
             bool special_char_insensitive, std::vector<std::string> strategies,
             const CandidateSink& out, bool s_ascii = false);

// extract() for a text and a pattern already prepared (`ascii` as prepare()
// says of the text), given every occurrence of the trimmed pattern in the
// text in ascending order, for callers that found them for many patterns at
// once. Requires a pattern that is not white space throughout.
void extract_at(std::string_view text, bool ascii, std::string_view pattern,
                std::span<const multi_search::Occurrence> occurrences,
                const std::vector<std::string>& strategies, const CandidateSink& out);

}  // namespace spotter::exact_raw_extract
