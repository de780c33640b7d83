#pragma once

#include <span>
#include <string>
#include <string_view>

#include "candidate.hpp"
#include "multi_search/multi_search.hpp"

namespace spotter::exact_token_extract {

// Every run of as many consecutive tokens as the pattern has whose trimmed text
// equals the trimmed pattern, overlaps included, handed to `out` in order of
// their first token. `s_ascii` says that `s` is known to be ASCII (false:
// unknown).
void extract(std::string_view s, std::string_view pattern, std::string_view tokenizer_pattern,
             bool case_insensitive, bool special_char_insensitive, const CandidateSink& out,
             bool s_ascii = false);

// extract() for a text, pattern and one-character separator already prepared,
// given every occurrence of the trimmed pattern in the text in ascending
// order, for callers that found them for many patterns at once. Requires a
// pattern that is not white space throughout.
void extract_at(std::string_view text, std::string_view pattern, char32_t separator,
                std::span<const multi_search::Occurrence> occurrences, const CandidateSink& out);

}  // namespace spotter::exact_token_extract
