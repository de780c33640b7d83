"""Timing shared by every benchmark: medians of interleaved runs."""

import gc
import statistics
import time

# Thread CPU time, not wall time: the machines this runs on are shared, and
# every contender runs single-threaded in this thread, so time spent waiting
# for a core counts for nobody. run.py --wall switches to wall-clock time.
clock = time.thread_time


def timed(fn):
    """(seconds, result) of one call of fn(), with the collector off."""
    gc.collect()
    gc.disable()
    try:
        t0 = clock()
        result = fn()
        return clock() - t0, result
    finally:
        gc.enable()


def measure(contenders, runs, alternate=False):
    """Median time of each contender, runs interleaved; each one's (min, max);
    and each one's last result. With `alternate`, every other round runs the
    contenders in reverse order, so that none always follows the same one
    (what the one before leaves in the caches counts for the next)."""
    times = {name: [] for name, _ in contenders}
    results = {}
    for round_ in range(runs):
        for name, fn in contenders[::-1] if alternate and round_ % 2 else contenders:
            t, results[name] = timed(fn)
            times[name].append(t)
    return {name: statistics.median(ts) for name, ts in times.items()}, \
        {name: (min(ts), max(ts)) for name, ts in times.items()}, results


def runs_for(seconds, budget, most):
    """As many runs as fit in `budget` seconds, at least 3 and at most `most`."""
    return max(3, min(most, int(budget / max(seconds, 1e-6))))


def section_main(section, flavours, megabytes):
    """The command line of a section script (a module with rows(texts, quick)
    and markdown(rows)): --quick, corpora of `megabytes(quick)` MB of each
    flavour, and the section's markdown on standard output."""
    import argparse

    import corpus

    parser = argparse.ArgumentParser(description=section.__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a short run")
    if hasattr(section, "ONLY"):
        parser.add_argument("--only", metavar="TEXT",
                            help="only the rows whose label contains TEXT (for development)")
    args = parser.parse_args()
    if hasattr(section, "ONLY"):
        section.ONLY = args.only
    texts = {f: corpus.generate(f, megabytes(args.quick)) for f in flavours}
    print("\n".join(section.markdown(section.rows(texts, args.quick))))
