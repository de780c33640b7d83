#include "exact_raw_extract/exact_raw_extract.hpp"

#include <algorithm>
#include <string_view>

#include "byte_search/byte_search.hpp"
#include "conflict_solver/solver.hpp"
#include "preprocessor/chars.hpp"
#include "preprocessor/preprocessor.hpp"

namespace spotter::exact_raw_extract {

namespace {

using preprocessor::char_before;
using preprocessor::decode_at;
using preprocessor::is_white_space;
using preprocessor::utf8_length;

// The prepared text as UTF-8, with character positions tracked alongside byte
// offsets while the search moves forward. On an ASCII text they coincide.
class Text {
public:
    Text(std::string_view bytes, bool ascii) : bytes_(bytes), ascii_(ascii) {}

    std::string_view bytes() const { return bytes_; }

    // Number of characters; counted on first use, since most calls never need it.
    std::uint64_t chars() {
        if (!counted_all_) {
            chars_ = ascii_ ? bytes_.size() : preprocessor::char_count(bytes_);
            counted_all_ = true;
        }
        return chars_;
    }

    // Character index of byte offset `at`, for offsets visited in ascending order.
    std::uint64_t index_of(std::size_t at) {
        if (ascii_) return at;
        index_ += preprocessor::char_count(bytes_.substr(counted_, at - counted_));
        counted_ = at;
        return index_;
    }

    // Number of white-space characters directly before byte `at`, up to `most`.
    std::uint64_t white_before(std::size_t at, std::uint64_t most) const {
        std::uint64_t run = 0;
        while (run < most && at > 0) {
            const std::size_t prev = ascii_ ? at - 1 : char_before(bytes_, at);
            if (!is_white_space(decode_at(bytes_, prev))) break;
            at = prev;
            ++run;
        }
        return run;
    }

    // Number of white-space characters from byte `at` on, up to `most`.
    std::uint64_t white_after(std::size_t at, std::uint64_t most) const {
        std::uint64_t run = 0;
        while (run < most && at < bytes_.size()) {
            if (!is_white_space(decode_at(bytes_, at))) break;
            at += utf8_length(static_cast<unsigned char>(bytes_[at]));
            ++run;
        }
        return run;
    }

private:
    std::string_view bytes_;
    bool ascii_;
    bool counted_all_ = false;
    std::uint64_t chars_ = 0;
    std::size_t counted_ = 0;  // index_of: characters before byte counted_
    std::uint64_t index_ = 0;
};

// A window w matches when trim(w) == key. With a non-empty key that means
// w = (white space) key (white space): every window that matches holds an
// occurrence of key, and the occurrence is the window's first non-white
// character. So each occurrence of key at p is checked for the windows that
// start in the white run before p; occurrences in ascending order keep the
// windows in ascending order of start.
void windows_at(Text& text, std::size_t at, std::uint64_t p, std::size_t key_bytes,
                std::uint64_t key_chars, std::uint64_t n, conflict_solver::SolverStream& out) {
    const std::uint64_t lead_room = n - key_chars;  // white space a window can hold besides key
    const std::uint64_t after_key = p + key_chars;
    if (lead_room == 0) {  // the usual case: the window is the occurrence
        out.add({p, after_key, 0.0});
        return;
    }
    const std::uint64_t before = text.white_before(at, lead_room);
    const std::uint64_t trailing = text.white_after(at + key_bytes, lead_room);
    for (std::uint64_t i = p - before; i <= p; ++i) {
        const std::uint64_t stop = std::min(i + n, text.chars());
        if (stop - after_key <= trailing) out.add({i, stop, 0.0});
    }
}

// The key is searched as bytes: a valid UTF-8 key can only match at
// character boundaries, and byte equality is the comparison required.
void windows_around_key(Text& text, std::string_view key, std::uint64_t key_chars,
                        std::uint64_t n, conflict_solver::SolverStream& out) {
    const std::string_view bytes = text.bytes();
    for (std::size_t at = byte_search::find(bytes, key, 0); at != std::string_view::npos;
         at = byte_search::find(bytes, key, at + 1)) {
        windows_at(text, at, text.index_of(at), key.size(), key_chars, n, out);
    }
}

// An empty key (a pattern of white space only) matches every window that is
// white space throughout: the windows that start in a white run and end
// within it.
void white_windows(std::string_view bytes, std::uint64_t t, std::uint64_t n,
                   conflict_solver::SolverStream& out) {
    std::uint64_t i = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (!is_white_space(decode_at(bytes, at))) {
            at += utf8_length(static_cast<unsigned char>(bytes[at]));
            ++i;
            continue;
        }
        const std::uint64_t run_start = i;
        while (at < bytes.size() && is_white_space(decode_at(bytes, at))) {
            at += utf8_length(static_cast<unsigned char>(bytes[at]));
            ++i;
        }
        for (std::uint64_t j = run_start; j < i; ++j) {
            const std::uint64_t stop = std::min(j + n, t);
            if (stop <= i) out.add({j, stop, 0.0});
        }
    }
}

}  // namespace

void extract(std::string_view s, std::string_view pattern, bool case_insensitive,
             bool special_char_insensitive, std::vector<std::string> strategies,
             const CandidateSink& out) {
    const preprocessor::PreparedText prepared =
        preprocessor::prepare(s, case_insensitive, special_char_insensitive);
    const std::string prepared_pattern =
        preprocessor::preprocess(pattern, case_insensitive, special_char_insensitive);
    const std::string_view key = preprocessor::trim_whitespace_view(prepared_pattern);
    const std::uint64_t n = preprocessor::char_count(prepared_pattern);

    // Candidates go straight to the solver, in ascending order of start.
    conflict_solver::SolverStream candidates(std::string_view(prepared.text), strategies, out);
    if (!prepared.text.empty() && n > 0) {
        Text text(prepared.text, prepared.ascii);
        if (key.empty()) {
            white_windows(prepared.text, text.chars(), n, candidates);
        } else {
            windows_around_key(text, key, preprocessor::char_count(key), n, candidates);
        }
    }
    candidates.finish();
}

void extract_at(std::string_view text, bool ascii, std::string_view pattern,
                std::span<const multi_search::Occurrence> occurrences,
                const std::vector<std::string>& strategies, const CandidateSink& out) {
    const std::string_view key = preprocessor::trim_whitespace_view(pattern);
    const std::uint64_t key_chars = preprocessor::char_count(key);
    const std::uint64_t n = preprocessor::char_count(pattern);
    conflict_solver::SolverStream candidates(text, strategies, out);
    Text prepared(text, ascii);
    for (const multi_search::Occurrence& o : occurrences) {
        windows_at(prepared, o.at, o.index, key.size(), key_chars, n, candidates);
    }
    candidates.finish();
}

}  // namespace spotter::exact_raw_extract
