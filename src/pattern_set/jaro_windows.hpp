#pragma once

// Fuzzy token patterns scored by "jaro" or "jaro_winkler": the windows of a
// text that each may accept, found from lengths and characters that the text
// is read for once, before any window is scored.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzy_token_extract/fuzzy_token_extract.hpp"

namespace spotter::pattern_set {

class JaroWindows {
public:
    // For the metric "jaro" or "jaro_winkler" (`winkler`) at `threshold`,
    // which both threshold kinds compare with the normalized distance.
    JaroWindows(bool winkler, double threshold);
    ~JaroWindows();
    JaroWindows(JaroWindows&&) noexcept;

    // Adds the prepared trimmed pattern `key`, not empty, of `window` tokens
    // (at least one); returns its number, counted from 0 in order of addition.
    std::size_t add(std::u32string_view key, std::uint64_t window);

    // The key of pattern `number`.
    const std::u32string& key(std::size_t number) const;

    // The token count of pattern `number`'s windows.
    std::uint64_t window(std::size_t number) const;

    // The distinct token counts of the patterns' windows, ascending.
    std::vector<std::uint64_t> windows() const;

    // The distinct windows of a text of one token count, with what the
    // bound reads of each. For one search: not shared.
    struct Text;

    // Reads the windows of `window` tokens of the prepared `text`, cut into
    // `tokens` at a one-character separator: one token count at a time, so
    // that a search holds the windows of one count only.
    std::shared_ptr<Text> read(std::string_view text, bool ascii,
                               const fuzzy_token_extract::TokenList& tokens,
                               std::uint64_t window) const;

    // Sets `windows` to the windows of `text`, read for the token count of
    // pattern `number`, that the pattern may accept, each as one token from the first character of its first token
    // to the last of its last, ascending by start: every window that the
    // pattern's scorer accepts is among them.
    void candidates(std::size_t number, Text& text,
                    std::vector<fuzzy_token_extract::Token>& windows) const;

private:
    struct Pattern;
    bool winkler_;
    double threshold_;
    std::vector<Pattern> patterns_;
};

}  // namespace spotter::pattern_set
