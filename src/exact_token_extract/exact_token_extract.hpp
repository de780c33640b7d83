#pragma once

#include <string>
#include <string_view>

#include "candidate.hpp"

namespace spotter::exact_token_extract {

// Every run of as many consecutive tokens as the pattern has whose trimmed text
// equals the trimmed pattern, overlaps included, handed to `out` in order of
// their first token.
void extract(std::string_view s, std::string_view pattern, std::string_view tokenizer_pattern,
             bool case_insensitive, bool special_char_insensitive, const CandidateSink& out);

}  // namespace spotter::exact_token_extract
