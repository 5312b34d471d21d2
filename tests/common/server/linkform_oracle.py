# Reads an HTML fragment (the file named by the first argument, Latin-1)
# with html5lib and prints, in document order, one JSON line per element:
# ["input", type, name, value, checked] for INPUT elements and ["tag", name]
# for every other element.
import json
import sys

import html5lib

data = open(sys.argv[1], "rb").read().decode("latin-1")
fragment = html5lib.parseFragment(data, namespaceHTMLElements=False)
for element in fragment.iter():
    if element is fragment or not isinstance(element.tag, str):
        continue
    if element.tag == "input":
        print(json.dumps(["input", element.get("type", ""), element.get("name", ""),
                          element.get("value", ""), element.get("checked") is not None]))
    else:
        print(json.dumps(["tag", element.tag]))
