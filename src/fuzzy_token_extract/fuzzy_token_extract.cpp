#include "fuzzy_token_extract/fuzzy_token_extract.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bits/bits.hpp"
#include "byte_search/byte_search.hpp"
#include "comparator/fuzzy/fuzzy.hpp"
#include "comparator/fuzzy/prefix_distances.hpp"
#include "conflict_solver/solver.hpp"
#include "interrupt/interrupt.hpp"
#include "piece_filter/piece_filter.hpp"
#include "iterator/tokens/tokens.hpp"
#include "preprocessor/chars.hpp"

namespace spotter::fuzzy_token_extract {

namespace {

// Whether byte `at` of an ASCII text is white space.
bool white_at(std::string_view bytes, std::size_t at) {
    return preprocessor::is_white_space(static_cast<unsigned char>(bytes[at]));
}

// trim_whitespace() for a text of ASCII bytes, where each white space
// character is one byte and nothing needs decoding.
std::string_view trim_ascii(std::string_view bytes) {
    std::size_t from = 0;
    std::size_t to = bytes.size();
    const auto white = [&](std::size_t at) { return white_at(bytes, at); };
    while (from < to && white(from)) ++from;
    while (to > from && white(to - 1)) --to;
    return bytes.substr(from, to - from);
}

// Scores the window from token `first` to token `last`: its distance if it
// passes. Every window is scored, also one that trims to nothing. An `ascii`
// text is scored from its bytes; any other is decoded into `chars`, working
// space.
std::optional<double> window_score(std::string_view text, bool ascii, const Token& first,
                                   const Token& last,
                                   const comparator::fuzzy::PreparedSearch& compare,
                                   std::u32string& chars) {
    const std::string_view bytes =
        text.substr(first.start_byte, last.end_byte - first.start_byte);
    interrupt::poll(bytes.size() + 1);
    comparator::fuzzy::Score score;
    if (ascii) {
        score = compare.bounded_ascii(trim_ascii(bytes));
    } else {
        // An untrimmed window's length alone may reject it, before decoding.
        if (untrimmed(text, first, last) && !compare.may_accept_length(last.end - first.start)) {
            return std::nullopt;
        }
        preprocessor::decode_into(bytes, chars);
        score = compare.bounded(preprocessor::trim_whitespace(chars));
    }
    if (!score.accepted) return std::nullopt;
    return score.score;
}

// Scores the window from token `first` to token `last` and hands it to the
// solver if it passes.
void score_window(std::string_view text, bool ascii, const Token& first, const Token& last,
                  const comparator::fuzzy::PreparedSearch& compare, std::u32string& chars,
                  conflict_solver::SolverStream& solver) {
    if (const auto distance = window_score(text, ascii, first, last, compare, chars)) {
        solver.add({first.start, last.end, *distance});
    }
}

// The scores of the key against every suffix of a text trimmed of white
// space, where one pass gives them: the Levenshtein, optimal string alignment
// and Damerau-Levenshtein distances and the longest common subsequence do not
// change when both strings are reversed, so the key reversed is scored
// against every prefix of the text reversed. For windows of reversed spans,
// whose text is the rest of the text. Only the integer distances are kept,
// as steps, a score is made when a window asks for it.
class SuffixScores {
public:
    // Reverses `text` in place for the pass and puts it back after it, so
    // that no reversed copy is made; should the pass throw, the text is left
    // reversed.
    SuffixScores(std::u32string& text, std::u32string_view key, std::string_view metric,
                 std::uint8_t threshold_kind, double threshold)
        : end(text.size()),
          backwards_(std::u32string(key.rbegin(), key.rend()), metric, threshold_kind,
                     threshold) {
        while (end > 0 && preprocessor::is_white_space(text[end - 1])) --end;
        if (!backwards_.scores_prefixes()) return;
        const auto last = text.begin() + static_cast<std::ptrdiff_t>(end);
        std::reverse(text.begin(), last);
        steps_.emplace();
        backwards_.prefix_distances(std::u32string_view(text.data(), end), *steps_);
        std::reverse(text.begin(), last);
    }

    std::size_t end;  // the text's length without its trailing white space

    // False where the metric has no such pass.
    bool known() const { return steps_.has_value(); }

    // The score of the suffix of `length` characters that ends at `end`, no
    // longer than the one asked for before; only where known().
    comparator::fuzzy::Score at(std::size_t length) {
        return backwards_.prefix_score(steps_->at(length), length);
    }

private:
    comparator::fuzzy::PreparedSearch backwards_;
    // prefix_distances() of the text reversed
    std::optional<comparator::fuzzy::DistanceSteps> steps_;
};

// Reads the tokens of a text cut at a one-character separator, in order: the
// maximal runs of other characters. skip_to() moves on without reading.
class TokenReader {
public:
    TokenReader(std::string_view text, bool ascii, std::string_view separator)
        : text_(text), separator_(separator), cursor_(text, ascii) {}

