#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "candidate.hpp"
#include "piece_filter/piece_filter.hpp"

namespace spotter::fuzzy_token_extract {

// Runs of as many consecutive tokens as the pattern has whose distance to the
// pattern passes `threshold`; overlaps resolved by the conflict solver. The
// survivors go to `out`, in order of their first token.
void extract(std::string_view s, std::string_view pattern, std::string_view tokenizer_pattern,
             bool case_insensitive, bool special_char_insensitive, std::string metric,
             double threshold, std::uint8_t threshold_kind, std::vector<std::string> strategies,
             const CandidateSink& out);

// For a caller that searches many patterns at once in a text cut at a
// one-character separator.

// A token: character positions and byte offsets in the prepared UTF-8 text.
struct Token {
    std::uint64_t start;
    std::uint64_t end;
    std::size_t start_byte;
    std::size_t end_byte;
};

// The tokens of a text, read back as Tokens but kept in 32 bits each where
// the text has fewer than 2^32 bytes: per token its byte offsets, and its
// character positions beside them only where the text is not ASCII (in an
// ASCII text they are the byte offsets), 8 or 16 bytes a token.
class TokenList {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Token operator[](std::size_t i) const {
        if (wide_) return all_[i];
        const std::uint32_t* t = narrow_.data() + i * stride_;
        if (stride_ == 2) return {t[0], t[1], t[0], t[1]};
        return {t[2], t[3], t[0], t[1]};
    }
    Token back() const { return (*this)[size_ - 1]; }

private:
    friend TokenList tokens(std::string_view text, bool ascii, std::string_view separator);
    bool wide_ = false;
    std::size_t stride_ = 2;  // 32-bit items a token
    std::size_t size_ = 0;
    std::vector<std::uint32_t> narrow_;
    std::vector<Token> all_;  // where the text is too large for 32 bits
};

// Per item of a list, the index of the next item equal to it, or none
// (SIZE_MAX): 32 bits each where the list has fewer than 2^32 - 1 items.
class NextEqual {
public:
    NextEqual() = default;
    explicit NextEqual(std::size_t items) : wide_(items >= UINT32_MAX) {
        if (wide_) {
            all_.assign(items, SIZE_MAX);
        } else {
            narrow_.assign(items, UINT32_MAX);
        }
    }
    std::size_t size() const { return wide_ ? all_.size() : narrow_.size(); }
    std::size_t operator[](std::size_t i) const {
        if (wide_) return all_[i];
        return narrow_[i] == UINT32_MAX ? SIZE_MAX : narrow_[i];
    }
    void set(std::size_t i, std::size_t next) {
        if (wide_) {
            all_[i] = next;
        } else {
            narrow_[i] = static_cast<std::uint32_t>(next);
        }
    }

private:
    bool wide_ = false;
    std::vector<std::uint32_t> narrow_;
    std::vector<std::size_t> all_;
};

// The tokens of the prepared `text` (`ascii` as prepare() says of it) at the
// prepared one-character `separator`: the maximal runs of other characters.
TokenList tokens(std::string_view text, bool ascii, std::string_view separator);

// The pieces the trimmed pattern `key` is cut into so that every window
// that passes the threshold holds one of them unchanged; nothing where no
// such cut is known. A cut serves the metrics whose accepted windows are
// within a bounded number of edits of the key, raw or normalized, when the
// key is long enough for it: k Levenshtein edits (see
// PreparedSearch::max_edits) need k + 1 pieces, k "osa" or
// "damerau_levenshtein" edits k + 1 pieces set apart; "prefix" ("postfix")
// within d keeps the key's first (last) m - d characters as one piece.
// Offsets are places in the key.
std::optional<piece_filter::Pieces> pieces_for(std::u32string_view key, std::string_view metric,
                                               double threshold, std::uint8_t threshold_kind);

// For the pieces of pieces_for(): a window that passes holds one of them
// unchanged where its trimmed text, placed so that the piece lies where it
// lies in the key, starts and ends no more than this many characters in all
// away from the key's start and end (the insertions and deletions of the
// alignment that keeps the piece). Nothing where pieces_for() gives nothing.
std::optional<std::uint64_t> piece_shift(std::u32string_view key, std::string_view metric,
                                         double threshold, std::uint8_t threshold_kind);

// For "lcs_seq", "indel" and "hamming" where pieces_for() cuts the key: the
// fewest characters of the key that a passing window's trimmed text shares
// with it as a common subsequence. Nothing for other metrics.
std::optional<std::uint64_t> common_needed(std::u32string_view key, std::string_view metric,
                                           double threshold, std::uint8_t threshold_kind);

// Whether the window from token `first` to token `last` of `text` neither
// starts nor ends with white space: then it is its own trimmed text.
bool untrimmed(std::string_view text, const Token& first, const Token& last);

// extract() with a one-character separator for the prepared trimmed pattern
// `key`, scoring only `windows`, each given as one token from the first
// character of its first token to the last of its last (ascending by start,
// distinct): what extract() returns when every other window is rejected.
// `ascii` as prepare() says of `text`.
void extract_windows(std::string_view text, bool ascii, std::u32string_view key,
                     std::string_view metric, double threshold, std::uint8_t threshold_kind,
                     const std::vector<std::string>& strategies,
                     const std::vector<Token>& windows, const CandidateSink& out);

// The distinct tokens of a text, for patterns of one token: a window of one
// token is scored on its bytes alone, so equal tokens score alike.
struct Vocabulary {
    // A distinct token: its first occurrence, as an index into the tokens
    // and as a copy kept beside the others, so that they are read in order.
    struct Distinct {
        std::size_t first;
        Token token;
    };
    // Per character count, each distinct token that neither starts nor ends
    // with white space, in order of first occurrence.
    std::vector<std::vector<Distinct>> by_length;
    // The other distinct tokens.
    std::vector<Distinct> white_edged;
    // Per token, the index of the next token equal to it.
    NextEqual next;
};
Vocabulary vocabulary(std::string_view text, const TokenList& tokens);

// extract_windows() for a key of one token and every window of the text,
// each distinct token scored once: what extract() returns. `ascii` as
// prepare() says of `text`. With `common` (the bound of common_needed()),
// the distinct tokens of an ASCII text that share too little with the key
// are passed over unscored.
void extract_distinct(std::string_view text, bool ascii, const TokenList& tokens,
                      const Vocabulary& vocabulary, std::u32string_view key,
                      std::string_view metric, double threshold, std::uint8_t threshold_kind,
                      const std::vector<std::string>& strategies,
                      const piece_filter::CommonBound* common, const CandidateSink& out);

// extract_distinct() scoring only the distinct tokens `candidates`: what
// extract() returns when no other distinct token passes.
void extract_candidates(std::string_view text, bool ascii, const TokenList& tokens,
                        const Vocabulary& vocabulary, std::u32string_view key,
                        std::string_view metric, double threshold, std::uint8_t threshold_kind,
                        const std::vector<std::string>& strategies,
                        const std::vector<Vocabulary::Distinct>& candidates,
                        const CandidateSink& out);

}  // namespace spotter::fuzzy_token_extract
