"""One call in a child process, with a time and a memory cap: its time, the
peak resident memory it adds and the size of its result.

The parent side is `probe(module, function, args)`; the child reads the
pickled request on standard input and prints one line of JSON. `module` is
imported from bench/ or the installed packages ("spotter", "workloads", ...),
so every benchmark names its calls instead of copying them.
"""

import json
import os
import pickle
import resource
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SECONDS = 20.0
MEMORY = 4 << 30


def probe(module, function, args, seconds=SECONDS, memory=MEMORY):
    """Runs module.function(*args) in a child process. Returns a dict with
    "status" ("ok", "capped" when the time cap ran out, or the name of the
    exception raised), "seconds" (thread CPU time of the call, or the cap),
    "added" (peak resident bytes the call added), "result_bytes" (the memory
    the Python result holds), "results" (its length) and "value" (the
    result itself where it is a dict, for a call that times its own parts;
    else None)."""
    request = pickle.dumps((module, function, args, memory))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(HERE)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    try:
        # The cap covers the call; start-up and the warm-up get a few seconds more.
        out = subprocess.run([sys.executable, str(HERE / "memory_probe.py")], input=request,
                             capture_output=True, timeout=seconds + 10, env=env, check=False)
    except subprocess.TimeoutExpired:
        return {"status": "capped", "seconds": seconds, "added": None,
                "result_bytes": 0, "results": None, "value": None}
    if out.returncode != 0:
        tail = out.stderr.decode(errors="replace").strip().splitlines()[-1:]
        return {"status": f"exit {out.returncode}: {' '.join(tail)}", "seconds": None,
                "added": None, "result_bytes": 0, "results": None, "value": None}
    found = json.loads(out.stdout)
    if found["status"] == "ok" and found["seconds"] > seconds:
        found["status"] = "capped"
    return found


def per_megabyte(module, function, make_args, text, seconds=SECONDS):
    """Seconds per MB of module.function(*make_args(piece)) on `text`: timed
    on a tenth of the text first, and on the whole text only when that fits
    the cap; otherwise extrapolated from the tenth. Returns (seconds per MB,
    how: "measured", "extrapolated" or "capped")."""
    import corpus

    megabytes = len(text.encode()) / 1e6
    tenth = corpus.cut(text, megabytes / 10)
    tenth_mb = len(tenth.encode()) / 1e6
    small = probe(module, function, make_args(tenth), seconds)
    if small["status"] == "capped":
        return seconds / tenth_mb, "capped"
    if small["status"] != "ok":
        return None, small["status"]
    if small["seconds"] * megabytes / tenth_mb > seconds:
        return small["seconds"] / tenth_mb, "extrapolated"
    whole = probe(module, function, make_args(text), seconds)
    if whole["status"] != "ok":
        return small["seconds"] / tenth_mb, "extrapolated"
    return whole["seconds"] / megabytes, "measured"


def _status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


def _allocated(obj):
    """The bytes the interpreter's allocator gives `obj`: its size rounded up
    to the 16-byte alignment of its blocks."""
    return (sys.getsizeof(obj) + 15) // 16 * 16


def _result_bytes(result):
    """The memory the Python result holds: the list, and per item a tuple and
    its members, each object counted once (a score object may be shared by
    several items) and the interpreter's cached small ints not at all. Sizes
    as allocated: an int of 28 bytes and a float of 24 both take 32."""
    if not isinstance(result, list):
        return 0
    seen = set()

    def held(obj):
        if id(obj) in seen or (type(obj) is int and -5 <= obj <= 256):
            return 0
        seen.add(id(obj))
        inner = sum(held(x) for x in obj) if isinstance(obj, tuple) else 0
        return _allocated(obj) + inner

    return _allocated(result) + sum(held(r) for r in result)


def _child():
    import ctypes
    import gc
    import importlib

    module, function, args, memory = pickle.load(sys.stdin.buffer)
    fn = getattr(importlib.import_module(module), function)
    if args and isinstance(args[0], str):
        fn(args[0][:1000], *args[1:])  # code pages and first allocations
    # Freed heap pages (the pickled request among them) would otherwise be
    # reused by the call unseen.
    gc.collect()
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    if memory:
        resource.setrlimit(resource.RLIMIT_AS, (_status("VmSize") + memory, -1))
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets the peak (VmHWM) to the current resident size
    before = _status("VmRSS")
    t0 = time.thread_time()
    try:
        result = fn(*args)
        status = "ok"
    except MemoryError:
        result, status = None, "MemoryError"
    seconds = time.thread_time() - t0
    peak = _status("VmHWM")
    print(json.dumps({"status": status, "seconds": seconds, "added": peak - before,
                      "result_bytes": _result_bytes(result),
                      "results": len(result) if hasattr(result, "__len__") else None,
                      "value": result if isinstance(result, dict) else None}))


if __name__ == "__main__":
    _child()
