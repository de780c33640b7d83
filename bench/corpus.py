"""Deterministic benchmark corpora: English-like prose from a generated vocabulary.

Nothing is downloaded or copied: words are built from syllables by a seeded
generator, sentences from words with a Zipf-like frequency. Two flavours:

- "ascii": plain ASCII words;
- "unicode": the same kind of text where about a third of the words carry
  accented Latin letters or are Greek (capitals at sentence starts, final
  sigma), so preparation and character indexing leave the ASCII fast paths.

Target phrases are planted at random places, exactly and misspelt by one or
two edits, with random capitalisation for the case-insensitive workloads.
"""

import random

SEED = 20261212

# Words that the vocabulary never produces (they use letters the syllables
# below avoid: q, x, z in these positions), so every hit is a planted one.
TARGETS = {
    "ascii": {
        "literal": "zantorquelix",       # 12 characters, exact raw search
        "phrase": "morquex tazzel",      # two tokens
        "fuzzy": "quorbexanthil",        # misspelt plantings too
    },
    "unicode": {
        "literal": "zéntorquèlix",
        "phrase": "morquéx tazzΣλ",
        "fuzzy": "quorbéxanthΐl",
    },
}
TARGETS["ascii"]["fuzzy"] = TARGETS["ascii"]["fuzzy"][:12]
TARGETS["unicode"]["fuzzy"] = TARGETS["unicode"]["fuzzy"][:12]

_ONSETS = ["b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s", "t", "v", "w",
           "br", "ch", "cl", "dr", "gr", "pl", "st", "th", "tr", "sh", "wh", ""]
_VOWELS = ["a", "e", "i", "o", "u", "ea", "ou", "ai", "ee", "oo", "y"]
_CODAS = ["", "", "", "n", "r", "s", "t", "l", "nd", "st", "ng", "ck", "rt", "m"]
_ACCENTED = {"a": "àâäá", "e": "éèêë", "i": "ïî", "o": "ôö", "u": "ùûü", "c": "ç", "n": "ñ"}
_GREEK_ONSETS = ["β", "γ", "δ", "θ", "κ", "λ", "μ", "ν", "π", "ρ", "σ", "τ", "φ", "χ", ""]
_GREEK_VOWELS = ["α", "ε", "η", "ι", "ο", "υ", "ω", "ά", "έ", "ί", "ό", "ού"]
_GREEK_CODAS = ["", "", "ς", "ν", "ς"]


def _latin_word(rng):
    word = "".join(rng.choice(_ONSETS) + rng.choice(_VOWELS) + rng.choice(_CODAS)
                   for _ in range(rng.choice([1, 1, 1, 2, 2, 2, 3])))
    return word or "a"


def _accented_word(rng):
    word = list(_latin_word(rng))
    for i, c in enumerate(word):
        if c in _ACCENTED and rng.random() < 0.35:
            word[i] = rng.choice(_ACCENTED[c])
    return "".join(word)


def _greek_word(rng):
    syllables = [rng.choice(_GREEK_ONSETS) + rng.choice(_GREEK_VOWELS)
                 for _ in range(rng.choice([1, 2, 2, 3, 3]))]
    return "".join(syllables) + rng.choice(_GREEK_CODAS)


def vocabulary(flavour, size=6000, seed=SEED):
    rng = random.Random(seed)
    words = set()
    while len(words) < size:
        r = rng.random()
        if flavour == "unicode" and r < 0.2:
            words.add(_accented_word(rng))
        elif flavour == "unicode" and r < 0.33:
            words.add(_greek_word(rng))
        else:
            words.add(_latin_word(rng))
    words = sorted(words)
    rng.shuffle(words)
    return words


def misspell(word, rng, edits):
    """`word` with `edits` random substitutions, insertions, deletions or swaps."""
    chars = list(word)
    letters = sorted(set(word.replace(" ", "")))
    for _ in range(edits):
        kind = rng.randrange(4)
        i = rng.randrange(len(chars))
        if chars[i] == " ":
            continue
        if kind == 0:
            chars[i] = rng.choice([c for c in letters if c != chars[i]] or ["q"])
        elif kind == 1:
            chars.insert(i, rng.choice(letters))
        elif kind == 2 and len(chars) > 3:
            del chars[i]
        elif i + 1 < len(chars) and chars[i + 1] != " ":
            chars[i], chars[i + 1] = chars[i + 1], chars[i]
    return "".join(chars)


