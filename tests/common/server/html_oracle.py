"""The HTML parser's events against three other HTML parsers.

Usage: html_oracle.py PART HTMLEVENTS
  PART: htmlparser | html5lib | libxml2 | rawtext | differences

The oracles are Python's html.parser, html5lib and libxml2's HTML parser
(through lxml with a target that records start tags, end tags and
comments). A seeded generator makes a corpus inside the subset where the
four agree; each document goes through the htmlevents dump (as a text and
as a stream input, which must give the same lines; the documents of a part
in one run of "htmlevents --batch") and through the oracle.
Compared is the sequence of start tags, end tags and comments: a tag of a
known row by its name ("A", "~A"), every other tag "IGNORED", comments
"!--"; for a start tag of a known row the attributes its row captures, as
a set of (name, value) with names compared in lower case. The tag table
comes from "htmlevents --table". Prints "ok" when everything agrees.
"""

import random
import subprocess
import sys

from htmlgen import LT_TEXTS, WORD_CHARS, GenBase, batch_input
from html.parser import HTMLParser

HTMLEVENTS = None
SEED = 61
CORPUS_SIZE = 150


# --- the dump -------------------------------------------------------------

def unescape(field):
    out = bytearray()
    i = 0
    while i < len(field):
        c = field[i]
        if c != "\\":
            out += c.encode("latin-1")
            i += 1
            continue
        n = field[i + 1]
        if n == "x":
            out.append(int(field[i + 2:i + 4], 16))
            i += 4
            continue
        out += {"\\": b"\\", "t": b"\t", "n": b"\n", "r": b"\r", '"': b'"'}[n]
        i += 2
    return out.decode("latin-1")


def parse_events(lines):
    events = []
    for line in lines:
        f = line.split("\t")
        if f[0] == "glyph":
            events.append({"glyph": True, "offset": int(f[1])})
            continue
        count = int(f[6])
        attrs = [(unescape(f[7 + 2 * k]), unescape(f[8 + 2 * k])) for k in range(count)]
        rest = f[7 + 2 * count:]
        events.append({"glyph": False, "offset": int(f[1]), "line": int(f[2]), "kind": int(f[3]),
                       "name": unescape(f[5]), "attrs": attrs, "text": unescape(rest[0]),
                       "raw": unescape(rest[1]), "blind": unescape(rest[2])})
    return events


# The events of each document dumped so far, by document.
EVENTS = {}


def dump_all(docs):
    """Dumps the documents not dumped yet in one run of "htmlevents --batch",
    each as a text and as a stream input, which must give the same lines."""
    todo = [d for d in dict.fromkeys(docs) if d not in EVENTS]
    if not todo:
        return
    result = subprocess.run([HTMLEVENTS, "--batch"], input=batch_input(todo),
                            stdout=subprocess.PIPE, check=True)
    lines = result.stdout.decode("latin-1").splitlines()
    at = 0
    for doc in todo:
        stream = lines.index("stream", at)
        end = lines.index("end", stream)
        if lines[at:stream] != lines[stream + 1:end]:
            raise AssertionError("text and stream inputs differ for %r" % doc)
        EVENTS[doc] = parse_events(lines[at:stream])
        at = end + 1
    if at != len(lines):
        raise AssertionError("htmlevents --batch printed more than the documents' events")


def events_of(doc):
    dump_all([doc])
    return EVENTS[doc]


def load_table():
    out = subprocess.run([HTMLEVENTS, "--table"], stdout=subprocess.PIPE, check=True).stdout
    table = {}
    row = None
    for line in out.decode().splitlines():
        f = line.split()
        if f[0] == "row":
            row = table.setdefault(f[1], {"mode": int(f[2]), "attrs": {}})
        else:
            row["attrs"][f[1]] = int(f[2])
    return table


TABLE = None


def captures(row, name):
    attrs = TABLE[row]["attrs"]
    if name.upper() in attrs:
        return True
    return attrs.get("ZR_REM_ATTRS") in (3, 5)


def is_end_tag(event):
    """An "IGNORED" event of an end tag (its raw text ends in "</...")."""
    raw = event["raw"]
    return raw[raw.rfind("<") + 1:].startswith("/")


