"""Text preparation: preprocess, trim_whitespace, char_substring."""

FOLD = {
    "à": "a", "â": "a", "ä": "a", "@": "a",
    "ç": "c",
    "è": "e", "é": "e", "ê": "e", "ë": "e", "€": "e",
    "ï": "i",
    "ù": "u", "û": "u", "ü": "u",
}

# The Unicode White_Space property.
WHITE_SPACE = (
    "\t\n\v\f\r \x85\xa0\u1680"
    + "".join(chr(c) for c in range(0x2000, 0x200B))
    + "\u2028\u2029\u202f\u205f\u3000"
)


def preprocess(text, case_insensitive, special_char_insensitive):
    text = text.replace("\n", " ")
    if case_insensitive:
        text = text.lower()  # full mapping with the final-sigma rule
    if special_char_insensitive:
        text = "".join(FOLD.get(c, c) for c in text)
    return text


def trim_whitespace(text):
    return text.strip(WHITE_SPACE)


def char_substring(text, start, count):
    return text[start:start + count]
