#include "exact_raw_extract/exact_raw_extract.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

#include "conflict_solver/solver.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::exact_raw_extract {

namespace {

using preprocessor::is_white_space;

// Number of white-space characters in text[from, to), counted from `from`
// until the first other character.
std::size_t white_run(std::u32string_view text, std::size_t from, std::size_t to) {
    std::size_t i = from;
    while (i < to && is_white_space(text[i])) ++i;
    return i - from;
}

// A window w matches when trim(w) == key. With a non-empty key that means
// w = (white space) key (white space): every window that matches holds an
// occurrence of key, and the occurrence is the window's first non-white
// character. So each occurrence of key at p is checked for the windows that
// start in the white run before p, keeping the scan in ascending start order.
void windows_around_key(std::u32string_view text, std::u32string_view key, std::size_t n,
                        Candidates& out) {
    const std::size_t t = text.size();
    const std::size_t lead_room = n - key.size();  // white space a window can hold besides key
    const std::boyer_moore_horspool_searcher searcher(key.begin(), key.end());
    auto it = text.begin();
    while (true) {
        it = std::search(it, text.end(), searcher);
        if (it == text.end()) break;
        const std::size_t p = static_cast<std::size_t>(it - text.begin());
        const std::size_t after_key = p + key.size();
        // White space directly before p (at most lead_room of it matters).
        std::size_t before = 0;
        while (before < lead_room && before < p && is_white_space(text[p - before - 1])) ++before;
        const std::size_t trailing = white_run(text, after_key, std::min(t, after_key + lead_room));
        for (std::size_t i = p - before; i <= p; ++i) {
            const std::size_t stop = std::min(i + n, t);
            if (stop - after_key <= trailing) out.push_back({i, stop, 0.0});
        }
        ++it;
    }
}

// An empty key (a pattern of white space only) matches every window that is
// white space throughout.
void white_windows(std::u32string_view text, std::size_t n, Candidates& out) {
    const std::size_t t = text.size();
    std::size_t run_end = 0;  // end of the white run that covers i, once found
    for (std::size_t i = 0; i < t; ++i) {
        if (run_end <= i) run_end = i + white_run(text, i, t);
        const std::size_t stop = std::min(i + n, t);
        if (stop <= run_end) out.push_back({i, stop, 0.0});
    }
}

}  // namespace

Candidates extract(std::string s, std::string pattern, bool case_insensitive,
                   bool special_char_insensitive, std::vector<std::string> strategies) {
    s = preprocessor::preprocess(std::move(s), case_insensitive, special_char_insensitive);
    pattern = preprocessor::preprocess(std::move(pattern), case_insensitive,
                                       special_char_insensitive);
    const std::u32string text = preprocessor::decode(s);
    const std::u32string pat = preprocessor::decode(pattern);
    const std::u32string_view key = preprocessor::trim_whitespace(std::u32string_view(pat));

    Candidates candidates;
    if (!text.empty() && !pat.empty()) {
        if (key.empty()) {
            white_windows(text, pat.size(), candidates);
        } else {
            windows_around_key(text, key, pat.size(), candidates);
        }
    }
    return conflict_solver::solver(text, std::move(candidates), strategies);
}

}  // namespace spotter::exact_raw_extract