def ours(doc, with_ends=True):
    """Our events as comparable tokens, without the end of the document."""
    events = events_of(doc)
    assert events and events[-1]["name"] == "IGNORED" and not events[-1]["glyph"]
    tokens = []
    for e in events[:-1]:
        name = e["name"]
        if name == "!--":
            tokens.append(("!--", None, e["offset"]))
        elif name.startswith("~") or (name == "IGNORED" and is_end_tag(e)):
            if with_ends:
                tokens.append((name, None, e["offset"]))
        elif name == "IGNORED":
            tokens.append((name, frozenset(), e["offset"]))
        else:
            attrs = frozenset((n.lower(), v) for n, v in e["attrs"])
            tokens.append((name, attrs, e["offset"]))
    return tokens


def theirs_token(kind, tag, attrs, offset):
    """An oracle's tag as the dump would name it."""
    if kind == "comment":
        return ("!--", None, offset)
    row = tag.upper()
    if row not in TABLE or row == "IGNORED":
        return ("IGNORED", None if kind == "end" else frozenset(), offset)
    if kind == "end":
        return ("~" + row, None, offset)
    got = frozenset((n.lower(), v if v is not None else "") for n, v in attrs if captures(row, n))
    return (row, got, offset)


# --- the corpus -----------------------------------------------------------

KNOWN_BODY = ["a", "img", "area", "form", "input", "embed", "pre"]
UNKNOWN = ["div", "span", "section", "foo", "x1", "abbr", "em", "code", "font"]
HEAD_TAGS = ["meta", "link", "base"]
VALUE_CHARS = "abcXYZ019./:_-"


class Gen(GenBase):
    def __init__(self, seed):
        super().__init__(seed, 0)
        # The shapes of end tags and stray "<" come from a generator of
        # their own, so that the rest of the corpus stays as it was.
        self.shapes = random.Random(seed + 1)

    def text(self):
        out = super().text()
        pick = self.shapes.random()
        if pick < 0.1:
            out += "a < b "
        elif pick < 0.15:
            out += "x <= y\n"
        elif pick < 0.25:
            out += self.shapes.choice(LT_TEXTS)
        return out

    def value(self):
        v = self.word(VALUE_CHARS, 1, 10)
        quote = self.r.choice(["", '"', "'"])
        if quote:
            v = self.word(VALUE_CHARS + " =>", 0, 10)
        return quote + v + quote

    def attrs(self, tag):
        row = tag.upper()
        listed = [n for n in TABLE.get(row, {"attrs": {}})["attrs"] if n != "ZR_REM_ATTRS"]
        names = self.r.sample(listed, self.r.randint(0, len(listed))) if listed else []
        names += ["data-" + self.word("abc", 1, 3) for _ in range(self.r.randint(0, 2))]
        names += [self.word("xyz", 1, 4) + "1" for _ in range(self.r.randint(0, 1))]
        seen, out = set(), ""
        for n in names:
            if n.lower() in seen:
                continue
            seen.add(n.lower())
            sep = self.r.choice([" ", "  ", "\n"])
            if row in TABLE and captures(row, n) or self.r.random() < 0.8:
                out += sep + self.case(n) + "=" + self.value()
            else:
                out += sep + self.case(n)
        return out

    def start(self, tag):
        return "<" + self.case(tag) + self.attrs(tag) + self.r.choice(["", " ", "\n"]) + ">"

    def end(self, tag):
        name = self.case(tag)
        return "</" + name + self.shapes.choice(["", "", "", "", " ", "\n", " \n\t"]) + ">"

    def comment(self):
        return "<!--" + self.word(WORD_CHARS + " \n", 0, 12) + "-->"

    def raw_element(self, tag):
        body = self.word(WORD_CHARS + " \n=>\"'", 0, 20)
        return self.start(tag) + body + self.end(tag)

    def body(self, depth):
        out = ""
        for _ in range(self.r.randint(1, 4)):
            pick = self.r.random()
            if pick < 0.25:
                out += self.text()
            elif pick < 0.35:
                out += self.comment()
            elif pick < 0.55:
                tag = self.r.choice(["img", "input", "embed", "area"])
                out += self.start(tag)
            elif pick < 0.65:
                out += self.start("a") + self.text() + self.end("a")
            elif pick < 0.7:
                out += self.raw_element(self.r.choice(["script", "style"]))
            elif depth < 4:
                tag = self.r.choice(UNKNOWN + ["pre", "form"] if depth == 0 else UNKNOWN + ["pre"])
                out += self.start(tag) + self.body(depth + 1) + self.end(tag)
        return out

    def skeleton(self):
        head = ""
        for _ in range(self.r.randint(0, 4)):
            pick = self.r.random()
            if pick < 0.5:
                head += self.start(self.r.choice(HEAD_TAGS))
            elif pick < 0.7:
                head += self.comment()
            else:
                head += self.raw_element(self.r.choice(["script", "style"]))
            head += self.r.choice(["", "\n", " "])
        return (self.start("html") + "\n" + self.start("head") + head + self.end("head") + "\n" +
                self.start("body") + self.body(0) + self.end("body") + "\n" + self.end("html"))

    def loose(self):
        """A document without the skeleton, for the tokenizer of html.parser."""
        out = ""
        for _ in range(self.r.randint(1, 12)):
            pick = self.r.random()
            if pick < 0.3:
                out += self.text()
            elif pick < 0.4:
                out += self.comment()
            elif pick < 0.7:
                out += self.start(self.r.choice(list(set(TABLE) - {"TITLE", "XMP", "PLAINTEXT",
                                                                "DOCTYPE", "SCRIPT", "STYLE",
                                                                "IGNORED"}) + UNKNOWN).lower())
            elif pick < 0.8:
                out += self.raw_element(self.r.choice(["script", "style"]))
            else:
                out += self.end(self.r.choice(["a", "b", "pre", "div", "frameset", "html"]))
        return out


