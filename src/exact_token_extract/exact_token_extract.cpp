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

using preprocessor::decode_at;
using preprocessor::next_char;

// A place in the UTF-8 text: byte offset and character position.
struct Place {
    std::size_t byte;
    std::uint64_t index;
};

// A token boundary: its place and the token's ordinal in the text.
struct Boundary {
    Place place;
    std::uint64_t token;
};

// A forward walk over the text that counts token starts (with a
// one-character separator c the tokens are the maximal runs of characters
// other than c): `starts` token starts lie before byte `byte`.
struct TokenCount {
    std::string_view text;
    char32_t c;
    std::size_t byte = 0;
    std::uint64_t starts = 0;
    bool after_separator = true;  // the character before `byte` is c, or none is

    bool separator_at(std::size_t at) const { return decode_at(text, at) == c; }

    // Steps over one character; tells whether a token starts there.
    bool step() {
        const bool separator = separator_at(byte);
        const bool start = !separator && after_separator;
        starts += start;
        after_separator = separator;
        byte = next_char(text, byte);
        return start;
    }

    void advance_to(std::size_t to) {
        while (byte < to) step();
    }
};

// The windows of one-character-separator tokens around occurrences of the
// key, for occurrences given in ascending order.
//
// A window matches when its text is white space, then key, then white space,
// so every match holds an occurrence of key that begins at the window's
// first non-white character: it begins at a token start in the white run
// before the occurrence and ends at a token end in the white run after it,
// `window` tokens later. Each occurrence is checked for the windows that
// begin in the white run before it; occurrences in ascending order give them
// in ascending order of their first token, and no window is found twice.
// The white runs before distinct occurrences are disjoint and ascending, and
// so are those after them, so one forward walk over each kind counts the
// token ordinals: the work is linear in the text however long the key is and
// however many times it occurs.
class Windows {
public:
    Windows(std::string_view text, char32_t c, std::string_view key, std::uint64_t window)
        : text_(text), key_bytes_(key.size()), key_chars_(preprocessor::char_count(key)),
          window_(window), before_{text, c}, after_{text, c} {}

    void at(multi_search::Occurrence o, const CandidateSink& out) {
        const std::size_t at = o.at;
        const preprocessor::WhiteRun lead = preprocessor::white_run_before(text_, at);
        starts_.clear();
        before_.advance_to(lead.byte);
        for (Place place{lead.byte, o.index - lead.chars}; place.byte <= at; ++place.index) {
            const std::uint64_t token = before_.starts;
            if (before_.step()) starts_.push_back({place, token});
            place.byte = before_.byte;
        }
        if (starts_.empty()) return;

        const std::size_t key_end = at + key_bytes_;
        const std::size_t last = preprocessor::white_run_after(text_, key_end).byte;
        ends_.clear();
        after_.advance_to(key_end);
        for (Place place{key_end, o.index + key_chars_};; ++place.index) {
            const bool end = !after_.after_separator &&
                             (place.byte == text_.size() || after_.separator_at(place.byte));
            if (end) ends_.push_back({place, after_.starts - 1});
            if (place.byte == last || place.byte == text_.size()) break;
            after_.step();
            place.byte = after_.byte;
        }

        // Token ordinals rise along both lists: pair each start with the end
        // of the window's last token.
        std::size_t e = 0;
        for (const Boundary& start : starts_) {
            const std::uint64_t last_token = start.token + window_ - 1;
            while (e < ends_.size() && ends_[e].token < last_token) ++e;
            if (e == ends_.size()) break;
            if (ends_[e].token == last_token) out({start.place.index, ends_[e].place.index, 0.0});
        }
    }

private:
    std::string_view text_;
    std::size_t key_bytes_;
    std::uint64_t key_chars_;
    std::uint64_t window_;
    TokenCount before_;  // walks the white runs before occurrences
    TokenCount after_;   // walks the white runs after them
    std::vector<Boundary> starts_;
    std::vector<Boundary> ends_;
};

// The key is searched as bytes: a valid UTF-8 key can only match at character
// boundaries, and byte equality is the comparison required.
void single_separator(std::string_view text, bool ascii, char32_t c, std::string_view key,
                      std::uint64_t window, const CandidateSink& out) {
    preprocessor::Utf8Cursor cursor(text, ascii);
    Windows windows(text, c, key, window);
    for (std::size_t at = byte_search::find(text, key, 0); at != std::string_view::npos;
         at = byte_search::find(text, key, at + 1)) {
        windows.at({at, cursor.index_of(at)}, out);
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
    Windows windows(text, separator, preprocessor::trim_whitespace(pattern), window);
    for (const multi_search::Occurrence& o : occurrences) windows.at(o, out);
}

}  // namespace spotter::exact_token_extract
