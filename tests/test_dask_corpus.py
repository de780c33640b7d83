"""examples/dask_corpus.py on a generated corpus, with two local worker processes."""

import json
import os
import random
import subprocess
import sys

import spotter
from spotter_command import ROOT

WORDS = ["the", "order", "for", "café", "noël", "was", "shipped", "to", "rue", "des",
         "tanneurs", "by", "courier", "on", "monday", "and", "paid"]
VARIANTS = ["Rue des Tanneurs", "rue des taneurs", "RUE DES TANNEURS", "rue\ndes tanneurs",
            "rue dès tanneurs", "ruedestanneurs"]


def write_corpus(root, count=300):
    rng = random.Random(20240611)
    paths = []
    for number in range(count):
        words = [rng.choice(WORDS) for _ in range(rng.randint(5, 40))]
        for _ in range(rng.randint(0, 2)):
            words.insert(rng.randint(0, len(words)), rng.choice(VARIANTS))
        folder = root / f"batch{number % 3}"
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / f"doc{number:04}.txt"
        path.write_text(" ".join(words) + "\n", encoding="utf-8")
        paths.append(path)
    return sorted(paths, key=str)


PATTERN = "rue des tanneurs"
OPTIONS = ["--mode", "fuzzy_raw", "-i", "-a", "--metric", "levenshtein", "--threshold", "0.15",
           "--strategies", "best_match,longest"]


def serial_loop(paths):
    matches = []
    for path in paths:
        text = path.read_text(encoding="utf-8")
        for start, end, score in spotter.fuzzy_raw_extract(
                text, PATTERN, True, True, "levenshtein", 0.15, 1, ["best_match", "longest"]):
            matches.append({"path": str(path), "start": start, "end": end, "score": score})
    return matches


def run_example(corpus, *extra):
    return subprocess.run(
        [sys.executable, str(ROOT / "examples" / "dask_corpus.py"), str(corpus), PATTERN,
         *OPTIONS, *extra],
        capture_output=True, text=True, timeout=240, env=dict(os.environ))


def test_cluster_results_equal_a_serial_loop(tmp_path):
    paths = write_corpus(tmp_path / "corpus")
    (tmp_path / "corpus" / "notes.md").write_text(PATTERN, encoding="utf-8")  # not *.txt
    result = run_example(tmp_path / "corpus", "--workers", "2")
    assert result.returncode == 0, result.stderr
    found = [json.loads(line) for line in result.stdout.splitlines()]
    serial = serial_loop(paths)
    assert len(serial) > 100
    assert found == serial
    assert f"{len(serial)} matches in 300 documents" in result.stderr


PATTERNS = ["rue des tanneurs", "café noël", "courier", "paid"]


def test_pattern_set_results_equal_a_loop_of_single_calls(tmp_path):
    paths = write_corpus(tmp_path / "corpus", count=60)
    pattern_file = tmp_path / "patterns.txt"
    pattern_file.write_text("\n".join(PATTERNS[1:]) + "\n\n", encoding="utf-8")  # a blank line
    result = subprocess.run(
        [sys.executable, str(ROOT / "examples" / "dask_corpus.py"), str(tmp_path / "corpus"),
         "-e", PATTERNS[0], "-f", str(pattern_file), *OPTIONS, "--workers", "2"],
        capture_output=True, text=True, timeout=240, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    found = [json.loads(line) for line in result.stdout.splitlines()]
    expected = []
    for path in paths:
        text = path.read_text(encoding="utf-8")
        rows = [(start, index, end, score) for index, pattern in enumerate(PATTERNS)
                for start, end, score in spotter.fuzzy_raw_extract(
                    text, pattern, True, True, "levenshtein", 0.15, 1, ["best_match", "longest"])]
        # The set's order: by start, then by pattern; each pattern's rows in its own order.
        rows.sort(key=lambda row: row[:2])
        expected += [{"path": str(path), "pattern": PATTERNS[index], "start": start, "end": end,
                      "score": score} for start, index, end, score in rows]
    assert {match["pattern"] for match in expected} == set(PATTERNS)
    assert found == expected


# A cluster that is already running, as a real one would be.
CLUSTER = """
import sys
from dask.distributed import LocalCluster
with LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                  dashboard_address=None) as cluster:
    print(cluster.scheduler_address, flush=True)
    sys.stdin.read()
"""


def test_running_cluster_by_scheduler_address(tmp_path):
    paths = write_corpus(tmp_path / "corpus", count=40)
    with subprocess.Popen([sys.executable, "-c", CLUSTER], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True) as cluster:
        try:
            address = cluster.stdout.readline().strip()
            assert address.startswith("tcp://127.0.0.1:")
            result = run_example(tmp_path / "corpus", "--scheduler", address)
        finally:
            cluster.stdin.close()  # ends the cluster
            cluster.wait(timeout=60)
    assert result.returncode == 0, result.stderr
    assert [json.loads(line) for line in result.stdout.splitlines()] == serial_loop(paths)