def corpus():
    g = Gen(SEED)
    skeletons = [g.skeleton() for _ in range(CORPUS_SIZE)]
    loose = [g.loose() for _ in range(CORPUS_SIZE)]
    return skeletons, loose


# --- the oracles ----------------------------------------------------------

class Recorder(HTMLParser):
    def __init__(self, doc):
        super().__init__()
        self.lines = [0]
        for i, c in enumerate(doc):
            if c == "\n":
                self.lines.append(i + 1)
        self.tokens = []
        self.doc = doc
        self.raw_open = None

    def at(self):
        line, col = self.getpos()
        return self.lines[line - 1] + col

    def handle_starttag(self, tag, attrs):
        self.tokens.append(theirs_token("start", tag, attrs, self.at()))
        if tag in ("script", "style"):
            self.raw_open = tag
            self.raw_start = self.at() + len(self.get_starttag_text())

    def handle_endtag(self, tag):
        offset = self.at()
        if self.raw_open == tag and offset > self.raw_start and self.doc[offset - 1] not in " \t\n":
            offset += 1  # our end tag right after raw text has the offset of its "/"
        self.raw_open = None
        self.tokens.append(theirs_token("end", tag, None, offset))

    def handle_comment(self, data):
        # Our comment event has the offset of the character after the comment.
        self.tokens.append(theirs_token("comment", None, None, self.at() + len(data) + 7))


def html_parser_tokens(doc):
    p = Recorder(doc)
    p.feed(doc)
    p.close()
    return p.tokens


def html5lib_tokens(doc):
    import html5lib
    tree = html5lib.parse(doc, treebuilder="dom", namespaceHTMLElements=False)
    tokens = []

    def walk(node):
        for child in node.childNodes:
            if child.nodeType == child.ELEMENT_NODE:
                attrs = [(k, v) for k, v in child.attributes.items()]
                tokens.append(theirs_token("start", child.tagName, attrs, None))
                walk(child)
                if child.tagName == "template":
                    raise AssertionError("template")
            elif child.nodeType == child.COMMENT_NODE:
                tokens.append(theirs_token("comment", None, None, None))
    walk(tree)
    return tokens


def libxml2_tokens(doc):
    from lxml import etree

    class Target:
        def __init__(self):
            self.tokens = []

        def start(self, tag, attrib):
            self.tokens.append(theirs_token("start", tag, list(attrib.items()), None))

        def end(self, tag):
            pass

        def comment(self, text):
            self.tokens.append(theirs_token("comment", None, None, None))

        def close(self):
            return self.tokens

    parser = etree.HTMLParser(target=Target())
    return etree.fromstring(doc.encode("latin-1"), parser)


def without_offsets(tokens):
    return [(n, a) for n, a, _ in tokens]


