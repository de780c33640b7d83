"""Search a directory of documents with spotter on a Dask cluster.

Each document is read and searched whole, on whichever worker Dask gives it to,
with `dask.bag`; the matches come back as JSON lines on standard output:

    {"path": "letters/0007.txt", "start": 120, "end": 131, "score": 0.0909}

By default a LocalCluster of worker processes runs on this machine; give
--scheduler tcp://host:8786 to use a running cluster instead. The workers then
need spotter installed and the documents at the same path (a shared file
system), since each worker opens the files it searches.

    python examples/dask_corpus.py CORPUS "new york" --mode fuzzy_token --threshold 0.2

For a list of patterns, give them with -e (repeatable) or -f FILE (one per
line) instead of PATTERN: they are searched in one pass per document by a
`spotter_many.PatternSet`, built once, pickled once into the task graph and
rebuilt once on each worker; each match then names its "pattern" too.

    python examples/dask_corpus.py CORPUS -f streets.txt --mode fuzzy_token -i
"""

from __future__ import annotations

import argparse
import contextlib
import json
import sys
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING

import spotter
from spotter_cli.names import METRICS
from spotter_cli.search import Query, build_pattern_set

if TYPE_CHECKING:
    # The ten metric names, as a Literal type of the package's stubs.
    from spotter import MetricName
    from spotter_many import PatternSet

MODES = ("exact_raw", "exact_token", "fuzzy_raw", "fuzzy_token")


@dataclass(frozen=True)
class Search:
    """Which function to call, with every argument except the text."""

    mode: str
    pattern: str
    case_insensitive: bool = False
    special_char_insensitive: bool = False
    tokenizer_pattern: str = " "
    metric: MetricName = "levenshtein"
    threshold: float = 0.2
    threshold_kind: int = 1
    strategies: tuple[str, ...] = field(default=("best_match",))

    def __call__(self, text: str) -> list[tuple[int, int, float]]:
        try:
            return self._call(text)
        except BaseException as error:
            # The module's internal failures derive from BaseException, which a
            # worker should not see: hand them back as an ordinary task error.
            if type(error).__name__ == "PanicException":
                raise RuntimeError(f"spotter failed: {error}") from None
            raise

    def _call(self, text: str) -> list[tuple[int, int, float]]:
        if self.mode == "exact_raw":
            return spotter.exact_raw_extract(text, self.pattern, self.case_insensitive,
                                             self.special_char_insensitive, self.strategies)
        if self.mode == "exact_token":
            return spotter.exact_token_extract(text, self.pattern, self.tokenizer_pattern,
                                               self.case_insensitive,
                                               self.special_char_insensitive)
        if self.mode == "fuzzy_raw":
            return spotter.fuzzy_raw_extract(text, self.pattern, self.case_insensitive,
                                             self.special_char_insensitive, self.metric,
                                             self.threshold, self.threshold_kind,
                                             self.strategies)
        if self.mode == "fuzzy_token":
            return spotter.fuzzy_token_extract(text, self.pattern, self.tokenizer_pattern,
                                               self.case_insensitive,
                                               self.special_char_insensitive, self.metric,
                                               self.threshold, self.threshold_kind,
                                               self.strategies)
        raise ValueError(f"unknown mode {self.mode!r}")

    def pattern_set(self, patterns: list[str]) -> PatternSet:
        """A set searching `patterns` with these options (`pattern` is not used)."""
        return build_pattern_set(patterns, Query(**asdict(self)))


def search_document(path: str, search: Search, encoding: str = "utf-8") -> list[dict]:
    """The matches of one document, one dict per match. Runs on a worker."""
    text = Path(path).read_text(encoding=encoding)
    return [{"path": path, "start": start, "end": end, "score": score}
            for start, end, score in search(text)]


def search_documents(paths: list[str], pattern_set: PatternSet,
                     encoding: str = "utf-8") -> list[dict]:
    """The matches of every pattern in some documents, one dict per match. Runs on a worker."""
    names = pattern_set.patterns
    matches = []
    for path in paths:
        text = Path(path).read_text(encoding=encoding)
        matches.extend({"path": path, "pattern": names[index], "start": start, "end": end,
                        "score": score} for index, start, end, score in pattern_set.search(text))
    return matches


def path_bag(paths: list[str], client, partitions: int | None):
    """A bag of the file names `paths`, in that order."""
    import dask.bag as db

    workers = max(len(client.scheduler_info().get("workers", {})), 1)
    # A few partitions per worker keep them all busy when documents differ in size.
    partitions = partitions or min(len(paths), workers * 4)
    return db.from_sequence(paths, npartitions=partitions)