    // Reads the next token into `token`; false at the text's end. Written
    // in place: a token built apart and copied in costs a stalled copy.
    bool next(Token& token) {
        while (at_ < text_.size()) {
            const std::size_t stop = next_separator(at_);
            const std::size_t from = at_;
            at_ = stop == text_.size() ? stop : stop + separator_.size();
            if (stop > from) {
                token.start = cursor_.index_of(from);
                token.end = cursor_.index_of(stop);
                token.start_byte = from;
                token.end_byte = stop;
                return true;
            }
        }
        return false;
    }

    // Where the next token's search starts.
    std::size_t at() const { return at_; }

    // Continues at the first token that starts at or after byte `to`, a
    // character boundary after at().
    void skip_to(std::size_t to) {
        // A token that runs across `to` is not read.
        if (to > at_ && !text_.substr(to).starts_with(separator_) &&
            !text_.substr(0, to).ends_with(separator_)) {
            to = next_separator(to);
        }
        at_ = to;
    }

private:
    std::size_t next_separator(std::size_t from) {
        if (separator_.size() == 1) return next_byte(from);
        const std::size_t hit = byte_search::find(text_, separator_, from);
        return hit == std::string_view::npos ? text_.size() : hit;
    }

    // The first separator byte at or after `from`, else the text's size. Tokens
    // are a few bytes long, so a call per token (memchr) would cost more than
    // the token: the separator's places are kept as bits for the 64 bytes
    // from `base_`, which serve the next tokens too.
    std::size_t next_byte(std::size_t from) {
        while (from < text_.size()) {
            if (from < base_ || from - base_ >= 64) {
                base_ = from;
                bits_ = separator_bits(from);
            }
            const std::uint64_t ahead = bits_ >> (from - base_);
            if (ahead != 0) {
                return std::min(text_.size(), from + static_cast<std::size_t>(std::countr_zero(ahead)));
            }
            from = base_ + 64;
        }
        return text_.size();
    }

    // Bit i set where the byte `from` + i is the separator or lies past the text.
    std::uint64_t separator_bits(std::size_t from) const {
        const char* p = text_.data() + from;
        const std::size_t left = text_.size() - from;
#if defined(__SSE2__)
        if (left >= 64) {
            const __m128i separator = _mm_set1_epi8(separator_[0]);
            std::uint64_t bits = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                const __m128i bytes =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
                const auto hits = static_cast<std::uint32_t>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, separator)));
                bits |= static_cast<std::uint64_t>(hits) << (16 * i);
            }
            return bits;
        }
#endif
        const std::size_t n = std::min<std::size_t>(left, 64);
        std::uint64_t bits = n < 64 ? ~std::uint64_t{0} << n : 0;
        for (std::size_t i = 0; i < n; ++i) {
            bits |= static_cast<std::uint64_t>(p[i] == separator_[0]) << i;
        }
        return bits;
    }

    std::string_view text_;
    std::string_view separator_;
    preprocessor::Utf8Cursor cursor_;
    std::size_t at_ = 0;
    std::size_t base_ = SIZE_MAX;  // where bits_ start; none yet
    std::uint64_t bits_ = 0;       // separator_bits(base_)
};

// The windows of `window` consecutive tokens of a TokenReader, in order,
// holding only the last `window` tokens; restart() forgets them.
class WindowReader {
public:
    WindowReader(TokenReader& tokens, std::uint64_t window)
        : tokens_(tokens), recent_(window) {}

    // Moves to the next window; false at the text's end. `on_token(slot,
    // token)` sees each token as it is read, with its place in the ring.
    template <typename OnToken>
    bool next(OnToken&& on_token) {
        while (tokens_.next(recent_[slot_])) {
            on_token(slot_, recent_[slot_]);
            last_ = slot_;
            if (++slot_ == recent_.size()) slot_ = 0;
            ++read_;
            if (read_ >= recent_.size()) return true;
        }
        return false;
    }

    bool next() {
        return next([](std::size_t, const Token&) {});
    }

    // The current window's first and last tokens, until next() or restart().
    const Token& first() const { return recent_[slot_]; }
    const Token& last() const { return recent_[last_]; }

    void restart() { read_ = 0; }

private:
    TokenReader& tokens_;
    std::vector<Token> recent_;  // ring of the last tokens read
    std::size_t slot_ = 0;       // where the next token goes: the oldest once the ring is full
    std::size_t last_ = 0;       // the last token read
    std::uint64_t read_ = 0;     // tokens read since the start or restart()
};

// Windows of more tokens than this are scored without first counting their
// characters token by token, which costs a step per token for every window.
constexpr std::uint64_t most_bucketed_tokens = 8;

// For ASCII texts of each length: the most characters in buckets that the
// key leaves empty that bounded_ascii() may accept, whatever the other
// characters (PreparedSearch::may_accept_buckets with every bucket seen;
// more such characters never help), or -1 where the length alone rejects.
// Kept for the lengths met.
class OutsideLimits {
public:
    explicit OutsideLimits(const comparator::fuzzy::PreparedSearch& compare)
        : compare_(compare) {}