def compare(docs, oracle, with_ends, with_offsets):
    failures = []
    for doc in docs:
        mine = ours(doc, with_ends)
        other = oracle(doc)
        if not with_offsets:
            mine, other = without_offsets(mine), without_offsets(other)
        if mine != other:
            failures.append("document %r\n ours   %r\n theirs %r" % (doc, mine, other))
    return failures


def check_rawtext(docs):
    failures = []
    for doc in docs:
        joined = "".join(e["raw"] for e in events_of(doc) if not e["glyph"])
        if joined != doc:
            failures.append("document %r\n joined %r" % (doc, joined))
    return failures


# --- deliberate differences -----------------------------------------------

# Each row: the input, our events (names, with captured attributes as
# name=value; the end of the document left out), and what the others give
# as start tags "<x a=v>", end tags "</x>" and comments "<!--text-->" (a ">"
# in a comment written "&gt;"; text left out; the html, head, body and p
# elements that html5lib and libxml2 imply left out), for all three
# ("all") or per parser. A row that no longer holds for either side fails.
DIFFERENCES = [
    ("<p>x</ p>y", ["IGNORED"],
     {"htmlparser": ["<p>", "</p>"], "html5lib": ["<p>", "<!-- p-->"], "libxml2": ["<p>"]}),
    ("<my-tag>x", ["IGNORED"],
     {"all": ["<my-tag>"]}),
    ("<h-1>x", ["IGNORED"],
     {"all": ["<h-1>"]}),
    ("x<-- y -->z", ["!--"],
     {"all": []}),
    ("<A/>x", ["~A"],
     {"htmlparser": ["<a>", "</a>"], "html5lib": ["<a>"], "libxml2": ["<a>"]}),
    ("<br/>x", ["IGNORED"],
     {"htmlparser": ["<br>", "</br>"], "html5lib": ["<br>"], "libxml2": ["<br>"]}),
    ("<!-- a -> b -->x", ["!--"],
     {"all": ["<!-- a -&gt; b -->"]}),
    ("<!-->y-->x", ["!--"],
     {"htmlparser": ["<!--&gt;y-->"], "html5lib": ["<!---->"], "libxml2": ["<!--&gt;y-->"]}),
    ("<A HREF=z HREF=a>x", ["A[href=a]"],
     {"htmlparser": ["<a href=z href=a>"], "html5lib": ["<a href=z>"], "libxml2": ["<a href=z>"]}),
    ("<A HREF=\"a&amp;b\">x", ["A[href=a&amp;b]"],
     {"all": ["<a href=a&b>"]}),
    ("<A HREF=\"a\nb\">x", ["A[href=ab]"],
     {"all": ["<a href=a\nb>"]}),
    ("<A TITLE>x", ["A"],
     {"all": ["<a title=>"]}),
    ("<>x", ["IGNORED"],
     {"all": []}),
    ("<font size=2>x", ["IGNORED"],
     {"all": ["<font size=2>"]}),
    ("<title>  T <b>x</b></title>", ["TITLE[infotext=T ]", "IGNORED", "IGNORED", "~TITLE"],
     {"htmlparser": ["<title>", "<b>", "</b>", "</title>"], "html5lib": ["<title>"],
      "libxml2": ["<title>", "<b>"]}),
    ("<xmp><b>x</xmp>y</xmp>", ["XMP", "~XMP", "~XMP"],
     {"htmlparser": ["<xmp>", "<b>", "</xmp>", "</xmp>"], "html5lib": ["<xmp>"],
      "libxml2": ["<xmp>", "<b>"]}),
    ("<script>x</b >y</script>", ["SCRIPT", "~SCRIPT"],
     {"htmlparser": ["<script>", "</script>"], "html5lib": ["<script>"], "libxml2": ["<script>"]}),
    ("<plaintext><b>x</plaintext>y", ["PLAINTEXT", "~PLAINTEXT"],
     {"htmlparser": ["<plaintext>", "<b>", "</plaintext>"], "html5lib": ["<plaintext>"],
      "libxml2": ["<plaintext>", "<b>"]}),
    ("<!DOCTYPE html PUBLIC=x>", ["DOCTYPE[public=x]"],
     {"all": []}),
    ("<?xml x?><!ELEMENT y>z", ["!--", "IGNORED"],
     {"htmlparser": ["<!--ELEMENT y-->"], "html5lib": ["<!--?xml x?-->", "<!--ELEMENT y-->"],
      "libxml2": []}),
    # "</" before a digit, ".", "#", ":" or "_" reads to the next ">" as the
    # others' comment does, kept as written: no element ends, no tag inside.
    ("a</4>b", ["IGNORED"],
     {"htmlparser": ["<!--4-->"], "html5lib": ["<!--4-->"], "libxml2": []}),
    ("x </3 y <a href=q>t</a> z", ["~A"],
     {"htmlparser": ["<!--3 y <a href=q-->", "</a>"], "html5lib": ["<!--3 y <a href=q-->"],
      "libxml2": ["<a href=q>"]}),
]


