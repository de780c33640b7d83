#include "exact_raw_extract/exact_raw_extract.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "byte_search/byte_search.hpp"
#include "conflict_solver/solver.hpp"
#include "preprocessor/anchors.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::exact_raw_extract {

namespace {

using preprocessor::decode_at;
using preprocessor::is_white_space;
using preprocessor::next_char;

// The prepared text's length in characters, counted when first needed.
class TextLength {
public:
    explicit TextLength(std::function<std::uint64_t()> count) : count_(std::move(count)) {}
    std::uint64_t operator()() {
        if (!known_) value_ = count_();
        known_ = true;
        return value_;
    }

private:
    std::function<std::uint64_t()> count_;
    bool known_ = false;
    std::uint64_t value_ = 0;
};

TextLength length_of(std::string_view text, bool ascii) {
    return TextLength([=] { return ascii ? text.size() : preprocessor::char_count(text); });
}

// A window w matches when trim(w) == key. With a non-empty key that means
// w = (white space) key (white space): every window that matches holds an
// occurrence of key, and the occurrence is the window's first non-white
// character. So each occurrence of key at p is checked for the windows that
// start in the white run before p; occurrences in ascending order keep the
// windows in ascending order of start. `text` holds at least the white space
// a window can take on either side of the occurrence (`o.at` is a byte of
// it, `o.index` a character of the whole prepared text).
void windows_at(std::string_view text, multi_search::Occurrence o, std::size_t key_bytes,
                std::uint64_t key_chars, std::uint64_t n, TextLength& t,
                conflict_solver::SolverStream& solver) {
    const std::uint64_t lead_room = n - key_chars;  // white space a window can hold besides key
    const std::uint64_t p = o.index;
    const std::uint64_t after_key = p + key_chars;
    if (lead_room == 0) {  // the usual case: the window is the occurrence
        solver.add({p, after_key, 0.0});
        return;
    }
    const std::uint64_t before = preprocessor::white_run_before(text, o.at, lead_room).chars;
    const std::uint64_t trailing =
        preprocessor::white_run_after(text, o.at + key_bytes, lead_room).chars;
    for (std::uint64_t i = p - before; i <= p; ++i) {
        const std::uint64_t stop = std::min(i + n, t());
        if (stop - after_key <= trailing) solver.add({i, stop, 0.0});
    }
}

// Every occurrence of the key in `text` (a piece of the prepared text whose
// first character is character `base` of the whole) handed to windows_at().
// The key is searched as bytes: a valid UTF-8 key can only match at
// character boundaries, and byte equality is the comparison required. With
// `line_feeds` the text is the original, whose line feeds the key's spaces
// also match.
void windows_around_key(std::string_view text, bool ascii, std::uint64_t base,
                        const byte_search::Searcher& searcher, std::size_t key_bytes,
                        std::uint64_t key_chars, std::uint64_t n, TextLength& t,
                        conflict_solver::SolverStream& solver) {
    preprocessor::Utf8Cursor cursor(text, ascii);
    for (std::size_t at = searcher.find(text, 0); at != std::string_view::npos;
         at = searcher.find(text, at + 1)) {
        windows_at(text, {at, base + cursor.index_of(at)}, key_bytes, key_chars, n, t, solver);
    }
}

// An empty key (a pattern of white space only) matches every window that is
// white space throughout: the windows that start in a white run and end
// within it.
void white_windows(std::string_view text, std::uint64_t t, std::uint64_t n,
                   conflict_solver::SolverStream& solver) {
    std::uint64_t i = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_white_space(decode_at(text, at))) {
            at = next_char(text, at);
            ++i;
            continue;
        }
        const std::uint64_t run_start = i;
        const preprocessor::WhiteRun run = preprocessor::white_run_after(text, at);
        at = run.byte;
        i += run.chars;
        for (std::uint64_t j = run_start; j < i; ++j) {
            const std::uint64_t stop = std::min(j + n, t);
            if (stop <= i) solver.add({j, stop, 0.0});
        }
    }
}

}  // namespace

