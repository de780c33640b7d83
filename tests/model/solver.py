"""The conflict solver, with the rescanning merge and per-lookup text walks."""


class OutOfRange(Exception):
    """A candidate reaches beyond the text (an internal failure natively)."""


def _conflict(g, h):
    gs, ge = g[0], g[1]
    hs, he = h[0], h[1]
    return hs <= gs <= he or hs <= ge <= he or (gs <= hs and he <= ge)


def _char_at(text, index):
    for position, char in enumerate(text):
        if position == index:
            return char
    raise OutOfRange(index)


def isolated_count(text, start, end):
    if start >= end:
        return 0
    count = 0
    for p in range(start, end):
        prev = p - 1 if p > start else start
        nxt = p + 1 if p < end - 1 else end - 1
        if (p == start and _char_at(text, nxt) == " ") or \
           (p == end - 1 and _char_at(text, prev) == " ") or \
           (_char_at(text, prev) == " " and _char_at(text, nxt) == " "):
            count += 1
    return count


def _length(c):
    return (c[1] - c[0]) % 2**64


def solver(text, candidates, strategies):
    groups = [[c[0], c[1], [c]] for c in candidates]
    while len(groups) >= 2:
        for i in range(len(groups) - 1):
            g, h = groups[i], groups[i + 1]
            if _conflict(g, h):
                g[0] = min(g[0], h[0])
                g[1] = max(g[1], h[1])
                g[2] = g[2] + h[2]
                del groups[i + 1]
                break
        else:
            break
    result = []
    for _, _, members in groups:
        work = list(members)
        for name in strategies:
            if len(work) < 2:
                break
            if name == "best_match":
                best = min(c[2] for c in work)
                work = [c for c in work if c[2] == best]
            elif name in ("shortest", "longest"):
                lengths = [_length(c) for c in work]
                target = min(lengths) if name == "shortest" else max(lengths)
                work = [c for c, n in zip(work, lengths) if n == target]
            elif name == "minimum_isolated_character":
                counts = [isolated_count(text, c[0], c[1]) for c in work]
                target = min(counts)
                work = [c for c, n in zip(work, counts) if n == target]
            else:
                work = work[:1]
        result.append(work[0])
    return result
