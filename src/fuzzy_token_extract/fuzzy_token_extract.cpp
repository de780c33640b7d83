#include "fuzzy_token_extract/fuzzy_token_extract.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "byte_search/byte_search.hpp"
#include "comparator/fuzzy/fuzzy.hpp"
#include "conflict_solver/solver.hpp"
#include "interrupt/interrupt.hpp"
#include "iterator/tokens/tokens.hpp"
#include "preprocessor/chars.hpp"

namespace spotter::fuzzy_token_extract {

namespace {

// Whether the window from token `first` to token `last` neither starts nor
// ends with white space: then it is its own trimmed text.
bool untrimmed(std::string_view text, const Token& first, const Token& last) {
    return !preprocessor::is_white_space(preprocessor::decode_at(text, first.start_byte)) &&
           !preprocessor::is_white_space(
               preprocessor::decode_at(text, preprocessor::char_before(text, last.end_byte)));
}

// Scores the window from token `first` to token `last`: its distance if it
// passes. Every window is scored, also one that trims to nothing. `chars` is
// working space.
std::optional<double> window_score(std::string_view text, const Token& first, const Token& last,
                                   const comparator::fuzzy::PreparedSearch& compare,
                                   std::u32string& chars) {
    const std::string_view bytes =
        text.substr(first.start_byte, last.end_byte - first.start_byte);
    interrupt::poll(bytes.size() + 1);
    // An untrimmed window's length alone may reject it, before decoding.
    if (untrimmed(text, first, last) && !compare.may_accept_length(last.end - first.start)) {
        return std::nullopt;
    }
    preprocessor::decode_into(bytes, chars);
    const std::u32string_view trimmed = preprocessor::trim_whitespace(chars);
    if (!compare.may_accept(trimmed)) return std::nullopt;  // provably rejected
    const auto [passes, distance] = compare(trimmed);
    if (!passes) return std::nullopt;
    return distance;
}

// Scores the window from token `first` to token `last` and hands it to the
// solver if it passes.
void score_window(std::string_view text, const Token& first, const Token& last,
                  const comparator::fuzzy::PreparedSearch& compare, std::u32string& chars,
                  conflict_solver::SolverStream& solver) {
    if (const auto distance = window_score(text, first, last, compare, chars)) {
        solver.add({first.start, last.end, *distance});
    }
}

// Hands each token of a text cut at a one-character separator to `found`, in
// order: the maximal runs of other characters.
template <typename Found>
void for_each_token(std::string_view text, bool ascii, std::string_view separator, Found found) {
    const bool ascii_separator = separator.size() == 1;
    const auto next_separator = [&](std::size_t from) -> std::size_t {
        if (ascii_separator) {
            const void* hit = std::memchr(text.data() + from, separator[0], text.size() - from);
            return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
                       : text.size();
        }
        const std::size_t hit = byte_search::find(text, separator, from);
        return hit == std::string_view::npos ? text.size() : hit;
    };
    preprocessor::Utf8Cursor cursor(text, ascii);
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t stop = at < text.size() ? next_separator(at) : text.size();
        if (stop > at) {
            const std::uint64_t start = cursor.index_of(at);
            found(Token{start, cursor.index_of(stop), at, stop});
        }
        if (stop == text.size()) break;
        at = stop + separator.size();
    }
}

// With a one-character separator the tokens can be read off the UTF-8 text
// as it is scanned and the windows scored as they complete, holding only the
// last `window` tokens. Yields the windows that TokenIterator yields, in the
// same order.
void scan_windows(std::string_view text, bool ascii, std::string_view separator,
                  std::uint64_t window, const comparator::fuzzy::PreparedSearch& compare,
                  conflict_solver::SolverStream& solver) {
    if (window > text.size()) return;  // more tokens than the text has characters
    std::vector<Token> recent(window);  // ring of the last `window` tokens
    std::uint64_t tokens = 0;
    std::u32string chars;  // the current window's text, decoded
    for_each_token(text, ascii, separator, [&](const Token& token) {
        recent[tokens % window] = token;
        ++tokens;
        if (tokens >= window) {
            score_window(text, recent[tokens % window], token, compare, chars, solver);
        }
    });
}

}  // namespace

std::vector<Token> tokens(std::string_view text, bool ascii, std::string_view separator) {
    std::vector<Token> all;
    for_each_token(text, ascii, separator, [&](const Token& token) { all.push_back(token); });
    return all;
}

std::optional<piece_filter::Pieces> pieces_for(std::u32string_view key, std::string_view metric,
                                               double threshold, std::uint8_t threshold_kind) {
    const std::size_t m = key.size();
    if (m == 0) return std::nullopt;
    const comparator::fuzzy::PreparedSearch compare(key, metric, threshold_kind, threshold);
    // The longest trimmed window that its length lets pass. Past the key's
    // length the difference outgrows its denominator, so the first length
    // rejected ends the search; a window twice the key's length is as many
    // edits away as the key has characters, where no cut serves.
    std::size_t longest = m;
    while (longest < 2 * m && compare.may_accept_length(longest + 1)) ++longest;
    if (longest == 2 * m) return std::nullopt;
    const auto distance = compare.max_distance(longest);
    // A window within d of the key by "prefix" ("postfix") starts (ends)
    // with all of the key but its last (first) d characters.
    if (distance && (metric == "prefix" || metric == "postfix")) {
        if (*distance >= m) return std::nullopt;
        const std::size_t kept = m - *distance;
        return piece_filter::cut(metric == "prefix" ? key.substr(0, kept) : key.substr(m - kept),
                                 0);
    }
    // Pieces set apart: a swap of neighbours changes one at most, and so
    // does a Damerau swap across deleted characters, which costs one more
    // for each of them.
    if (distance) {
        if (2 * *distance + 1 > m) return std::nullopt;
        return piece_filter::cut_apart(key, *distance);
    }
    // Otherwise each Levenshtein edit changes one piece at most.
    const auto edits = compare.max_edits(longest);
    if (!edits || *edits >= m) return std::nullopt;
    return piece_filter::cut(key, *edits);
}