    // For a text that shares its first `shared` characters with the key
    // (up to four, as PreparedSearch::may_accept_buckets counts them).
    bool may_pass(std::size_t length, std::size_t shared, std::size_t outside) {
        if (length >= kept) return passes(length, shared, outside);
        const std::size_t at = 5 * length + shared;
        if (at >= most_.size()) most_.resize(5 * length + 5, unknown);
        if (most_[at] == unknown) {
            std::int64_t most = -1;
            while (static_cast<std::size_t>(most + 1) <= length &&
                   passes(length, shared, static_cast<std::size_t>(most + 1))) {
                ++most;
            }
            most_[at] = most;
        }
        return static_cast<std::int64_t>(outside) <= most_[at];
    }

private:
    static constexpr std::size_t kept = 4096;
    static constexpr std::int64_t unknown = -2;

    bool passes(std::size_t length, std::size_t shared, std::size_t outside) const {
        return compare_.may_accept_buckets(length, {~std::uint64_t{0}, outside}, shared);
    }

    const comparator::fuzzy::PreparedSearch& compare_;
    std::vector<std::int64_t> most_;
};

// The bytes of a text whose buckets (the low six bits) are in a set of
// buckets, as bits 64 bytes at a time, for counting those of each token
// with a mask: a token costs a step per 64 bytes instead of one per byte.
// Tokens are asked for in ascending order, so one block is kept.
class LackingBits {
public:
    LackingBits(std::string_view text, std::uint64_t buckets) : text_(text) {
        for (std::size_t c = 0; c < 256; ++c) in_set_[c] = (buckets >> (c & 63)) & 1;
#if defined(__x86_64__)
        wide_ = preprocessor::widest_vectors >= 32 && __builtin_cpu_supports("avx2");
        for (std::size_t i = 0; i < 8; ++i) {
            rows_[i] = rows_[i + 16] = static_cast<char>((buckets >> (8 * i)) & 0xff);
            columns_[i] = columns_[i + 16] = static_cast<char>(1u << i);
        }
#endif
    }

    // How many bytes from `from` to `to` fall in the set.
    std::size_t count(std::size_t from, std::size_t to) {
        std::size_t n = 0;
        while (from < to) {
            const std::size_t block = from & ~std::size_t{63};
            if (block != base_) {
                base_ = block;
                bits_ = block_bits(block);
            }
            const std::size_t width = std::min<std::size_t>(to, block + 64) - from;
            std::uint64_t bits = bits_ >> (from - block);
            if (width < 64) bits &= (std::uint64_t{1} << width) - 1;
            n += bits::set_bits(bits);
            from += width;
        }
        return n;
    }

private:
    std::uint64_t block_bits(std::size_t block) const {
        const char* p = text_.data() + block;
        const std::size_t left = text_.size() - block;
#if defined(__x86_64__)
        if (wide_ && left >= 64) return block_bits_avx2(p);
#endif
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < std::min<std::size_t>(left, 64); ++i) {
            bits |= static_cast<std::uint64_t>(in_set_[static_cast<unsigned char>(p[i])]) << i;
        }
        return bits;
    }

#if defined(__x86_64__)
    // Per byte, the set's byte for bucket bits 3 to 5 (`rows_`) tested
    // against the bit for bucket bits 0 to 2 (`columns_`).
    __attribute__((target("avx2"))) std::uint64_t block_bits_avx2(const char* p) const {
        const __m256i rows = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows_.data()));
        const __m256i columns =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns_.data()));
        const __m256i seven = _mm256_set1_epi8(7);
        std::uint64_t bits = 0;
        for (std::size_t half = 0; half < 2; ++half) {
            const __m256i bytes =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
            const __m256i row =
                _mm256_shuffle_epi8(rows, _mm256_and_si256(_mm256_srli_epi16(bytes, 3), seven));
            const __m256i column = _mm256_shuffle_epi8(columns, _mm256_and_si256(bytes, seven));
            const __m256i hit = _mm256_cmpeq_epi8(_mm256_and_si256(row, column), column);
            bits |= static_cast<std::uint64_t>(
                        static_cast<std::uint32_t>(_mm256_movemask_epi8(hit)))
                    << (32 * half);
        }
        return bits;
    }

    bool wide_ = false;
    std::array<char, 32> rows_{};
    std::array<char, 32> columns_{};
#endif
    std::string_view text_;
    std::array<std::uint8_t, 256> in_set_{};
    std::size_t base_ = SIZE_MAX;  // where bits_ start; none yet
    std::uint64_t bits_ = 0;
};

