#include "exact_token_extract/exact_token_extract.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_search/byte_search.hpp"
#include "iterator/tokens/tokens.hpp"
#include "preprocessor/anchors.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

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

// Whether the character at byte `at` is the separator c; the text may be an
// original read as prepared, whose line feeds are spaces.
bool is_separator(std::string_view text, std::size_t at, char32_t c) {
    return preprocessor::as_prepared(decode_at(text, at)) == c;
}

// A token boundary: its place and the number of token starts between it
// and the occurrence of the key it lies next to.
struct Boundary {
    Place place;
    std::uint64_t starts;
};

// A walk over characters that counts token starts (with a one-character
// separator c the tokens are the maximal runs of characters other than c).
struct TokenCount {
    std::string_view text;
    char32_t c;
    std::size_t byte;
    bool after_separator;  // the character before `byte` is c, or none is
    std::uint64_t starts = 0;

    bool separator_at(std::size_t at) const { return is_separator(text, at, c); }

    // Steps over one character; tells whether a token starts there.
    bool step() {
        const bool separator = separator_at(byte);
        const bool start = !separator && after_separator;
        starts += start;
        after_separator = separator;
        byte = next_char(text, byte);
        return start;
    }
};

// The windows of one-character-separator tokens around occurrences of the
// key.
//
// A window matches when its text is white space, then key, then white space,
// so every match holds an occurrence of key that begins at the window's
// first non-white character: it begins at a token start s in the white run
// before the occurrence and ends at a token end e in the white run after it,
// with `window` token starts in [s, e). Those are the starts in the white run
// up to the occurrence, the ones inside the key (the same at every
// occurrence) and the ones in the white run after it, so only the white runs
// are read: their total length is linear in the text, since the runs before
// distinct occurrences are disjoint and so are the runs after them.
// Occurrences in ascending order give the windows in ascending order of their
// first token, and no window is found twice.
class Windows {
public:
    Windows(std::string_view text, char32_t c, std::string_view key, std::uint64_t window)
        : text_(text), c_(c), key_bytes_(key.size()), key_chars_(preprocessor::char_count(key)),
          window_(window) {
        TokenCount inside{key, c, 0, false};  // starts after the key's first character
        while (inside.byte < key.size()) inside.step();
        inner_starts_ = inside.starts;
    }

    // Reads `text` from now on, as the constructor's text (pieces of one
    // text, one after another, share the key's count and the lists' room);
    // it may be a piece of a longer text that holds other characters than c
    // just before it (`more_before`) or after it (`more_after`).
    void read(std::string_view text, bool more_before, bool more_after) {
        text_ = text;
        more_before_ = more_before;
        more_after_ = more_after;
    }

    void at(multi_search::Occurrence o, const CandidateSink& out) { at(o, key_bytes_, out); }

    // The same for an occurrence of `bytes` bytes in the text (the key's
    // preparation, or what prepares to it where the text is an original).
    void at(multi_search::Occurrence o, std::size_t bytes, const CandidateSink& out) {
        const std::size_t at = o.at;
        const preprocessor::WhiteRun lead = preprocessor::white_run_before(text_, at);
        starts_.clear();
        TokenCount before{text_, c_, lead.byte,
                          lead.byte == 0 ? !more_before_
                                         : is_separator(text_, char_before(text_, lead.byte), c_)};
        for (Place place{lead.byte, o.index - lead.chars}; place.byte <= at; ++place.index) {
            if (before.step()) starts_.push_back({place, before.starts});
            place.byte = before.byte;
        }
        if (starts_.empty()) return;

        const std::size_t key_end = at + bytes;
        const std::size_t last = preprocessor::white_run_after(text_, key_end).byte;
        ends_.clear();
        TokenCount after{text_, c_, key_end, is_separator(text_, char_before(text_, key_end), c_)};
        for (Place place{key_end, o.index + key_chars_};; ++place.index) {
            if (!after.after_separator &&
                (place.byte == text_.size() ? !more_after_ : after.separator_at(place.byte))) {
                ends_.push_back({place, after.starts});
            }
            if (place.byte == last || place.byte == text_.size()) break;
            after.step();
            place.byte = after.byte;
        }

        // Along the lists, the starts from s to the key's end fall and the
        // starts from the key's end to e rise: pair each start with the end
        // that makes `window` in all.
        std::size_t e = 0;
        for (const Boundary& start : starts_) {
            const std::uint64_t up_to_key = before.starts - start.starts + 1 + inner_starts_;
            if (up_to_key > window_) continue;
            const std::uint64_t needed = window_ - up_to_key;
            while (e < ends_.size() && ends_[e].starts < needed) ++e;
            if (e < ends_.size() && ends_[e].starts == needed) {
                out({start.place.index, ends_[e].place.index, 0.0});
            }
        }
    }

private:
    std::string_view text_;
    char32_t c_;
    std::size_t key_bytes_;
    std::uint64_t key_chars_;
    std::uint64_t window_;
    bool more_before_ = false;
    bool more_after_ = false;
    std::uint64_t inner_starts_;  // token starts in the key after its first character
    std::vector<Boundary> starts_;
    std::vector<Boundary> ends_;
};

