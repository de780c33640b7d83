#include "exact_token_extract/exact_token_extract.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_search/byte_search.hpp"
#include "iterator/tokens/tokens.hpp"
#include "preprocessor/chars.hpp"

namespace spotter::exact_token_extract {

namespace {

using preprocessor::char_before;
using preprocessor::decode_at;
using preprocessor::next_char;

// A place in the UTF-8 text: byte offset and character position.
struct Place {
    std::size_t byte;
    std::uint64_t index;
};

// With a one-character separator c the tokens are the maximal runs of
// characters other than c. A window matches when its text is white space,
// then key, then white space, so every match holds an occurrence of key
// that begins at the window's first non-white character. Each occurrence is
// checked for the windows that begin in the white run before it; occurrences
// in ascending order give them in ascending order of their first token, and
// no window is found twice. `starts` and `ends` are working space.
void windows_at(std::string_view text, char32_t c, std::string_view key, std::uint64_t window,
                multi_search::Occurrence o, std::vector<Place>& starts, std::vector<Place>& ends,
                const CandidateSink& out) {
    const std::size_t at = o.at;
    // The white run before the occurrence and the one after it.
    const preprocessor::WhiteRun lead = preprocessor::white_run_before(text, at);
    const std::size_t first = lead.byte;
    const std::size_t key_end = at + key.size();
    // The window must end within [key_end, last].
    const std::size_t last = preprocessor::white_run_after(text, key_end).byte;

    // Token starts and ends in the stretch from `first` to `last`.
    starts.clear();
    ends.clear();
    bool after_separator = first == 0 || decode_at(text, char_before(text, first)) == c;
    Place place{first, o.index - lead.chars};
    while (place.byte < text.size() && place.byte <= last) {
        const bool separator = decode_at(text, place.byte) == c;
        if (!separator && after_separator) starts.push_back(place);
        if (separator && !after_separator) ends.push_back(place);
        after_separator = separator;
        place.byte = next_char(text, place.byte);
        ++place.index;
    }
    if (place.byte == text.size() && last == text.size() && !after_separator) {
        ends.push_back(place);
    }

    // A window begins at a token start at or before the occurrence and
    // ends where its last token does.
    std::size_t end_of = 0;  // first end after the window's last token start
    for (std::size_t j = 0; j < starts.size() && starts[j].byte <= at; ++j) {
        if (j + window - 1 >= starts.size()) break;
        const Place& last_start = starts[j + window - 1];
        while (end_of < ends.size() && ends[end_of].byte <= last_start.byte) ++end_of;
        if (end_of == ends.size()) break;
        const Place& end = ends[end_of];
        if (end.byte >= key_end) out({starts[j].index, end.index, 0.0});
    }
}

// The key is searched as bytes: a valid UTF-8 key can only match at character
// boundaries, and byte equality is the comparison required.
void single_separator(std::string_view text, bool ascii, char32_t c, std::string_view key,
                      std::uint64_t window, const CandidateSink& out) {
    preprocessor::Utf8Cursor cursor(text, ascii);
    std::vector<Place> starts;
    std::vector<Place> ends;
    for (std::size_t at = byte_search::find(text, key, 0); at != std::string_view::npos;
         at = byte_search::find(text, key, at + 1)) {
        windows_at(text, c, key, window, {at, cursor.index_of(at)}, starts, ends, out);
    }
}

}  // namespace

void extract(std::string_view s, std::string_view pattern, std::string_view tokenizer_pattern,
             bool case_insensitive, bool special_char_insensitive, const CandidateSink& out) {
    const auto prepared = iterator::tokens::prepare_tokens(
        s, pattern, tokenizer_pattern, case_insensitive, special_char_insensitive);
    if (prepared.separator.size() == 1 && !prepared.key.empty()) {
        single_separator(prepared.text.text, prepared.text.ascii, prepared.separator.front(),
                         preprocessor::encode(prepared.key), prepared.window, out);
        return;
    }

    // Any other separator: every window, compared as ranges of code points.
    const std::u32string text = preprocessor::decode(prepared.text.text);
    iterator::tokens::TokenIterator windows(text, prepared.separator, prepared.window);
    while (const auto next = windows.next()) {
        if (preprocessor::trim_whitespace(next->text) == prepared.key) {
            out({next->start, next->end, 0.0});
        }
    }
}

void extract_at(std::string_view text, std::string_view pattern, char32_t separator,
                std::span<const multi_search::Occurrence> occurrences, const CandidateSink& out) {
    // The untrimmed pattern sets the window size: separators at its ends count.
    const std::uint64_t window = iterator::tokens::count_pattern_tokens(
        preprocessor::decode(pattern), std::u32string_view(&separator, 1));
    const std::string_view key = preprocessor::trim_whitespace(pattern);
    std::vector<Place> starts;
    std::vector<Place> ends;
    for (const multi_search::Occurrence& o : occurrences) {
        windows_at(text, separator, key, window, o, starts, ends, out);
    }
}

}  // namespace spotter::exact_token_extract
