#include "exact_raw_extract/exact_raw_extract.hpp"

#include <algorithm>
#include <string_view>

#include "byte_search/byte_search.hpp"
#include "conflict_solver/solver.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::exact_raw_extract {

namespace {

using preprocessor::decode_at;
using preprocessor::is_white_space;
using preprocessor::next_char;

// A window w matches when trim(w) == key. With a non-empty key that means
// w = (white space) key (white space): every window that matches holds an
// occurrence of key, and the occurrence is the window's first non-white
// character. So each occurrence of key at p is checked for the windows that
// start in the white run before p; occurrences in ascending order keep the
// windows in ascending order of start. `t` is the text's length in
// characters, 0 until first needed and counted here then.
void windows_at(std::string_view text, bool ascii, multi_search::Occurrence o,
                std::size_t key_bytes, std::uint64_t key_chars, std::uint64_t n,
                std::uint64_t& t, conflict_solver::SolverStream& solver) {
    const std::uint64_t lead_room = n - key_chars;  // white space a window can hold besides key
    const std::uint64_t p = o.index;
    const std::uint64_t after_key = p + key_chars;
    if (lead_room == 0) {  // the usual case: the window is the occurrence
        solver.add({p, after_key, 0.0});
        return;
    }
    if (t == 0) t = ascii ? text.size() : preprocessor::char_count(text);
    const std::uint64_t before = preprocessor::white_run_before(text, o.at, lead_room).chars;
    const std::uint64_t trailing =
        preprocessor::white_run_after(text, o.at + key_bytes, lead_room).chars;
    for (std::uint64_t i = p - before; i <= p; ++i) {
        const std::uint64_t stop = std::min(i + n, t);
        if (stop - after_key <= trailing) solver.add({i, stop, 0.0});
    }
}

// The key is searched as bytes: a valid UTF-8 key can only match at
// character boundaries, and byte equality is the comparison required. With
// `line_feeds` the text is the original, whose line feeds the key's spaces
// also match.
void windows_around_key(std::string_view text, bool ascii, bool line_feeds, std::string_view key,
                        std::uint64_t key_chars, std::uint64_t n,
                        conflict_solver::SolverStream& solver) {
    preprocessor::Utf8Cursor cursor(text, ascii);
    const byte_search::Searcher searcher(key, line_feeds);
    std::uint64_t t = 0;
    for (std::size_t at = searcher.find(text, 0); at != std::string_view::npos;
         at = searcher.find(text, at + 1)) {
        windows_at(text, ascii, {at, cursor.index_of(at)}, key.size(), key_chars, n, t, solver);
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
             const CandidateSink& out) {
    // Without folding the original is read as it stands, its line feeds taken
    // for spaces (white space either way), and whether it is ASCII is left
    // unknown: characters are counted only up to hits.
    const bool original =
        preprocessor::only_line_feeds_change(case_insensitive, special_char_insensitive);
    const preprocessor::PreparedText prepared =
        original ? preprocessor::PreparedText{}
                 : preprocessor::prepare(s, case_insensitive, special_char_insensitive);
    const std::string prepared_pattern =
        preprocessor::preprocess(pattern, case_insensitive, special_char_insensitive);
    const std::string_view key = preprocessor::trim_whitespace(std::string_view(prepared_pattern));
    const std::uint64_t n = preprocessor::char_count(prepared_pattern);

    // Candidates go straight to the solver, in ascending order of start.
    const std::string_view text = original ? s : std::string_view(prepared.text);
    conflict_solver::SolverStream solver(text, strategies, out);
    if (!text.empty() && n > 0) {
        if (key.empty()) {
            const std::uint64_t t = prepared.ascii ? text.size() : preprocessor::char_count(text);
            white_windows(text, t, n, solver);
        } else {
            windows_around_key(text, prepared.ascii, original, key, preprocessor::char_count(key),
                               n, solver);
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
    std::uint64_t t = 0;
    for (const multi_search::Occurrence& o : occurrences) {
        windows_at(text, ascii, o, key.size(), key_chars, n, t, solver);
    }
    solver.finish();
}

}  // namespace spotter::exact_raw_extract