def our_names(doc):
    out = []
    for e in events_of(doc)[:-1]:
        if e["glyph"]:
            continue
        name = e["name"]
        if e["attrs"]:
            name += "[" + ",".join("%s=%s" % (n.lower(), v) for n, v in e["attrs"]) + "]"
        out.append(name)
    return out


def plain_tokens(doc, which):
    """The others' start and end tags and comments, as the table writes them."""
    out = []
    if which == "htmlparser":
        class P(HTMLParser):
            def handle_starttag(self, tag, attrs):
                out.append("<" + " ".join([tag] + ["%s=%s" % (k, v or "") for k, v in attrs]) + ">")

            def handle_endtag(self, tag):
                out.append("</%s>" % tag)

            def handle_comment(self, data):
                out.append("<!--%s-->" % data.replace(">", "&gt;"))

            def handle_startendtag(self, tag, attrs):
                self.handle_starttag(tag, attrs)
                self.handle_endtag(tag)
        p = P()
        p.feed(doc)
        p.close()
        return out
    if which == "html5lib":
        import html5lib
        tree = html5lib.parse(doc, treebuilder="dom", namespaceHTMLElements=False)

        def walk(node):
            for child in node.childNodes:
                if child.nodeType == child.ELEMENT_NODE:
                    if child.tagName not in ("html", "head", "body"):
                        out.append("<" + " ".join([child.tagName] + ["%s=%s" % kv for kv in
                                                                      child.attributes.items()]) + ">")
                    walk(child)
                elif child.nodeType == child.COMMENT_NODE:
                    out.append("<!--%s-->" % child.data.replace(">", "&gt;"))
        walk(tree)
        return out
    from lxml import etree

    class Target:
        def start(self, tag, attrib):
            if tag not in ("html", "head", "body", "p") or ("<" + tag) in doc.lower():
                out.append("<" + " ".join([tag] + ["%s=%s" % kv for kv in attrib.items()]) + ">")

        def end(self, tag):
            pass

        def comment(self, text):
            out.append("<!--%s-->" % text.replace(">", "&gt;"))

        def close(self):
            return None
    etree.fromstring(doc.encode("latin-1"), etree.HTMLParser(target=Target()))
    return out


def check_differences():
    failures = []
    for doc, mine, theirs in DIFFERENCES:
        got = our_names(doc)
        if got != mine:
            failures.append("document %r: ours %r, tabled %r" % (doc, got, mine))
        for which in ("htmlparser", "html5lib", "libxml2"):
            want = theirs.get(which, theirs.get("all"))
            have = plain_tokens(doc, which)
            if have != want:
                failures.append("document %r: %s gives %r, tabled %r" % (doc, which, have, want))
    return failures


def main():
    global HTMLEVENTS, TABLE
    part, HTMLEVENTS = sys.argv[1], sys.argv[2]
    TABLE = load_table()
    skeletons, loose = corpus()
    if part in ("htmlparser", "rawtext"):
        dump_all(skeletons + loose)
    elif part in ("html5lib", "libxml2"):
        dump_all(skeletons)
    elif part == "differences":
        dump_all([doc for doc, _, _ in DIFFERENCES])
    if part == "htmlparser":
        failures = compare(skeletons + loose, html_parser_tokens, True, True)
    elif part == "html5lib":
        failures = compare(skeletons, html5lib_tokens, False, False)
    elif part == "libxml2":
        failures = compare(skeletons, libxml2_tokens, False, False)
    elif part == "rawtext":
        failures = check_rawtext(skeletons + loose)
    elif part == "differences":
        failures = check_differences()
    else:
        print("unknown part %s" % part)
        return 2
    for f in failures[:10]:
        print(f)
    if failures:
        print("%d of the documents differ" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