def _recase(word, rng):
    r = rng.random()
    if r < 0.5:
        return word
    if r < 0.75:
        return word.upper()
    return word[:1].upper() + word[1:]


def generate(flavour, megabytes, seed=SEED, plant_every=2000):
    """About `megabytes` MB of UTF-8 text (cut at a word boundary), as a str.

    Every `plant_every` characters on average one target is planted: the
    literal, the phrase or the fuzzy pattern, exact or with one or two edits,
    in random capitalisation.
    """
    rng = random.Random(seed * 31 + int(megabytes * 1000) + (flavour == "unicode"))
    words = vocabulary(flavour)
    weights = [1.0 / (rank + 1) for rank in range(len(words))]
    targets = TARGETS[flavour]
    budget = int(megabytes * 1_000_000)
    pieces = []
    size = 0
    batch = 4096
    while size < budget:
        drawn = rng.choices(words, weights, k=batch)
        lengths = rng.choices(range(4, 18), k=batch // 4)
        i = 0
        for n in lengths:
            sentence = drawn[i:i + n]
            i += n
            if len(sentence) < n:
                break
            if rng.random() < n * 7.0 / plant_every:
                name = rng.choice(["literal", "phrase", "fuzzy"])
                target = targets[name]
                edits = rng.choice([0, 0, 1, 2]) if name != "literal" else 0
                planted = misspell(target, rng, edits) if edits else target
                sentence[rng.randrange(len(sentence))] = _recase(planted, rng)
            sentence[0] = sentence[0][:1].upper() + sentence[0][1:]
            if n > 8 and rng.random() < 0.5:
                sentence[n // 2] += ","
            text = " ".join(sentence) + rng.choice([". ", ". ", ". ", "? ", ".\n"])
            pieces.append(text)
            size += len(text.encode())
    s = "".join(pieces)
    # Cut to the budget in bytes, at a space.
    raw = s.encode()[:budget]
    cut = raw.rfind(b" ")
    return raw[:cut].decode()


def names(count, seed=SEED):
    """`count` distinct capitalised names of 1 to 3 words and 6 to 30
    characters, as a keyword list would hold (customers, streets, products)."""
    rng = random.Random(seed * 7 + count)
    found, seen = [], set()
    while len(found) < count:
        words = [_latin_word(rng).capitalize() for _ in range(rng.choice([1, 2, 2, 3]))]
        name = " ".join(words)
        if 6 <= len(name) <= 30 and name not in seen:
            seen.add(name)
            found.append(name)
    return found


def plant(text, keywords, exact, edited, seed=SEED):
    """`text` with `exact` names of `keywords` inserted unchanged and `edited`
    more with one or two edits, each between two words at a random place."""
    rng = random.Random(seed + exact + edited)
    inserts = [rng.choice(keywords) for _ in range(exact)] + [
        misspell(rng.choice(keywords), rng, rng.choice([1, 2])) for _ in range(edited)]
    rng.shuffle(inserts)
    places = sorted(rng.randrange(len(text)) for _ in inserts)
    pieces, last = [], 0
    for place, name in zip(places, inserts):
        space = text.find(" ", max(place, last))
        if space < 0:
            break
        pieces += [text[last:space], " ", name]
        last = space
    pieces.append(text[last:])
    return "".join(pieces)


def cut(text, megabytes):
    """The first `megabytes` MB (UTF-8) of `text`, cut at a space."""
    raw = text.encode()
    if len(raw) <= megabytes * 1_000_000:
        return text
    raw = raw[:int(megabytes * 1_000_000)]
    return raw[:raw.rfind(b" ")].decode()


if __name__ == "__main__":
    for flavour in ("ascii", "unicode"):
        sample = generate(flavour, 0.002)
        print(flavour, len(sample), "chars,", len(sample.encode()), "bytes")
        print(sample[:600])
        print()