void extract_windows(std::string_view text, const std::vector<Token>& tokens,
                     std::u32string_view key, std::string_view metric, double threshold,
                     std::uint8_t threshold_kind, const std::vector<std::string>& strategies,
                     std::uint64_t window, const std::vector<std::size_t>& firsts,
                     const CandidateSink& out) {
    const comparator::fuzzy::PreparedSearch compare(key, metric, threshold_kind, threshold);
    conflict_solver::SolverStream solver(text, strategies, out);
    std::u32string chars;
    for (const std::size_t first : firsts) {
        score_window(text, tokens[first], tokens[first + window - 1], compare, chars, solver);
    }
    solver.finish();
}

Vocabulary vocabulary(std::string_view text, const std::vector<Token>& tokens) {
    Vocabulary v;
    v.next.assign(tokens.size(), SIZE_MAX);
    std::unordered_map<std::string_view, std::size_t> last;  // bytes -> latest occurrence
    last.reserve(tokens.size() / 4);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        const auto [at, added] =
            last.try_emplace(text.substr(t.start_byte, t.end_byte - t.start_byte), i);
        if (!added) {
            v.next[at->second] = i;
            at->second = i;
            continue;
        }
        if (!untrimmed(text, t, t)) {
            v.white_edged.push_back(i);
            continue;
        }
        const auto length = static_cast<std::size_t>(t.end - t.start);
        if (length >= v.by_length.size()) v.by_length.resize(length + 1);
        v.by_length[length].push_back(i);
    }
    return v;
}

bool extract_distinct(std::string_view text, const std::vector<Token>& tokens,
                      const Vocabulary& vocabulary, std::u32string_view key,
                      std::string_view metric, double threshold, std::uint8_t threshold_kind,
                      const std::vector<std::string>& strategies, std::size_t budget,
                      const CandidateSink& out) {
    const comparator::fuzzy::PreparedSearch compare(key, metric, threshold_kind, threshold);
    // The distinct tokens to score: those whose length may pass, and every
    // one that trims.
    std::size_t to_score = vocabulary.white_edged.size();
    std::vector<bool> lengths(vocabulary.by_length.size());
    for (std::size_t length = 0; length < lengths.size(); ++length) {
        if (vocabulary.by_length[length].empty() || !compare.may_accept_length(length)) continue;
        lengths[length] = true;
        to_score += vocabulary.by_length[length].size();
        if (to_score > budget) return false;
    }
    if (to_score > budget) return false;
    // Every occurrence of a distinct token that passes, with its distance.
    std::vector<std::pair<std::size_t, double>> passing;
    std::u32string chars;
    const auto score_all = [&](const std::vector<std::size_t>& firsts) {
        for (const std::size_t first : firsts) {
            const auto distance = window_score(text, tokens[first], tokens[first], compare, chars);
            if (!distance) continue;
            for (std::size_t i = first; i != SIZE_MAX; i = vocabulary.next[i]) {
                passing.emplace_back(i, *distance);
            }
        }
    };
    score_all(vocabulary.white_edged);
    for (std::size_t length = 0; length < lengths.size(); ++length) {
        if (lengths[length]) score_all(vocabulary.by_length[length]);
    }
    std::sort(passing.begin(), passing.end());
    conflict_solver::SolverStream solver(text, strategies, out);
    for (const auto& [i, distance] : passing) {
        solver.add({tokens[i].start, tokens[i].end, distance});
    }
    solver.finish();
    return true;
}

void extract(std::string_view s, std::string_view pattern, std::string_view tokenizer_pattern,
             bool case_insensitive, bool special_char_insensitive, std::string metric,
             double threshold, std::uint8_t threshold_kind, std::vector<std::string> strategies,
             const CandidateSink& out) {
    const auto prepared = iterator::tokens::prepare_tokens(
        s, pattern, tokenizer_pattern, case_insensitive, special_char_insensitive);

    // The pattern is prepared for scoring once; the metric name is checked at
    // the first window scored, so a text without windows never checks it.
    const comparator::fuzzy::PreparedSearch compare(prepared.key, metric, threshold_kind,
                                                    threshold);

    if (prepared.separator.size() == 1 && prepared.window > 0) {
        // Windows of non-empty tokens in ascending order: straight to the solver.
        const std::string_view text(prepared.text.text);
        conflict_solver::SolverStream solver(text, strategies, out);
        scan_windows(text, prepared.text.ascii, prepared.separator_utf8, prepared.window, compare,
                     solver);
        solver.finish();
        return;
    }

    // Any other separator: windows from the token iterator over the decoded
    // text, handed to the comparator as ranges of code points. Such
    // separators can give reversed spans, which only the batch solver takes.
    const std::u32string text = preprocessor::decode(prepared.text.text);
    iterator::tokens::TokenIterator windows(text, prepared.separator, prepared.window);
    Candidates accepted;
    while (const auto next = windows.next()) {
        interrupt::poll(next->text.size() + 1);
        const std::u32string_view trimmed = preprocessor::trim_whitespace(next->text);
        if (!compare.may_accept(trimmed)) continue;  // provably rejected
        const auto [passes, score] = compare(trimmed);
        if (passes) accepted.push_back({next->start, next->end, score});
    }
    for (const Candidate& kept : conflict_solver::solver(text, std::move(accepted), strategies)) {
        out(kept);
    }
}

}  // namespace spotter::fuzzy_token_extract
