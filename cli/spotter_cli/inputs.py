"""Which files to search: the operands, directories walked with -r, and how
files are grouped into tasks for worker processes."""

from __future__ import annotations

import fnmatch
import os
from collections.abc import Iterator, Sequence

from spotter_cli.search import STDIN


def expand(operands: Sequence[str], recursive: bool, globs: Sequence[str],
           excludes: Sequence[str], problems: list[OSError]) -> Iterator[str]:
    """The inputs in order: each operand, and with `recursive` the files under a directory.

    Within a directory, names are taken in sorted order; symbolic links met
    there are not followed. `globs` (any must match) and `excludes` (none may)
    apply to the names of files found in directories, and `excludes` to the
    directories too. Directories that cannot be listed go to `problems`.
    """
    for operand in operands:
        if not recursive or operand == STDIN or not os.path.isdir(operand):
            yield operand
            continue
        for top, dirs, files in os.walk(operand, onerror=problems.append):
            dirs[:] = sorted(d for d in dirs if not _excluded(d, excludes)
                             and not os.path.islink(os.path.join(top, d)))
            for name in sorted(files):
                path = os.path.join(top, name)
                if (os.path.islink(path) or _excluded(name, excludes)
                        or (globs and not any(fnmatch.fnmatch(name, g) for g in globs))):
                    continue
                yield path


def _excluded(name: str, excludes: Sequence[str]) -> bool:
    return any(fnmatch.fnmatch(name, pattern) for pattern in excludes)


def size_of(path: str) -> int:
    try:
        return os.stat(path).st_size
    except OSError:
        return 0


def batches(paths: Sequence[str], sizes: Sequence[int], workers: int) -> list[list[int]]:
    """Consecutive indices of `paths` grouped into tasks of similar size.

    One task per file costs more in messages than small files take to search;
    about eight tasks per worker still spread the work evenly. Standard input
    always stands alone (it is searched by the main process).
    """
    target = min(max(sum(sizes) // (workers * 8), 256 << 10), 32 << 20)
    groups: list[list[int]] = []
    total = target
    for index, (path, size) in enumerate(zip(paths, sizes)):
        if path == STDIN or total >= target:
            groups.append([])
            total = 0
        groups[-1].append(index)
        total += size
        if path == STDIN:
            total = target
    return groups