def search_corpus(paths: list[str], search: Search, client, encoding: str = "utf-8",
                  partitions: int | None = None) -> list[dict]:
    """Every match in `paths`, in the order of `paths`, computed on `client`'s cluster.

    The bag holds file names, not texts: each worker reads its own documents, so
    only names and results cross the network.
    """
    if not paths:
        return []
    bag = path_bag(paths, client, partitions)
    matches = bag.map(search_document, search=search, encoding=encoding).flatten()
    return matches.compute()


def search_corpus_for_set(paths: list[str], pattern_set: PatternSet, client,
                          encoding: str = "utf-8", partitions: int | None = None) -> list[dict]:
    """Every match of every pattern in `paths`, in the order of `paths`, on `client`'s cluster.

    The set enters the task graph once, as one delayed value that every
    partition depends on: it is pickled once (as its patterns and options),
    sent to each worker that needs it and rebuilt there once, not per document.
    """
    import dask

    if not paths:
        return []
    bag = path_bag(paths, client, partitions)
    shared = dask.delayed(pattern_set, pure=True)
    return bag.map_partitions(search_documents, pattern_set=shared, encoding=encoding).compute()


@contextlib.contextmanager
def connect(scheduler: str | None, workers: int):
    """A client of the cluster at `scheduler`, or of a new local cluster of processes."""
    from dask.distributed import Client, LocalCluster

    if scheduler:
        with Client(scheduler) as client:
            yield client
        return
    # One thread per worker: a spotter call holds the interpreter lock until it returns.
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        yield client


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("corpus", type=Path, help="directory of documents (searched recursively)")
    parser.add_argument("pattern", nargs="?", help="what to look for (not with -e or -f)")
    parser.add_argument("-e", "--pattern", dest="patterns", action="append", default=[],
                        help="one of several patterns, searched as one set (repeatable)")
    parser.add_argument("-f", "--patterns-file", type=Path,
                        help="a file of patterns, one per line (blank lines skipped)")
    parser.add_argument("--glob", default="*.txt", help="which files to search (default: *.txt)")
    parser.add_argument("--mode", choices=MODES, default="exact_raw")
    parser.add_argument("-i", "--case-insensitive", action="store_true")
    parser.add_argument("-a", "--special-char-insensitive", action="store_true")
    parser.add_argument("--separator", default=" ", help="tokenizer_pattern of the token modes")
    parser.add_argument("--metric", choices=METRICS, default="levenshtein")
    parser.add_argument("--threshold", type=float, default=0.2)
    parser.add_argument("--threshold-kind", type=int, default=1)
    parser.add_argument("--strategies", default="best_match",
                        help="comma-separated strategy names (default: best_match)")
    parser.add_argument("--encoding", default="utf-8")
    parser.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://host:8786")
    parser.add_argument("--workers", type=int, default=2,
                        help="worker processes of the local cluster (default: 2)")
    parser.add_argument("--partitions", type=int, help="bag partitions (default: 4 per worker)")
    args = parser.parse_args(argv)
    if not args.corpus.is_dir():
        parser.error(f"not a directory: {args.corpus}")
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    several = bool(args.patterns or args.patterns_file)
    if several == (args.pattern is not None):
        parser.error("give either PATTERN or -e/-f")
    if args.patterns_file:
        try:
            lines = args.patterns_file.read_text(encoding=args.encoding).splitlines()
        except (OSError, UnicodeError) as error:
            parser.error(f"cannot read {args.patterns_file}: {error}")
        args.patterns += [line for line in lines if line]
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_arguments(argv)
    search = Search(
        mode=args.mode, pattern=args.pattern or "", case_insensitive=args.case_insensitive,
        special_char_insensitive=args.special_char_insensitive,
        tokenizer_pattern=args.separator, metric=args.metric, threshold=args.threshold,
        threshold_kind=args.threshold_kind,
        strategies=tuple(name for name in args.strategies.split(",") if name))
    paths = sorted(str(path) for path in args.corpus.rglob(args.glob) if path.is_file())
    pattern_set = None if args.pattern is not None else search.pattern_set(args.patterns)
    with connect(args.scheduler, args.workers) as client:
        if pattern_set is None:
            matches = search_corpus(paths, search, client, encoding=args.encoding,
                                    partitions=args.partitions)
        else:
            matches = search_corpus_for_set(paths, pattern_set, client, encoding=args.encoding,
                                            partitions=args.partitions)
    for match in matches:
        print(json.dumps(match, ensure_ascii=False))
    print(f"{len(matches)} matches in {len(paths)} documents", file=sys.stderr)
    return 0 if matches else 1


if __name__ == "__main__":
    sys.exit(main())