// With a one-character separator the tokens can be read off the UTF-8 text
// as it is scanned and the windows scored as they complete, holding only the
// last `window` tokens. Yields the windows that TokenIterator yields, in the
// same order.
void scan_windows(std::string_view text, bool ascii, std::string_view separator,
                  std::uint64_t window, std::u32string_view key,
                  const comparator::fuzzy::PreparedSearch& compare,
                  conflict_solver::SolverStream& solver) {
    if (window > text.size()) return;  // more tokens than the text has characters
    TokenReader tokens(text, ascii, separator);
    WindowReader windows(tokens, window);
    std::u32string chars;  // the current window's text, decoded
    if (!ascii || window > most_bucketed_tokens || separator.size() != 1) {
        while (windows.next()) {
            score_window(text, ascii, windows.first(), windows.last(), compare, chars, solver);
        }
        return;
    }
    // An ASCII window's characters in buckets that the key leaves empty
    // (comparator::fuzzy::AsciiBuckets) are those of its tokens and of the
    // separators between them, so each token is counted once; an untrimmed
    // window with more of them than its length lets pass is not scored.
    const std::uint64_t lacking = ~compare.bucket_mask();
    const std::size_t between = (lacking >> (static_cast<unsigned char>(separator[0]) & 63)) & 1;
    OutsideLimits limits(compare);
    std::vector<std::size_t> token_outside(window);
    std::vector<std::size_t> token_bytes(window);
    // Each token's buckets (AsciiBuckets::seen), found only for the windows
    // that the count alone leaves: fewer than one in several.
    std::vector<std::size_t> token_start(window);
    std::vector<std::uint64_t> token_seen(window);
    std::vector<std::uint8_t> seen_known(window);
    const std::uint64_t separator_bucket = std::uint64_t{1}
                                           << (static_cast<unsigned char>(separator[0]) & 63);
    const auto white = [&](std::size_t at) { return white_at(text, at); };
    LackingBits outside_bits(text, lacking);
    const auto read = [&](std::size_t slot, const Token& token) {
        token_bytes[slot] = token.end_byte - token.start_byte;
        token_outside[slot] = outside_bits.count(token.start_byte, token.end_byte);
        token_start[slot] = token.start_byte;
        seen_known[slot] = 0;
    };
    // Per byte, its bucket's bit: a load instead of a shift by a variable count.
    std::array<std::uint64_t, 256> bucket_bit{};
    for (std::size_t c = 0; c < 256; ++c) bucket_bit[c] = std::uint64_t{1} << (c & 63);
    const auto seen_of = [&](std::size_t slot) {
        if (!seen_known[slot]) {
            const std::size_t from = token_start[slot];
            const std::size_t size = token_bytes[slot];
            std::uint64_t seen = 0;
            // Sixteen bytes, those past the token masked out, whatever its
            // length: no loop end mispredicted per token.
            if (size <= 16 && from + 16 <= text.size()) {
                for (std::size_t i = 0; i < 16; ++i) {
                    seen |= bucket_bit[static_cast<unsigned char>(text[from + i])] &
                            (std::uint64_t{0} - static_cast<std::uint64_t>(i < size));
                }
            } else {
                seen = comparator::fuzzy::ascii_buckets(text.substr(from, size), 0).seen;
            }
            token_seen[slot] = seen;
            seen_known[slot] = 1;
        }
        return token_seen[slot];
    };
    constexpr std::size_t poll_batch = 1 << 16;
    std::size_t unpolled = 0;  // work units of rejected windows not yet polled
    while (windows.next(read)) {
        const Token& first = windows.first();
        const Token& last = windows.last();
        // A window that trims is scored as it is.
        if (!white(first.start_byte) && !white(last.end_byte - 1)) {
            const std::size_t length = last.end_byte - first.start_byte;
            std::size_t outside = 0;
            std::size_t in_tokens = 0;
            for (std::size_t i = 0; i < window; ++i) {
                outside += token_outside[i];
                in_tokens += token_bytes[i];
            }
            outside += (length - in_tokens) * between;
            // The leading characters shared with the key, which Jaro-Winkler
            // rewards.
            const std::size_t most_shared = std::min<std::size_t>({length, key.size(), 4});
            std::size_t shared = 0;
            while (shared < most_shared &&
                   static_cast<unsigned char>(text[first.start_byte + shared]) == key[shared]) {
                ++shared;
            }
            // Then by the key's characters that the window's buckets leave
            // unmatched, as bounded_ascii() tests first.
            const auto may_pass = [&] {
                if (!limits.may_pass(length, shared, outside)) return false;
                std::uint64_t seen = length > in_tokens ? separator_bucket : 0;
                for (std::size_t i = 0; i < window; ++i) seen |= seen_of(i);
                return compare.may_accept_buckets(length, {seen, outside}, shared);
            };
            if (!may_pass()) {
                // Counted here and handed on in batches: the count lives in
                // thread-local storage, dear to reach for every window.
                unpolled += length + 1;
                if (unpolled >= poll_batch) {
                    interrupt::poll(unpolled);
                    unpolled = 0;
                }
                continue;
            }
        }
        score_window(text, ascii, first, last, compare, chars, solver);
    }
}

