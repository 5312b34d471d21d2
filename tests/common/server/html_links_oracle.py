"""The links of the HTML document parser against html5lib and urljoin.

Usage: html_links_oracle.py HTMLLINKS [DOCUMENT...]

With document files, those documents are checked instead of the corpus.

A seeded generator makes HTML documents whose link values are plain
relative or absolute http addresses (letters, digits, "/", ".", "-", "_",
"?", "=" and "#"), read against the base "http://h.test/dir/p.html" and
sometimes against a BASE HREF at the head of the document. Each document
goes through the htmllinks dump (the whole corpus in one run of
"htmllinks --batch") and through html5lib. For every link
attribute of the tag table that html5lib finds (A HREF and NAME, IMG LOWSRC
SRC USEMAP, AREA HREF, BODY BACKGROUND, FORM ACTION, INPUT SRC, EMBED
PLUGINSPACE SRC, SCRIPT SRC, LINK HREF in the head; a LINK in the body
makes none), resolved with urljoin
against the base (or the BASE HREF), the parser must give:
  - an A HREF on another host, or a plain "#" fragment, without REL
    "annotation": no link;
  - any other link: one source whose address is the resolved one (an empty
    path written "/"), marked same-server exactly when the host is the
    base's, marked as a fragment exactly when the value is one, with the
    link kind (A: the REL value) as its type;
  - a NAME: one destination with the name;
and every source's anchor names its target as the anchor creation says:
another host: the hint "URL:" and the address; a fragment-only value:
this document; any other: "Hint=" and the path (without its leading "/",
without a trailing "/", "/" for an empty path), with "Search=" and
"Fragment=" lines in the record for its query and fragment;
and the stored text between an A anchor's start and end is the element's
text as html5lib gives it (empty for the links of kept tags; a stored
stretch that holds markup, as of an anchor running to the end, compared by
its text as html5lib reads it). Prints "ok" when everything agrees.
"""

import random
import subprocess
import sys

from htmlgen import LT_TEXTS, GenBase, batch_input
from urllib.parse import urljoin, urlsplit, urlunsplit

import html5lib

BASE = "http://h.test/dir/p.html"
SEED = 62
CORPUS_SIZE = 200
HTMLLINKS = None

# Link attributes per tag, with the kind the parser files them under.
LINKS = {
    "img": {"lowsrc": "intag", "src": "intag", "usemap": "intag"},
    "area": {"href": "intag"},
    "body": {"background": "background"},
    "form": {"action": "intag"},
    "input": {"src": "intag"},
    "embed": {"pluginspace": "intag", "src": "intag"},
    "script": {"src": "intag"},
    "link": {"href": "htmllink"},
}
SEGMENT_CHARS = "abcXYZ019-_."


