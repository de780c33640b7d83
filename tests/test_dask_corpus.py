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


def test_cluster_results_equal_a_serial_loop(tmp_path):
    paths = write_corpus(tmp_path / "corpus")
    (tmp_path / "corpus" / "notes.md").write_text("rue des tanneurs", encoding="utf-8")
    result = subprocess.run(
        [sys.executable, str(ROOT / "examples" / "dask_corpus.py"), str(tmp_path / "corpus"),
         "rue des tanneurs", "--mode", "fuzzy_raw", "-i", "-a", "--metric", "levenshtein",
         "--threshold", "0.15", "--strategies", "best_match,longest", "--workers", "2"],
        capture_output=True, text=True, timeout=240, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    found = [json.loads(line) for line in result.stdout.splitlines()]

    serial = []
    for path in paths:
        text = path.read_text(encoding="utf-8")
        for start, end, score in spotter.fuzzy_raw_extract(
                text, "rue des tanneurs", True, True, "levenshtein", 0.15, 1,
                ["best_match", "longest"]):
            serial.append({"path": str(path), "start": start, "end": end, "score": score})
    assert len(serial) > 100
    assert found == serial
    assert f"{len(serial)} matches in 300 documents" in result.stderr