// The longest trimmed window that the comparator may accept, as far as the
// length tells, when that is at most a few times the key's length.
std::optional<std::uint64_t> longest_passing(const comparator::fuzzy::PreparedSearch& compare,
                                             std::size_t key_length) {
    const std::uint64_t most = 4 * static_cast<std::uint64_t>(key_length) + 64;
    std::uint64_t length = key_length;
    while (length <= most && compare.may_accept_length(length + 1)) ++length;
    if (length > most) return std::nullopt;
    return length;
}

// How the key is cut for a piece filter, where the comparator bounds how far
// a passing window of at most `longest` characters can be: "osa" and
// "damerau_levenshtein" by their own distance d, with d + 1 pieces set apart
// (a swap of neighbours changes one at most, and so does a Damerau swap
// across deleted characters, which costs one more for each of them), longer
// than the 2d + 1 pieces that d swaps need as Levenshtein edits; the other
// metrics with such a bound by the edits that change one piece at most
// (PreparedSearch::piece_edits: Levenshtein edits, or for "indel" and
// "lcs_seq" the deletions and insertions along a longest common
// subsequence); the cut points placed where the pieces are rare
// (piece_filter::cut_rare). Nothing where no cut leaves a piece (when 2d + 1
// exceeds the key's length, so do 2d edits).
std::optional<piece_filter::Pieces> filter_pieces(const comparator::fuzzy::PreparedSearch& compare,
                                                  std::string_view metric,
                                                  std::u32string_view key,
                                                  std::uint64_t longest) {
    if (metric == "osa" || metric == "damerau_levenshtein") {
        if (const auto distance = compare.max_distance(longest)) {
            if (2 * *distance + 1 > key.size()) return std::nullopt;
            return piece_filter::cut_rare(key, *distance, true);
        }
    }
    const auto edits = compare.piece_edits(longest);
    if (!edits || *edits >= key.size()) return std::nullopt;
    return piece_filter::cut_rare(key, *edits, false);
}

// scan_windows() scoring only the windows whose trimmed text can hold one of
// the `pieces` of the key (filter_pieces()), which every passing window holds
// unchanged. A window's trimmed text starts at its first character that is
// not white space; the piece filter gives the ranges of such starts, of texts
// up to `longest` characters, that can hold a piece, and the windows between
// the ranges are skipped unread where they are far apart.
void scan_filtered(std::string_view text, bool ascii, std::string_view separator,
                   std::uint64_t window, const piece_filter::Pieces& pieces,
                   std::uint64_t key_length, std::uint64_t longest,
                   const comparator::fuzzy::PreparedSearch& compare,
                   conflict_solver::SolverStream& solver) {
    if (window > text.size()) return;
    TokenReader tokens(text, ascii, separator);
    WindowReader windows(tokens, window);
    std::u32string chars;
    bool pending = false;            // the window read, not yet placed in a range
    std::uint64_t pending_start = 0;  // its trimmed text's start
    bool ended = false;
    // A skip restarts the walk, which reads a window's tokens again: it pays
    // past about one passing window's worth of text. Where the ranges are
    // dense (short pieces), the gaps between them are that short.
    const std::size_t worth_skipping = longest;
    // An untrimmed ASCII window with more bytes outside the key's buckets
    // than its length lets pass is not scored, as in scan_windows().
    LackingBits outside_bits(text, ~compare.bucket_mask());
    OutsideLimits limits(compare);
    const auto may_pass = [&](const Token& first, const Token& last) {
        if (!ascii || white_at(text, first.start_byte) || white_at(text, last.end_byte - 1)) {
            return true;
        }
        return limits.may_pass(last.end_byte - first.start_byte, 4,
                               outside_bits.count(first.start_byte, last.end_byte));
    };
    piece_filter::window_starts(
        text, ascii, pieces, key_length, longest, piece_filter::WalkCost::per_start,
        [&](const piece_filter::StartRange& range) {
            while (!ended) {
                if (!pending) {
                    if (range.first_byte > tokens.at() + worth_skipping) {
                        // A window whose trimmed text starts in the range
                        // starts after the last character before the range
                        // that is neither white space nor the separator.
                        std::size_t from = range.first_byte;
                        while (from > tokens.at()) {
                            const std::size_t before = preprocessor::char_before(text, from);
                            const char32_t c = preprocessor::decode_at(text, before);
                            if (!preprocessor::is_white_space(c) &&
                                !text.substr(before).starts_with(separator)) {
                                break;
                            }
                            from = before;
                        }
                        if (from > tokens.at()) {
                            tokens.skip_to(from);
                            windows.restart();
                        }
                    }
                    pending = windows.next();
                    if (!pending) {
                        ended = true;
                        return;
                    }
                    // The window's first character that is not white space;
                    // for a window of white space only (which no piece is
                    // in), its end, which no later window's start precedes.
                    const Token& first = windows.first();
                    const Token& last = windows.last();
                    std::size_t byte = first.start_byte;
                    pending_start = first.start;
                    while (byte < last.end_byte &&
                           preprocessor::is_white_space(preprocessor::decode_at(text, byte))) {
                        byte = preprocessor::next_char(text, byte);
                        ++pending_start;
                    }
                }
                if (pending_start > range.last) return;
                if (pending_start >= range.first && may_pass(windows.first(), windows.last())) {
                    score_window(text, ascii, windows.first(), windows.last(), compare, chars,
                                 solver);
                }
                pending = false;
            }
        });
}

}  // namespace