class Gen(GenBase):
    def __init__(self, seed):
        super().__init__(seed, 1)
        # Texts with "<" that begins no tag come from a generator of their
        # own, so that the rest of the corpus stays as it was.
        self.shapes = random.Random(seed + 1)

    def text(self):
        out = super().text()
        if self.shapes.random() < 0.15:
            out += self.shapes.choice(LT_TEXTS)
        return out

    def path(self):
        segs = []
        for _ in range(self.r.randint(1, 4)):
            segs.append(self.r.choice([self.word(SEGMENT_CHARS, 1, 6)] * 6 + [".", ".."]))
        p = "/".join(segs)
        if self.r.random() < 0.2:
            p += "/"
        return p

    def tail(self):
        out = ""
        if self.r.random() < 0.25:
            out += "?" + self.word("abc", 1, 3) + "=" + self.word("xyz019", 1, 4)
        if self.r.random() < 0.2:
            out += "#" + self.word(SEGMENT_CHARS, 1, 5)
        return out

    def value(self):
        pick = self.r.random()
        if pick < 0.35:
            return self.path() + self.tail()
        if pick < 0.45:
            return "/" + self.path() + self.tail()
        if pick < 0.55:
            return "#" + self.word(SEGMENT_CHARS, 1, 6)
        if pick < 0.6:
            return "?" + self.word("abc", 1, 3) + "=" + self.word("xyz", 1, 3)
        host = self.r.choice(["h.test", "other.test", "b.test"])
        rest = self.r.choice(["", "/", "/" + self.path()])
        return "http://" + host + rest + self.tail()

    def attr(self, name, value):
        quote = self.r.choice(['"', "'", ""])
        return " " + self.case(name) + "=" + quote + value + quote

    def link_tag(self, tag, extra=""):
        names = list(LINKS[tag])
        chosen = self.r.sample(names, self.r.randint(1, len(names)))
        return ("<" + self.case(tag) + "".join(self.attr(n, self.value()) for n in chosen) + extra +
                ">")

    def anchor(self):
        attrs = ""
        pick = self.r.random()
        if pick < 0.7:
            attrs += self.attr("href", self.value())
        if pick >= 0.5:
            name = self.r.choice(["", "#"]) + self.word(SEGMENT_CHARS, 1, 6)
            attrs += self.attr("name", name)
        if self.r.random() < 0.2:
            attrs += self.attr("rel", self.r.choice(["annotation", "Annotation", "next"]))
        if self.r.random() < 0.3:
            attrs += self.attr("title", self.word("abc", 1, 4))
        return "<" + self.case("a") + attrs + ">" + self.text() + "</" + self.case("a") + ">"

    def body_items(self, depth):
        out = ""
        for _ in range(self.r.randint(1, 5)):
            pick = self.r.random()
            if pick < 0.2:
                out += self.text()
            elif pick < 0.5:
                out += self.anchor()
            elif pick < 0.7:
                out += self.link_tag(self.r.choice(["img", "area", "embed"]), " alt=x")
            elif pick < 0.75:
                out += self.link_tag("script") + "</script>"
            elif pick < 0.8 and depth == 0:
                out += (self.link_tag("form") + self.text() + self.link_tag("input", " type=image") +
                        self.body_items(1) + "</form>")
            elif depth < 3:
                tag = self.r.choice(["div", "span", "p", "em"])
                out += "<" + tag + ">" + self.body_items(depth + 1) + "</" + tag + ">"
        return out

    def document(self):
        head = ""
        if self.r.random() < 0.4:
            base = self.r.choice(["http://b.test/base/", "http://h.test/other/x.html", "sub/",
                                  "/top/", "http://other.test/"])
            head += "<base href=\"" + base + "\">"
        for _ in range(self.r.randint(0, 3)):
            pick = self.r.random()
            if pick < 0.4:
                head += self.link_tag("link", " rel=stylesheet")
            elif pick < 0.6:
                head += self.link_tag("script") + "</script>"
            elif pick < 0.8:
                head += "<meta name=" + self.word("abc") + " content=" + self.word("xyz") + ">"
            else:
                head += "<title>" + self.word("abc ", 1, 10) + "</title>"
            head += self.r.choice(["", "\n"])
        body = "<body"
        if self.r.random() < 0.3:
            body += self.attr("background", self.value())
        if self.r.random() < 0.3:
            body += " bgcolor=white"
        body += ">"
        return ("<html><head>" + head + "</head>\n" + body + self.r.choice(["", "\n", "\n\n"]) +
                self.body_items(0) + "</body></html>\n")


def without_dots(path):
    """RFC 3986 remove_dot_segments (urljoin leaves an absolute reference's)."""
    out = []
    segs = path.split("/")
    for i, seg in enumerate(segs):
        last = i == len(segs) - 1
        if seg == ".":
            if last:
                out.append("")
        elif seg == "..":
            if len(out) > 1:
                out.pop()
            if last:
                out.append("")
        else:
            out.append(seg)
    return "/".join(out)


def normal(url):
    """The address as the parser prints it: dot segments removed, an empty
    path written "/"."""
    parts = urlsplit(url)
    return urlunsplit((parts.scheme, parts.netloc, without_dots(parts.path) or "/", parts.query,
                       parts.fragment))


def text_of(node):
    out = ""
    for child in node.childNodes:
        if child.nodeType == child.TEXT_NODE:
            out += child.data
        elif child.nodeType == child.ELEMENT_NODE:
            out += text_of(child)
    return out


def target(resolved, value, same):
    """The anchor's target for document 0x00000001: kind, hint or
    parameters, and the "Search=" and "Fragment=" lines of its record."""
    parts = urlsplit(resolved)
    if not same:
        return ("O", "URL:" + normal(resolved), "")
    lines = ""
    if parts.query:
        lines += "Search=" + parts.query + "\n"
    if parts.fragment:
        lines += "Fragment=" + parts.fragment + "\n"
    if value.startswith("#"):
        return ("D", "Doc=0x00000001", lines)
    path = without_dots(parts.path).lstrip("/")
    hint = "/" if path == "" else path[:-1] if path.endswith("/") else path
    return ("P", "Doc=0x00000001\nHint=" + hint, lines)


