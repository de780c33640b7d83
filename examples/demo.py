"""Runs each of spotter's functions on a bundled sample and prints what it finds."""

from pathlib import Path

import spotter

SAMPLE = Path(__file__).with_name("sample.txt").read_text(encoding="utf-8")


def show(title, text, spans):
    print(f"{title}:")
    if not spans:
        print("    (nothing found)")
    for start, end, score in spans:
        print(f"    {start:4}-{end:<4} score {score:.3f}  {text[start:end]!r}")
    print()


def main():
    print(f"Sample text ({len(SAMPLE)} characters):\n")
    print(SAMPLE)
    show("exact_raw_extract 'Café Noël', case and accent insensitive", SAMPLE,
         spotter.exact_raw_extract(SAMPLE, "Café Noël", True, True, ["longest"]))
    show("exact_token_extract 'order 4471', tokens cut at ' '", SAMPLE,
         spotter.exact_token_extract(SAMPLE, "order 4471", " ", True, False))
    show("fuzzy_raw_extract 'Margaret Oyelaran', levenshtein, normalized threshold 0.2", SAMPLE,
         spotter.fuzzy_raw_extract(SAMPLE, "Margaret Oyelaran", True, True, "levenshtein", 0.2,
                                   1, ["best_match", "longest"]))
    show("fuzzy_token_extract 'Rue des Tanneurs', jaro_winkler, threshold 0.15", SAMPLE,
         spotter.fuzzy_token_extract(SAMPLE, "Rue des Tanneurs", " ", True, True, "jaro_winkler",
                                     0.15, 1, ["best_match"]))


if __name__ == "__main__":
    main()