TokenList tokens(std::string_view text, bool ascii, std::string_view separator) {
    // Counted first, so that the records are allocated once, at their size:
    // growing them would hold up to three times as many at the peak.
    TokenList list;
    TokenReader counter(text, ascii, separator);
    for (Token token; counter.next(token);) ++list.size_;
    TokenReader reader(text, ascii, separator);
    list.wide_ = text.size() > UINT32_MAX;
    if (list.wide_) {
        list.all_.reserve(list.size_);
        for (Token token; reader.next(token);) list.all_.push_back(token);
        return list;
    }
    list.stride_ = ascii ? 2 : 4;
    list.narrow_.resize(list.size_ * list.stride_);
    std::uint32_t* at = list.narrow_.data();
    for (Token token; reader.next(token); at += list.stride_) {
        at[0] = static_cast<std::uint32_t>(token.start_byte);
        at[1] = static_cast<std::uint32_t>(token.end_byte);
        if (!ascii) {
            at[2] = static_cast<std::uint32_t>(token.start);
            at[3] = static_cast<std::uint32_t>(token.end);
        }
    }
    return list;
}

namespace {

// The longest trimmed window that its length lets pass, below twice the
// key's length. Past the key's length the difference outgrows its
// denominator, so the first length rejected ends the search; a window twice
// the key's length is as many edits away as the key has characters, where
// no cut serves.
std::optional<std::size_t> longest_cut_window(const comparator::fuzzy::PreparedSearch& compare,
                                              std::size_t m) {
    std::size_t longest = m;
    while (longest < 2 * m && compare.may_accept_length(longest + 1)) ++longest;
    if (longest == 2 * m) return std::nullopt;
    return longest;
}

// extract_candidates() with the key's comparator already built.
void score_candidates(std::string_view text, bool ascii, const TokenList& tokens,
                      const Vocabulary& vocabulary,
                      const comparator::fuzzy::PreparedSearch& compare,
                      const std::vector<std::string>& strategies,
                      const std::vector<Vocabulary::Distinct>& candidates,
                      const CandidateSink& out) {
    // Every occurrence of a distinct token that passes, with its distance.
    std::vector<std::pair<std::size_t, double>> passing;
    std::u32string chars;
    for (const auto& [first, token] : candidates) {
        const auto distance = window_score(text, ascii, token, token, compare, chars);
        if (!distance) continue;
        for (std::size_t i = first; i != SIZE_MAX; i = vocabulary.next[i]) {
            passing.emplace_back(i, *distance);
        }
    }
    std::sort(passing.begin(), passing.end());
    conflict_solver::SolverStream solver(text, strategies, out);
    for (const auto& [i, distance] : passing) {
        solver.add({tokens[i].start, tokens[i].end, distance});
    }
    solver.finish();
}

}  // namespace

std::optional<piece_filter::Pieces> pieces_for(std::u32string_view key, std::string_view metric,
                                               double threshold, std::uint8_t threshold_kind) {
    const std::size_t m = key.size();
    if (m == 0) return std::nullopt;
    const comparator::fuzzy::PreparedSearch compare(key, metric, threshold_kind, threshold);
    const auto longest_window = longest_cut_window(compare, m);
    if (!longest_window) return std::nullopt;
    const std::size_t longest = *longest_window;
    const auto distance = compare.max_distance(longest);
    // A window within d of the key by "prefix" ("postfix") starts (ends)
    // with all of the key but its last (first) d characters.
    if (distance && (metric == "prefix" || metric == "postfix")) {
        if (*distance >= m) return std::nullopt;
        const std::size_t kept = m - *distance;
        if (metric == "prefix") return piece_filter::cut(key.substr(0, kept), 0);
        // The tail's place in the key.
        piece_filter::Pieces tail = piece_filter::cut(key.substr(m - kept), 0);
        for (std::uint64_t& offset : tail.offsets) offset += m - kept;
        return tail;
    }
    return filter_pieces(compare, metric, key, longest);
}

