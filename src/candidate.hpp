#pragma once

#include <cstdint>
#include <vector>

namespace spotter {

// One place where the pattern was found: character positions in the prepared
// text, end exclusive, and a distance (0.0 for exact matches, smaller is better).
struct Candidate {
    std::uint64_t start;
    std::uint64_t end;
    double score;

    bool operator==(const Candidate&) const = default;
};

using Candidates = std::vector<Candidate>;

}  // namespace spotter
