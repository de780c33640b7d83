// Table tests of the conflict solver, which Python reaches only through the
// drivers: arbitrary scores, spans and the out-of-range failure are set up here.

#include <cstdio>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "conflict_solver/solver.hpp"
#include "failure/failure.hpp"

using spotter::Candidate;
using spotter::Candidates;
using spotter::conflict_solver::solver;

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const char* name) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", name);
    }
}

struct Case {
    const char* name;
    std::u32string text;
    Candidates candidates;
    std::vector<std::string> strategies;
    Candidates expected;
};

const std::u32string plain(20, U'x');

const Candidates group_of_three{{0, 3, 0.2}, {1, 5, 0.1}, {2, 6, 0.1}};
const Candidates order_matters{{0, 4, 0.1}, {1, 4, 0.05}, {2, 6, 0.2}};

const std::vector<Case> cases = {
    {"empty input", plain, {}, {"best_match"}, {}},
    {"single candidate, unknown name", plain, {{3, 5, 0.5}}, {"foo"}, {{3, 5, 0.5}}},
    {"apart", plain, {{0, 2, 0.3}, {3, 5, 0.1}, {9, 9, 0.0}}, {}, {{0, 2, 0.3}, {3, 5, 0.1}, {9, 9, 0.0}}},
    {"touching", plain, {{0, 2, 0.0}, {2, 4, 0.0}}, {}, {{0, 2, 0.0}}},
    {"chain", plain, {{0, 3, 0.0}, {2, 5, 0.0}, {4, 7, 0.0}}, {}, {{0, 3, 0.0}}},
    {"no strategies", plain, group_of_three, {}, {{0, 3, 0.2}}},
    {"longest", plain, group_of_three, {"longest"}, {{1, 5, 0.1}}},
    {"shortest", plain, group_of_three, {"shortest"}, {{0, 3, 0.2}}},
    {"best_match", plain, group_of_three, {"best_match"}, {{1, 5, 0.1}}},
    {"longest then best", plain, order_matters, {"longest", "best_match"}, {{0, 4, 0.1}}},
    {"best then longest", plain, order_matters, {"best_match", "longest"}, {{1, 4, 0.05}}},
    {"unknown name ends the list", plain, order_matters, {"Longest", "longest"}, {{0, 4, 0.1}}},
    {"empty name ends the list", plain, order_matters, {"", "best_match"}, {{0, 4, 0.1}}},
    {"repeated names", plain, order_matters, {"longest", "longest", "best_match", "longest"}, {{0, 4, 0.1}}},
    {"negative zero ties", plain, {{0, 2, 0.0}, {1, 3, -0.0}}, {"best_match"}, {{0, 2, 0.0}}},
    {"isolated characters", U"x ab cd", {{0, 4, 0.0}, {2, 7, 0.0}}, {"minimum_isolated_character"}, {{2, 7, 0.0}}},
    // Survivors are written back over the input while later groups are read.
    {"isolated characters, two groups", U"x ab cd  x ab cd", {{0, 4, 0.0}, {2, 7, 0.0}, {9, 13, 0.0}, {11, 16, 0.0}}, {"minimum_isolated_character"}, {{2, 7, 0.0}, {11, 16, 0.0}}},
    {"groups keep order", plain, {{0, 2, 0.5}, {1, 3, 0.1}, {5, 6, 0.2}, {6, 8, 0.1}}, {"best_match"}, {{1, 3, 0.1}, {6, 8, 0.1}}},
    // A reversed span (start > end) only conflicts by the three-clause test,
    // and its length wraps around.
    {"reversed span", plain, {{4, 2, 0.0}, {4, 6, 0.0}}, {"shortest"}, {{4, 6, 0.0}}},
};

// Isolated-character counts, observed through a group whose second member,
// "ab c", has a count of 1: the first member wins when its count is at most 1.
void isolated_counts() {
    const struct {
        std::u32string text;
        int count;
    } table[] = {
        {U"a b c", 3}, {U"abc", 0}, {U"a  b", 2}, {U"   ", 3}, {U" ", 1}, {U"x", 0},
    };
    for (const auto& row : table) {
        const std::u32string text = row.text + U"ab c";
        const auto n = row.text.size();
        const Candidates input{{0, n, 0.0}, {n, n + 4, 0.0}};
        const Candidates result = solver(text, input, {"minimum_isolated_character"});
        const Candidate expected = row.count <= 1 ? input[0] : input[1];
        check(result.size() == 1 && result[0] == expected, "isolated count");
    }
}

void out_of_range_is_an_internal_failure() {
    bool thrown = false;
    try {
        solver(U"abc", {{0, 2, 0.0}, {1, 4, 0.0}}, {"minimum_isolated_character"});
    } catch (const spotter::failure::InternalFailure&) {
        thrown = true;
    }
    check(thrown, "index beyond the text fails");
    // Other strategies never read the text.
    check(solver(U"abc", {{0, 2, 0.0}, {1, 4, 0.0}}, {"longest"}) == Candidates{{1, 4, 0.0}},
          "index beyond the text unread");
}

}  // namespace