std::optional<std::uint64_t> piece_shift(std::u32string_view key, std::string_view metric,
                                         double threshold, std::uint8_t threshold_kind) {
    if (key.empty()) return std::nullopt;
    const comparator::fuzzy::PreparedSearch compare(key, metric, threshold_kind, threshold);
    const auto longest = longest_cut_window(compare, key.size());
    if (!longest) return std::nullopt;
    // The alignment that leaves a piece unchanged inserts and deletes no more
    // characters than it makes edits: for pieces set apart, the metric's own
    // edits; for the others, the edits that filter_pieces() counts.
    const auto distance = compare.max_distance(*longest);
    if (distance && metric != "prefix" && metric != "postfix") return distance;
    // A passing "hamming" window has the key's length (pieces_for() cuts
    // only below it) and only substitutions: a piece in place places it.
    if (metric == "hamming") return 0;
    return compare.piece_edits(*longest);
}

std::optional<std::uint64_t> common_needed(std::u32string_view key, std::string_view metric,
                                           double threshold, std::uint8_t threshold_kind) {
    if (key.empty() || (metric != "lcs_seq" && metric != "indel" && metric != "hamming")) {
        return std::nullopt;
    }
    const comparator::fuzzy::PreparedSearch compare(key, metric, threshold_kind, threshold);
    const auto longest = longest_cut_window(compare, key.size());
    if (!longest) return std::nullopt;
    if (metric == "hamming") {
        // Below the key's length in edits, only windows of its length pass,
        // each matching all but its substituted characters in place.
        const auto edits = compare.max_edits(*longest);
        if (!edits || *edits >= key.size()) return std::nullopt;
        return key.size() - *edits;
    }
    std::optional<std::uint64_t> fewest;
    for (std::uint64_t length = 1; length <= *longest; ++length) {
        if (const auto common = compare.fewest_common(length)) {
            fewest = std::min(fewest.value_or(*common), *common);
        }
    }
    return fewest;
}

bool untrimmed(std::string_view text, const Token& first, const Token& last) {
    return !preprocessor::is_white_space(preprocessor::decode_at(text, first.start_byte)) &&
           !preprocessor::is_white_space(
               preprocessor::decode_at(text, preprocessor::char_before(text, last.end_byte)));
}

void extract_windows(std::string_view text, bool ascii, std::u32string_view key,
                     std::string_view metric, double threshold, std::uint8_t threshold_kind,
                     const std::vector<std::string>& strategies,
                     const std::vector<Token>& windows, const CandidateSink& out) {
    const comparator::fuzzy::PreparedSearch compare(key, metric, threshold_kind, threshold);
    conflict_solver::SolverStream solver(text, strategies, out);
    std::u32string chars;
    for (const Token& window : windows) {
        score_window(text, ascii, window, window, compare, chars, solver);
    }
    solver.finish();
}

Vocabulary vocabulary(std::string_view text, const TokenList& tokens) {
    Vocabulary v;
    v.next = NextEqual(tokens.size());
    const auto bytes_of = [&](std::size_t i) {
        return text.substr(tokens[i].start_byte, tokens[i].end_byte - tokens[i].start_byte);
    };
    // Open addressing, at most half full: per slot, a distinct token's hash
    // and its latest occurrence plus one (0 for an empty slot). The hash
    // spares most comparisons of bytes, which read the text far away.
    struct Slot {
        std::size_t hash;
        std::size_t latest;
    };
    std::vector<Slot> slots(1024, Slot{0, 0});
    std::size_t used = 0;
    const auto slot_of = [&](std::size_t hash, std::string_view bytes) {
        const std::size_t mask = slots.size() - 1;
        std::size_t at = hash & mask;
        while (slots[at].latest != 0 &&
               (slots[at].hash != hash || bytes_of(slots[at].latest - 1) != bytes)) {
            at = (at + 1) & mask;
        }
        return at;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view bytes = bytes_of(i);
        const std::size_t hash = std::hash<std::string_view>{}(bytes);
        Slot& slot = slots[slot_of(hash, bytes)];
        if (slot.latest != 0) {
            v.next.set(slot.latest - 1, i);
            slot.latest = i + 1;
            continue;
        }
        slot = Slot{hash, i + 1};
        if (2 * ++used > slots.size()) {
            std::vector<Slot> old(slots.size() * 2, Slot{0, 0});
            old.swap(slots);
            const std::size_t mask = slots.size() - 1;
            for (const Slot& kept : old) {
                if (kept.latest == 0) continue;
                std::size_t at = kept.hash & mask;
                while (slots[at].latest != 0) at = (at + 1) & mask;
                slots[at] = kept;
            }
        }
        const Token& t = tokens[i];
        if (!untrimmed(text, t, t)) {
            v.white_edged.push_back({i, t});
            continue;
        }
        const auto length = static_cast<std::size_t>(t.end - t.start);
        if (length >= v.by_length.size()) v.by_length.resize(length + 1);
        v.by_length[length].push_back({i, t});
    }
    return v;
}

