#!/usr/bin/python3
"""Reads an HTML page on standard input the way a browser does (html5lib)
and prints what the rendering tests compare, one item a line:
  A <href> TAB <text>     every A with HREF, its text content
  N <name>                every A with NAME
  AREA <shape> TAB <coords> TAB <href>
  LINK <rel> TAB <href>
  BODY <name>=<value>     the BODY attributes, sorted
  IMG <src> TAB <usemap>
  MAP <name>
  TITLE <text>
  META <name or http-equiv> TAB <content>
"""
import sys

import html5lib


def main():
    data = sys.stdin.buffer.read()
    doc = html5lib.parse(data, treebuilder="etree", namespaceHTMLElements=False)
    out = []
    for el in doc.iter():
        tag = el.tag if isinstance(el.tag, str) else ""
        a = el.attrib
        if tag == "a" and "href" in a:
            out.append("A %s\t%s" % (a["href"], "".join(el.itertext())))
        if tag == "a" and "name" in a:
            out.append("N %s" % a["name"])
        if tag == "area":
            out.append("AREA %s\t%s\t%s" % (a.get("shape", ""), a.get("coords", ""), a.get("href", "")))
        if tag == "link":
            out.append("LINK %s\t%s" % (a.get("rel", ""), a.get("href", "")))
        if tag == "body":
            for k in sorted(a):
                out.append("BODY %s=%s" % (k, a[k]))
        if tag == "img":
            out.append("IMG %s\t%s" % (a.get("src", ""), a.get("usemap", "")))
        if tag == "map":
            out.append("MAP %s" % a.get("name", ""))
        if tag == "title":
            out.append("TITLE %s" % "".join(el.itertext()))
        if tag == "meta":
            out.append("META %s\t%s" % (a.get("name", a.get("http-equiv", "")), a.get("content", "")))
    sys.stdout.write("".join(line + "\n" for line in out))


if __name__ == "__main__":
    main()
