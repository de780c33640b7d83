"""Child process: the peak resident memory that one spotter call adds.

Usage: memory_probe.py TEXT_FILE FUNCTION. Prints one line of JSON with the
text's size in bytes, the peak added by the call and an estimate of the
result's own size (the Python list and its tuples).
"""

import json
import sys

import spotter
from corpus import TARGETS

CALLS = {
    "exact_raw_extract": lambda s, t: spotter.exact_raw_extract(
        s, t["literal"], True, False, ["best_match"]),
    "exact_token_extract": lambda s, t: spotter.exact_token_extract(
        s, t["phrase"], " ", True, False),
    "fuzzy_raw_extract": lambda s, t: spotter.fuzzy_raw_extract(
        s, t["fuzzy"], True, False, "levenshtein", 0.2, 1, ["best_match"]),
    "fuzzy_token_extract": lambda s, t: spotter.fuzzy_token_extract(
        s, t["phrase"], " ", True, False, "levenshtein", 2.0, 0, ["best_match"]),
    # Millions of candidates for the solver: every 'e' of the text.
    "conflict solver": lambda s, t: spotter.exact_raw_extract(
        s, "e", False, False, ["best_match", "longest", "minimum_isolated_character"]),
}


def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


def main():
    path, function, flavour = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    call = CALLS[function]
    call("warm up " + text[:1000], TARGETS[flavour])  # code pages and first allocations
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets the peak (VmHWM) to the current resident size
    before = status("VmRSS")
    result = call(text, TARGETS[flavour])
    peak = status("VmHWM")
    # A list of pointers, a 3-tuple per item, two ints and a float.
    result_bytes = sys.getsizeof(result) + sum(
        sys.getsizeof(r) + sys.getsizeof(r[0]) + sys.getsizeof(r[1]) + sys.getsizeof(r[2])
        for r in result)
    print(json.dumps({"text_bytes": len(text.encode()), "added": peak - before,
                      "result_bytes": result_bytes, "results": len(result)}))


if __name__ == "__main__":
    main()