void extract(std::string_view s, std::string_view pattern, bool case_insensitive,
             bool special_char_insensitive, std::vector<std::string> strategies,
             const CandidateSink& out, bool s_ascii) {
    const std::string prepared_pattern =
        preprocessor::preprocess(pattern, case_insensitive, special_char_insensitive);
    const std::string_view key = preprocessor::trim_whitespace(std::string_view(prepared_pattern));
    const std::uint64_t n = preprocessor::char_count(prepared_pattern);
    const std::uint64_t key_chars = preprocessor::char_count(key);

    // Without folding the original is read as it stands, its line feeds taken
    // for spaces (white space either way); unless the caller knows it to be
    // ASCII, characters are counted only up to hits.
    if (preprocessor::only_line_feeds_change(case_insensitive, special_char_insensitive)) {
        conflict_solver::SolverStream solver(s, strategies, out);
        if (!s.empty() && n > 0) {
            TextLength t = length_of(s, s_ascii);
            if (key.empty()) {
                white_windows(s, t(), n, solver);
            } else {
                windows_around_key(s, s_ascii, 0, byte_search::Searcher(key, true), key.size(),
                                   key_chars, n, t, solver);
            }
        }
        solver.finish();
        return;
    }

    // With folding, a key byte that only known bytes prepare to marks where
    // matches can be: the text is read around those bytes, in place or in
    // prepared pieces. Isolated-character counts read the whole prepared
    // text.
    const std::optional<preprocessor::Anchors> anchors =
        key.empty() ? std::nullopt
                    : preprocessor::anchor_for(key, case_insensitive, special_char_insensitive);
    if (anchors && std::find(strategies.begin(), strategies.end(),
                             "minimum_isolated_character") == strategies.end()) {
        conflict_solver::SolverStream solver(s, strategies, out);
        // An ASCII text prepares byte for byte: its occurrences are found in
        // place, and its white runs are the prepared text's.
        if (s_ascii) {
            TextLength t = length_of(s, true);
            preprocessor::ascii_occurrences(
                s, key, *anchors, case_insensitive, special_char_insensitive,
                [&](std::size_t at) { windows_at(s, {at, at}, key.size(), key_chars, n, t, solver); });
            solver.finish();
            return;
        }
        preprocessor::PreparedStretches pieces(s, s_ascii, case_insensitive,
                                               special_char_insensitive, n);
        TextLength t([&] { return pieces.prepared_length(); });
        preprocessor::folded_occurrences(
            s, key, *anchors, case_insensitive, special_char_insensitive, pieces,
            [&](const preprocessor::FoldedOccurrence& o) {
                windows_at(o.text, {o.at, o.index}, o.bytes, key_chars, n, t, solver);
            });
        solver.finish();
        return;
    }

    const preprocessor::PreparedText prepared =
        preprocessor::prepare(s, case_insensitive, special_char_insensitive);
    const std::string_view text(prepared.text);
    conflict_solver::SolverStream solver(text, strategies, out);
    if (!text.empty() && n > 0) {
        TextLength t = length_of(text, prepared.ascii);
        if (key.empty()) {
            white_windows(text, t(), n, solver);
        } else {
            windows_around_key(text, prepared.ascii, 0, byte_search::Searcher(key), key.size(),
                               key_chars, n, t, solver);
        }
    }
    solver.finish();
}

void extract_at(std::string_view text, bool ascii, std::string_view pattern,
                std::span<const multi_search::Occurrence> occurrences,
                const std::vector<std::string>& strategies, const CandidateSink& out) {
    const std::string_view key = preprocessor::trim_whitespace(pattern);
    const std::uint64_t key_chars = preprocessor::char_count(key);
    const std::uint64_t n = preprocessor::char_count(pattern);
    conflict_solver::SolverStream solver(text, strategies, out);
    TextLength t = length_of(text, ascii);
    for (const multi_search::Occurrence& o : occurrences) {
        windows_at(text, o, key.size(), key_chars, n, t, solver);
    }
    solver.finish();
}

}  // namespace spotter::exact_raw_extract
