"""The metric and strategy names the module accepts, in one place for every tool around it."""

METRICS = ("levenshtein", "damerau_levenshtein", "osa", "indel", "lcs_seq", "hamming",
           "prefix", "postfix", "jaro", "jaro_winkler")
STRATEGIES = ("best_match", "shortest", "longest", "minimum_isolated_character")
