#pragma once

// A list of patterns searched in a text together, with the results that one
// extraction per pattern gives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "candidate.hpp"

namespace spotter::pattern_set {

enum class Mode { exact_raw, exact_token, fuzzy_raw, fuzzy_token };

// The options of the extraction that every pattern of the set goes through.
// `tokenizer_pattern` is read by the token modes, `metric`, `threshold` and
// `threshold_kind` by the fuzzy modes, `strategies` by every mode but
// exact_token (there only across patterns).
struct Options {
    Mode mode = Mode::exact_raw;
    std::string tokenizer_pattern;
    bool case_insensitive = false;
    bool special_char_insensitive = false;
    std::string metric;
    double threshold = 0.0;
    std::uint8_t threshold_kind = 0;
    std::vector<std::string> strategies;
    // Bytes of text a fuzzy set's key search reads at a time (each block's
    // occurrences are packed before the next is searched). Tests lower it so
    // that occurrences fall across block edges.
    std::size_t key_search_block = std::size_t{1} << 14;
};

// One result: the index of the pattern in the set and where it was found.
struct Row {
    std::size_t pattern;
    Candidate candidate;
};

// The patterns, prepared and indexed once. Immutable after construction, so
// that several threads may search one set at once.
class PatternSet {
public:
    // Prepares and indexes `patterns`. Checks nothing: the caller has
    // validated the options (an unknown metric fails the first search that
    // scores a window, as in the single extraction).
    PatternSet(std::vector<std::string> patterns, Options options);
    ~PatternSet();
    PatternSet(const PatternSet&) = delete;
    PatternSet& operator=(const PatternSet&) = delete;

    const std::vector<std::string>& patterns() const;
    const Options& options() const;

    // The results of every pattern in `s`, sorted by start, then by pattern
    // index: the rows of pattern j are what the single extraction of mode
    // gives for `s` and pattern j with the set's options, in the same order.
    // With `across_patterns`, those rows go once more through the conflict
    // solver with the set's strategies, so that overlaps between patterns
    // are resolved as overlaps within one pattern are. `s_ascii` says that
    // `s` is known to be ASCII (false: unknown), so that positions need no
    // count of characters.
    std::vector<Row> search(std::string_view s, bool across_patterns,
                            bool s_ascii = false) const;

private:
    struct Index;
    std::unique_ptr<const Index> index_;
};

}  // namespace spotter::pattern_set