void extract_candidates(std::string_view text, bool ascii, const TokenList& tokens,
                        const Vocabulary& vocabulary, std::u32string_view key,
                        std::string_view metric, double threshold, std::uint8_t threshold_kind,
                        const std::vector<std::string>& strategies,
                        const std::vector<Vocabulary::Distinct>& candidates,
                        const CandidateSink& out) {
    const comparator::fuzzy::PreparedSearch compare(key, metric, threshold_kind, threshold);
    score_candidates(text, ascii, tokens, vocabulary, compare, strategies, candidates, out);
}

void extract_distinct(std::string_view text, bool ascii, const TokenList& tokens,
                      const Vocabulary& vocabulary, std::u32string_view key,
                      std::string_view metric, double threshold, std::uint8_t threshold_kind,
                      const std::vector<std::string>& strategies,
                      const piece_filter::CommonBound* common, const CandidateSink& out) {
    const comparator::fuzzy::PreparedSearch compare(key, metric, threshold_kind, threshold);
    // A token's trimmed text shares no more with the key than the token.
    if (!ascii) common = nullptr;
    // The distinct tokens to score: those whose length may pass, and every
    // one that trims.
    std::vector<Vocabulary::Distinct> candidates;
    const auto add = [&](const std::vector<Vocabulary::Distinct>& distinct) {
        for (const auto& d : distinct) {
            const Token& t = d.token;
            if (common && !common->may_hold(text.substr(t.start_byte, t.end_byte - t.start_byte))) {
                continue;
            }
            candidates.push_back(d);
        }
    };
    add(vocabulary.white_edged);
    for (std::size_t length = 0; length < vocabulary.by_length.size(); ++length) {
        if (vocabulary.by_length[length].empty() || !compare.may_accept_length(length)) continue;
        add(vocabulary.by_length[length]);
    }
    score_candidates(text, ascii, tokens, vocabulary, compare, strategies, candidates, out);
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
        const auto longest = longest_passing(compare, prepared.key.size());
        const auto pieces =
            longest ? filter_pieces(compare, metric, prepared.key, *longest) : std::nullopt;
        if (pieces) {
            scan_filtered(text, prepared.text.ascii, prepared.separator_utf8, prepared.window,
                          *pieces, prepared.key.size(), *longest, compare, solver);
        } else {
            scan_windows(text, prepared.text.ascii, prepared.separator_utf8, prepared.window,
                         prepared.key, compare, solver);
        }
        solver.finish();
        return;
    }

    // Any other separator: windows from the token iterator over the decoded
    // text, handed to the comparator as ranges of code points. Such
    // separators can give reversed spans; the windows' starts and ends both
    // strictly increase (each token starts after the last separator before
    // it and ends at the next), which the stream takes as they come.
    // Not const: SuffixScores reverses it for a moment.
    std::u32string text = preprocessor::decode(prepared.text.text);
    conflict_solver::SolverStream solver(text, strategies, out,
                                         conflict_solver::SolverStream::Order::token_windows);
    iterator::tokens::TokenIterator windows(text, prepared.separator, prepared.window);
    std::optional<SuffixScores> suffixes;  // made at the first reversed span
    std::size_t suffix_start = 0;          // the last reversed window's trimmed start
    // Where the trimmed suffixes start and end in the UTF-8 text, for the
    // scores that lengths alone decide.
    preprocessor::Utf8Cursor suffix_bytes(prepared.text.text, prepared.text.ascii);
    std::size_t end_byte = 0;
    while (const auto next = windows.next()) {
        comparator::fuzzy::Score score;
        if (next->start > next->end) {
            // The rest of the text: its trimmed form is a suffix of the text
            // without its trailing white space. Starts ascend, so one forward
            // scan finds each first non-white character.
            if (!suffixes) {
                suffixes.emplace(text, prepared.key, metric, threshold_kind, threshold);
                end_byte = preprocessor::Utf8Cursor(prepared.text.text, prepared.text.ascii)
                               .byte_of(suffixes->end);
            }
            suffix_start = std::max<std::size_t>(suffix_start, next->start);
            while (suffix_start < suffixes->end &&
                   preprocessor::is_white_space(text[suffix_start])) {
                ++suffix_start;
            }
            const std::size_t length =
                suffix_start < suffixes->end ? suffixes->end - suffix_start : 0;
            const std::size_t bytes = end_byte - suffix_bytes.byte_of(suffixes->end - length);
            if (suffixes->known()) {
                interrupt::poll(1);
                score = suffixes->at(length);
            } else if (const auto decided = compare.by_length(length, bytes)) {
                interrupt::poll(1);
                score = *decided;
            } else {
                interrupt::poll(length + 1);
                const std::u32string_view rest(text.data() + suffixes->end - length, length);
                score = compare.bounded(rest);
            }
        } else {
            interrupt::poll(next->text.size() + 1);
            score = compare.bounded(preprocessor::trim_whitespace(next->text));
        }
        if (score.accepted) solver.add({next->start, next->end, score.score});
    }
    solver.finish();
}

}  // namespace spotter::fuzzy_token_extract
