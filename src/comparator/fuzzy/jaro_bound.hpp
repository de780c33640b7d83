#pragma once

// How many characters a text must have in common with a pattern for its Jaro
// or Jaro-Winkler distance to pass a threshold, from the two lengths alone.

#include <algorithm>
#include <cstddef>

namespace spotter::comparator::fuzzy {

// The fewest common characters M that a text of `length` characters needs
// with a pattern of `pattern_length` characters (both at least one) for its
// normalized distance 1 - similarity to stay within `threshold`; more than
// the shorter length where no M does. Jaro's similarity is
// (M / length + M / pattern_length + (M - t) / M) / 3 for M common
// characters and t transpositions, so at most
// (M / length + M / pattern_length + 1) / 3, and 0 for none; `winkler` adds
// what a common prefix of `prefix` characters (at most four) adds, 0.1 of
// what remains for each, and only to a similarity above 0.7. Allows for
// rounding: a count that passes the exact formula always passes here.
inline std::size_t jaro_fewest_matches(std::size_t length, std::size_t pattern_length,
                                       bool winkler, std::size_t prefix, double threshold) {
    const auto passes = [&](std::size_t matches) {
        const double m = static_cast<double>(matches);
        double similarity = matches == 0 ? 0.0
                                         : (m / static_cast<double>(length) +
                                            m / static_cast<double>(pattern_length) + 1.0) /
                                               3.0;
        if (winkler && similarity > 0.7 - 1e-9) {
            similarity += static_cast<double>(prefix) * 0.1 * (1.0 - similarity);
        }
        return !(1.0 - similarity > threshold + 1e-9);
    };
    const std::size_t most = std::min(length, pattern_length);
    std::size_t fewest = 0;
    while (fewest <= most && !passes(fewest)) ++fewest;
    return fewest;
}

}  // namespace spotter::comparator::fuzzy
