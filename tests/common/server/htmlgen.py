"""The common part of the generated HTML corpora of the oracle scripts: a
seeded generator of words, case changes and texts, each script adding the
tags it needs."""

import random

WORD_CHARS = "abcdefgXYZ0123.,;:!?()"
# "<" before a digit, ".", "#", ":" or "_", and "<-" before anything but
# "-": text to every reader, also when a tag, an end tag or a line break
# follows at once.
LT_TEXTS = ["1<2", "so 1<2 ", "v<4, x\n  ", "<3 ", "<.5", "a<#x ", "<:b\n", "x<_z\t",
            "x <- 5 ", "A <-> B ", "line <- getLine\n  ", "<-x ", "k<-\t"]


class GenBase:
    # least_words: the fewest words a text has (0 allows an empty text).
    def __init__(self, seed, least_words):
        self.r = random.Random(seed)
        self.least_words = least_words

    def word(self, chars=WORD_CHARS, lo=1, hi=8):
        return "".join(self.r.choice(chars) for _ in range(self.r.randint(lo, hi)))

    def case(self, s):
        return "".join(c.upper() if self.r.random() < 0.4 else c for c in s)

    def text(self):
        seps = [" ", "\n", "\t", "  "]
        count = self.r.randint(self.least_words, 4)
        return "".join(self.word() + self.r.choice(seps) for _ in range(count))


def batch_input(docs):
    """The documents as the --batch input of the dump programs: each its
    length in decimal, a newline and its bytes (tests/kit/batchinput.h)."""
    return b"".join(b"%d\n" % len(d.encode("latin-1")) + d.encode("latin-1") for d in docs)
