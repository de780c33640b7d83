#pragma once

#include <cstdint>
#include <string_view>

namespace spotter::comparator::fuzzy {

// The comparator's answer: the distance, and whether it passes the threshold.
struct Score {
    bool accepted;
    double score;
};

// Scores `text` against `pattern` with the metric named `metric` (raw distance
// when `threshold_kind` is 0, normalized otherwise); accepted when
// score <= threshold. An unknown metric name is an internal failure
// ("Invalid distance metric").
Score search(std::u32string_view text, std::u32string_view pattern, std::string_view metric,
             std::uint8_t threshold_kind, double threshold);

}  // namespace spotter::comparator::fuzzy