// The stream gives what solver() gives, on every case whose candidates it
// takes (start <= end, ascending starts), decoded or as UTF-8.
void stream_matches_solver() {
    for (const Case& c : cases) {
        bool takes = true;
        for (std::size_t i = 0; i < c.candidates.size(); ++i) {
            const auto& k = c.candidates[i];
            if (k.start > k.end || (i > 0 && k.start < c.candidates[i - 1].start)) takes = false;
        }
        if (!takes) continue;
        std::string utf8;
        for (const char32_t ch : c.text) utf8 += static_cast<char>(ch);  // the texts are ASCII
        Candidates from_decoded;
        Candidates from_bytes;
        spotter::conflict_solver::SolverStream decoded(
            std::u32string_view(c.text), c.strategies,
            [&](const Candidate& k) { from_decoded.push_back(k); });
        spotter::conflict_solver::SolverStream bytes(
            std::string_view(utf8), c.strategies,
            [&](const Candidate& k) { from_bytes.push_back(k); });
        for (const Candidate& k : c.candidates) {
            decoded.add(k);
            bytes.add(k);
        }
        decoded.finish();
        bytes.finish();
        check(from_decoded == c.expected, c.name);
        check(from_bytes == c.expected, c.name);
    }
}

// keeps_first() holds exactly for the lists that reduce to keeping each
// group's first candidate: on every case they give what no strategy gives.
void keeps_first_lists() {
    using spotter::conflict_solver::keeps_first;
    const std::vector<std::pair<std::vector<std::string>, bool>> lists = {
        {{}, true},
        {{"Longest"}, true},
        {{"", "best_match"}, true},
        {{"best_match"}, false},
        {{"shortest", "other"}, false},
        {{"minimum_isolated_character"}, false},
    };
    for (const auto& [strategies, expected] : lists) {
        check(keeps_first(strategies) == expected, "keeps_first of a list");
        if (!expected) continue;
        for (const Case& c : cases) {
            check(solver(c.text, c.candidates, strategies) == solver(c.text, c.candidates, {}),
                  "a list that keeps the first candidate");
        }
    }
}

// keeps_first_best() holds exactly for the lists that reduce to keeping each
// group's first candidate of least score: on every case they give what
// "best_match" alone gives.
void keeps_first_best_lists() {
    using spotter::conflict_solver::keeps_first_best;
    const std::vector<std::pair<std::vector<std::string>, bool>> lists = {
        {{"best_match"}, true},
        {{"best_match", "best_match", "other", "shortest"}, true},
        {{}, false},
        {{"other", "best_match"}, false},
        {{"best_match", "shortest"}, false},
        {{"best_match", "minimum_isolated_character"}, false},
        {{"longest", "best_match"}, false},
    };
    for (const auto& [strategies, expected] : lists) {
        check(keeps_first_best(strategies) == expected, "keeps_first_best of a list");
        if (!expected) continue;
        for (const Case& c : cases) {
            check(solver(c.text, c.candidates, strategies) ==
                      solver(c.text, c.candidates, {"best_match"}),
                  "a list that keeps the first candidate of least score");
        }
    }
}

// Candidates whose starts and ends both strictly increase, reversed spans
// among them (as token windows give them): the stream in token-window order
// gives what solver() gives, for every strategy list, on texts with spaces.
void token_window_stream_matches_solver() {
    std::mt19937 random(13122026);
    const std::vector<std::vector<std::string>> plans = {
        {}, {"best_match"}, {"shortest"}, {"longest"}, {"minimum_isolated_character"},
        {"longest", "best_match"}, {"minimum_isolated_character", "shortest"}};
    for (int round = 0; round < 3000; ++round) {
        std::u32string text;
        const std::size_t size = 1 + random() % 40;
        for (std::size_t i = 0; i < size; ++i) text += random() % 3 == 0 ? U' ' : U'a';
        Candidates candidates;
        std::uint64_t start = random() % 3;
        std::uint64_t end = random() % 3;
        while (start < size && end <= size) {
            candidates.push_back({start, end, static_cast<double>(random() % 3)});
            start += 1 + random() % 4;
            end += 1 + random() % 4;
        }
        const auto& plan = plans[random() % plans.size()];
        Candidates streamed;
        spotter::conflict_solver::SolverStream stream(
            std::u32string_view(text), plan, [&](const Candidate& k) { streamed.push_back(k); },
            spotter::conflict_solver::SolverStream::Order::token_windows);
        for (const Candidate& k : candidates) stream.add(k);
        stream.finish();
        check(streamed == solver(text, candidates, plan), "token-window stream");
    }
}

int main() {
    for (const Case& c : cases) check(solver(c.text, c.candidates, c.strategies) == c.expected, c.name);
    stream_matches_solver();
    token_window_stream_matches_solver();
    isolated_counts();
    out_of_range_is_an_internal_failure();
    keeps_first_lists();
    keeps_first_best_lists();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