// The key is searched as bytes: a valid UTF-8 key can only match at character
// boundaries, and byte equality is the comparison required. With
// `line_feeds` the text is the original, whose line feeds the key's spaces
// also match.
// Positions in `text` are counted from `base`.
void windows_around_key(std::string_view text, bool ascii, std::uint64_t base, Windows& windows,
                        const byte_search::Searcher& searcher, const CandidateSink& out) {
    preprocessor::Utf8Cursor cursor(text, ascii);
    for (std::size_t at = searcher.find(text, 0); at != std::string_view::npos;
         at = searcher.find(text, at + 1)) {
        windows.at({at, base + cursor.index_of(at)}, out);
    }
}

void single_separator(std::string_view text, bool ascii, bool line_feeds, char32_t c,
                      std::string_view key, std::uint64_t window, const CandidateSink& out) {
    Windows windows(text, c, key, window);
    windows_around_key(text, ascii, 0, windows, byte_search::Searcher(key, line_feeds), out);
}

// With folding and a white separator, the text is read around anchors of the
// key: in place, where white space and separators are the prepared text's (a
// line feed read as a space), or in prepared pieces, each holding the whole
// white runs at its ends: a window's white runs around the key then lie in
// the piece, and what lies just outside it is a character that is neither
// white nor the separator, as the whole prepared text shows it there. False
// when the key has no anchor.
bool folded_pieces(std::string_view s, bool s_ascii, bool case_insensitive,
                   bool special_char_insensitive, char32_t c, std::string_view key,
                   std::uint64_t window, const CandidateSink& out) {
    const std::optional<preprocessor::Anchors> anchors =
        preprocessor::anchor_for(key, case_insensitive, special_char_insensitive);
    if (!anchors) return false;
    // An ASCII text prepares byte for byte, white space and separators
    // included (a line feed read as a space): it is read in place.
    if (s_ascii) {
        Windows windows(s, c, key, window);
        preprocessor::ascii_occurrences(s, key, *anchors, case_insensitive,
                                        special_char_insensitive,
                                        [&](std::size_t at) { windows.at({at, at}, out); });
        return true;
    }
    preprocessor::PreparedStretches pieces(s, s_ascii, case_insensitive, special_char_insensitive,
                                           preprocessor::char_count(key), true);
    Windows windows({}, c, key, window);
    preprocessor::folded_occurrences(s, key, *anchors, case_insensitive, special_char_insensitive,
                                     pieces, [&](const preprocessor::FoldedOccurrence& o) {
                                         windows.read(o.text, o.more_before, o.more_after);
                                         windows.at({o.at, o.index}, o.bytes, out);
                                     });
    return true;
}

}  // namespace

void extract(std::string_view s, std::string_view pattern, std::string_view tokenizer_pattern,
             bool case_insensitive, bool special_char_insensitive, const CandidateSink& out,
             bool s_ascii) {
    auto prepared = iterator::tokens::prepare_pattern(pattern, tokenizer_pattern,
                                                      case_insensitive, special_char_insensitive);
    if (prepared.separator.size() == 1 && !prepared.key.empty()) {
        const std::string key = preprocessor::encode(prepared.key);
        const char32_t c = prepared.separator.front();
        // Without folding the original is read as it stands, its line feeds
        // taken for spaces.
        if (preprocessor::only_line_feeds_change(case_insensitive, special_char_insensitive)) {
            single_separator(s, s_ascii, true, c, key, prepared.window, out);
        } else if (!preprocessor::is_white_space(c) ||
                   !folded_pieces(s, s_ascii, case_insensitive, special_char_insensitive, c,
                                  key, prepared.window, out)) {
            prepared.text = preprocessor::prepare(s, case_insensitive, special_char_insensitive);
            single_separator(prepared.text.text, prepared.text.ascii, false, c, key,
                             prepared.window, out);
        }
        return;
    }
    prepared.text = preprocessor::prepare(s, case_insensitive, special_char_insensitive);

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