def expected(doc):
    tree = html5lib.parse(doc, treebuilder="dom", namespaceHTMLElements=False)
    base = BASE
    bases = tree.getElementsByTagName("base")
    if bases and bases[0].hasAttribute("href"):
        base = urljoin(BASE, bases[0].getAttribute("href"))
    host = urlsplit(base).netloc
    out = []

    def source(value, kind, text):
        resolved = urljoin(base, value)
        same = urlsplit(resolved).netloc == host
        return ("s", normal(resolved), "R" if same else "A",
                "F" if value.startswith("#") else "-", kind, text) + target(resolved, value, same)

    def walk(node):
        for el in node.childNodes:
            if el.nodeType != el.ELEMENT_NODE:
                continue
            tag = el.tagName
            if tag == "a":
                text = text_of(el)
                rel = el.getAttribute("rel") if el.hasAttribute("rel") else ""
                if el.hasAttribute("href"):
                    value = el.getAttribute("href")
                    resolved = urljoin(base, value)
                    plain = value.startswith("#") or urlsplit(resolved).netloc != host
                    if not plain or rel.lower() == "annotation":
                        out.append(source(value, rel or "-", text))
                if el.hasAttribute("name"):
                    out.append(("d", el.getAttribute("name"), text))
            # A LINK in the body is stored as written and makes no link.
            in_body_link = tag == "link" and el.parentNode.tagName != "head"
            for name, kind in LINKS.get(tag, {}).items():
                if el.hasAttribute(name) and not in_body_link:
                    out.append(source(el.getAttribute(name), kind, ""))
            walk(el)

    walk(tree)
    return sorted(out)


def dump_all(docs):
    """The htmllinks lines of each document, from one run of "htmllinks --batch"."""
    result = subprocess.run([HTMLLINKS, BASE, "--batch"], input=batch_input(docs),
                            stdout=subprocess.PIPE, check=True)
    lines = result.stdout.decode("latin-1").splitlines()
    out = []
    at = 0
    for _ in docs:
        end = lines.index("end", at)
        out.append(lines[at:end])
        at = end + 1
    if at != len(lines):
        raise AssertionError("htmllinks --batch printed more than the documents' lines")
    return out


def covered(stretch):
    """The text of a stored stretch: as written, or when it holds markup,
    its text as html5lib reads it."""
    if "<" not in stretch:
        return stretch
    return text_of(html5lib.parseFragment(stretch, treebuilder="dom"))


def ours(lines):
    status = lines[0]
    text = bytes.fromhex(lines[1].split()[1] if lines[1].split()[1] != "-" else "")
    text = text.decode("latin-1")
    out = []
    for line in lines[2:]:
        f = line.split()
        start, end = int(f[1]), int(f[2])
        if f[0] == "s":
            unhex = lambda h: bytes.fromhex(h).decode("latin-1") if h != "-" else ""
            record = "".join(l + "\n" for l in unhex(f[9]).split("\n")
                             if l.startswith(("Search=", "Fragment=")))
            out.append(("s", f[5], f[3], f[4], f[6], covered(text[start:end]), f[7], unhex(f[8]), record))
        else:
            name = bytes.fromhex(f[3]).decode("latin-1") if f[3] != "-" else ""
            out.append(("d", name, covered(text[start:end])))
    return status, sorted(out)


def main():
    global HTMLLINKS
    HTMLLINKS = sys.argv[1]
    files = sys.argv[2:]
    if files:
        docs = [open(f, "rb").read().decode("latin-1") for f in files]
    else:
        g = Gen(SEED)
        docs = [g.document() for _ in range(CORPUS_SIZE)]
    failures = []
    links = 0
    for doc, lines in zip(docs, dump_all(docs)):
        status, mine = ours(lines)
        theirs = expected(doc)
        links += len(theirs)
        if status != "parsed 1 0" or mine != theirs:
            failures.append("document %r\n %s\n ours   %r\n theirs %r" % (doc, status, mine, theirs))
    for f in failures[:10]:
        print(f)
    if failures:
        print("%d of %d documents differ" % (len(failures), len(docs)))
        return 1
    # Guard against a corpus that tests nothing.
    if links < len(docs):
        print("only %d links in the corpus" % links)
        return 1
    print("ok: %d documents, %d links" % (len(docs), links))
    return 0


if __name__ == "__main__":
    sys.exit(main())
