#pragma once

#include <cstdint>
#include <functional>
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

// Where a driver hands over its results, one at a time and in their final
// order, so that no list of them need be kept on the way.
using CandidateSink = std::function<void(const Candidate&)>;

}  // namespace spotter
