// HtmlInsertParser: A elements, the tags with link attributes, APPLET and
// LINK, turned into LinkItems with offsets into the kept text.
#include "common/server/htmlinsertparser.h"

namespace {

// Upper-cases a copy for messages and "TagAttr=" lines: "usemap" becomes "USEMAP".
RString upper(const char* s) {
  RString u(s);
  u.toUpper();
  return u;
}

}  // namespace

// One link attribute of a tag: its name (lower case), whether it was found,
// where it stood in the piece (from the blanks before it to the end of its
// value) and its value.
struct HtmlInsertParser::LinkAttr {
  const char* name;
  bool found;
  // Starts at the blanks before the attribute (for the first, the tag's first blank), so cutting
  // start..end also removes the separating blank.
  int start;
  // Just after the value, or after the name for an attribute without one.
  int end;
  RString value;
};

bool HtmlInsertParser::resolve_(const RString& text, URI& uri) {
  // uri starts as a copy of baseURI and load reads text from there; baseURI itself is not changed.
  uri = baseURI;
  if (uri.load(text)) return true;
  error(":URL " + text);
  return false;
}

// The part before the first ';' stays in value as the anchor name; the first later segment
// starting "id=" gives the id, read with "0x" before it. For "top;x=1;id=1a2b" value becomes "top"
// and the id comes from "0x1a2b"; without such a segment the id is default-constructed.
ObjectID splitAnchorName(RString& value) {
  const int len = value.length();
  int semi = value.index(';');
  RString name = semi < 0 ? value : RString(value.chars(), semi);
  ObjectID id;
  while (semi >= 0) {
    const int from = semi + 1;
    semi = value.index(';', from);
    const int to = semi < 0 ? len : semi;
    if (to - from >= 3 && value[from] == 'i' && value[from + 1] == 'd' && value[from + 2] == '=') {
      id = ObjectID("0x" + RString(value.chars() + from + 3, to - from - 3));
      break;
    }
  }
  value = name;
  return id;
}

bool HtmlInsertParser::closeAnchor(OpenAnchor* anchor) {
  if (anchor == nullptr) {
    sgmlReporter()->error("Error: closeAnchor: invalid pointer");
    return false;
  }
  int href = -1, name = -1;
  bool annotation = false;
  RString attributes;
  // For a repeated HREF or NAME the last one wins. REL with the value annotation in any case marks
  // the link instead of being listed; every other attribute becomes an "HtmlAttr=name=value" line.
  for (int32_t i = 0; i < anchor->names.count(); ++i) {
    const RString& n = anchor->names[i];
    const RString& v = anchor->values[i];
    if (n == "href") {
      href = i;
    } else if (n == "name") {
      name = i;
    } else {
      RString lv(v.chars(), v.length());
      if (n == "rel" && lv.toLower() == "annotation")
        annotation = true;
      else
        attributes += "HtmlAttr=" + n + "=" + v + "\n";
    }
  }
  // An anchor needs HREF or NAME; the message lists every attribute it had.
  if (href < 0 && name < 0) {
    RString text("Error: anchor without HREF: ");
    for (int32_t i = 0; i < anchor->names.count(); ++i)
      text += "\n\t" + anchor->names[i] + "=" + anchor->values[i];
    sgmlReporter()->error(text);
    return false;
  }
  if (href >= 0) {
    URI uri = baseURI;
    if (!uri.load(anchor->values[href])) {
      sgmlReporter()->error("Error: URL " + anchor->values[href]);
      return false;
    }
    // A link to the base's own scheme, host and port is marked same-server even when load did not
    // mark it.
    if (!uri.sameServer() && uri.scheme() == baseURI.scheme() && uri.host() == baseURI.host() &&
        uri.port() == baseURI.port())
      uri.setSameServer(true);
    // The HREF link spans the kept text from where the A stood to textOffset, the point at which
    // it is closed now.
    LinkItem* item = new LinkItem(ObjectID(static_cast<uint32_t>(uri.idParam())), uri,
                                  annotation ? "annotation" : "", attributes, anchor->start);
    item->setEnd(textOffset);
    links.append(item);
  }
  if (name >= 0) {
    RString value = anchor->values[name];
    const ObjectID id = splitAnchorName(value);
    // The NAME item starts at the same point; beside an HREF it gets zero length, alone it spans
    // the enclosed text. With both attributes both items are added.
    LinkItem* item = new LinkItem(id, value, anchor->start);
    item->setEnd(href >= 0 ? anchor->start : textOffset);
    links.append(item);
  }
  return true;
}

bool HtmlInsertParser::flushAnchors() {
  // Anchors close last-opened first. Each is deleted after closing whatever the result, and a
  // failure stops the flush with the earlier anchors still in the list.
  while (IntrusiveListNode* node = openAnchors.removeLast()) {
    OpenAnchor* anchor = static_cast<OpenAnchor*>(node);
    const bool ok = closeAnchor(anchor);
    delete anchor;
    if (!ok) {
      sgmlReporter()->error("Error: flush: cannot close anchor");
      return false;
    }
  }
  return true;
}

bool HtmlInsertParser::anchorTag(RString& piece) {
  // A new A first closes every open anchor at the current offset, so an unclosed A ends where the
  // next begins.
  if (!flushAnchors()) return false;
  const int gt = piece.index('>');
  if (gt < 0) {
    error(":no end of anchor: " + piece + "\n");
    return false;
  }
  const RString copy = workingCopy(piece);
  // Until it is appended to openAnchors the anchor is owned here, and each error path deletes it.
  OpenAnchor* anchor = new OpenAnchor(textOffset);
  RString name, value;
  // 2 skips "<a".
  int pos = 2;
  while (pos < gt && readAttrNameEq(copy, pos, name)) {
    if (pos > gt) {
      error(":anchor with garbled attributes: " + copy);
      delete anchor;
      return false;
    }
    name.toLower();
    if (!readAttrValue(copy, pos, value) || pos > gt) {
      error(":value of '" + name + "' expected: " + copy);
      delete anchor;
      return false;
    }
    anchor->names.append(name);
    anchor->values.append(value);
  }
  if (anchor->names.count() == 0) {
    error(":anchor without attributes: " + copy);
    delete anchor;
    return false;
  }
  openAnchors.append(anchor);
  // The A tag itself is dropped and only the text after its '>' is kept, so the anchor's offsets
  // cover the enclosed text alone.
  piece = piece.substrFrom(gt + 1);
  keep(piece);
  return true;
}

bool HtmlInsertParser::anchorEndTag(RString& piece) {
  const int gt = piece.index('>');
  if (gt < 0) {
    error(":no end of anchor: " + piece + "\n");
    return false;
  }
  // The '>' is checked first, so an end tag without one leaves the anchors open.
  if (!flushAnchors()) {
    error(":cannot close anchor: " + piece);
    return false;
  }
  piece = piece.substrFrom(gt + 1);
  keep(piece);
  return true;
}

bool HtmlInsertParser::scanLinkAttrs_(const RString& copy, int gt, LinkAttr* attrs, int n) {
  // Attributes begin at the first blank; with none before '>' the loop does not run and nothing is
  // found.
  int pos = copy.index(' ');
  if (pos < 0 || pos > gt) pos = gt;
  int start = pos;
  RString name, value;
  while (pos < gt && readAttrName(copy, pos, name)) {
    if (pos > gt) {
      error(":tag with garbled attributes: " + copy);
      return false;
    }
    name.toLower();
    value = RString();
    // readAttrName allows attributes without '=', such as ISMAP; they get an empty value.
    if (pos < copy.length() && copy[pos] == '=') {
      ++pos;
      if (!readAttrValue(copy, pos, value) || pos > gt) {
        error(":value of '" + name + "' expected: " + copy);
        return false;
      }
    }
    for (int i = 0; i < n; ++i) {
      LinkAttr& a = attrs[i];
      if (name != a.name) continue;
      // Only the sought names are checked for repeats: a second SRC stops the tag with an error, a
      // second ALT does not.
      if (a.found) {
        error(":tag with multiple " + upper(a.name) + " attributes: " + copy);
        return false;
      }
      a.found = true;
      a.start = start;
      a.end = pos;
      a.value = value;
    }
    // The next span starts where this attribute ended, so it includes the blanks between them.
    start = pos;
  }
  return true;
}

void HtmlInsertParser::cutFound_(RString& piece, const LinkAttr* attrs, int n) {
  int from = 0;
  RString out;
  // Takes the found spans in order of start and copies the text between them. For <IMG SRC="a"
  // USEMAP="#m" ALT="x"> both spans go and the piece becomes <IMG ALT="x">.
  for (int k = 0; k < n; ++k) {
    // The found attributes in the order in which they stand.
    const LinkAttr* next = nullptr;
    for (int i = 0; i < n; ++i)
      if (attrs[i].found && attrs[i].start >= from && (!next || attrs[i].start < next->start))
        next = &attrs[i];
    if (next == nullptr) break;
    out.append(piece.chars() + from, next->start - from);
    from = next->end;
  }
  // from stays 0 only when nothing was found, since a span starts at a blank and never at 0; the
  // piece is then left as it was.
  if (from == 0) return;
  out.append(piece.chars() + from, piece.length() - from);
  piece = out;
}

// Resolves the value against the base and adds a zero-length "intag" link at offset whose one
// attribute line names it, e.g. "TagAttr=SRC".
bool HtmlInsertParser::intagItem_(const LinkAttr& attr, int32_t offset) {
  URI uri;
  if (!resolve_(attr.value, uri)) return false;
  LinkItem* item = new LinkItem(ObjectID(static_cast<uint32_t>(uri.idParam())), uri, "intag",
                                "TagAttr=" + upper(attr.name) + "\n", offset);
  item->setEnd(offset);
  links.append(item);
  return true;
}

bool HtmlInsertParser::intagHref(RString& piece) { return intagLink(piece, "href"); }

bool HtmlInsertParser::intagSrc(RString& piece) { return intagLink(piece, "src"); }

bool HtmlInsertParser::intagLink(RString& piece, const char* attribute) {
  const int gt = piece.index('>');
  if (gt < 0) {
    error(":no end of tag: " + piece + "\n");
    return false;
  }
  LinkAttr attr = {attribute, false, 0, 0, RString()};
  if (!scanLinkAttrs_(workingCopy(piece), gt, &attr, 1)) return false;
  if (attr.found) {
    // The link sits at textOffset plus the attribute's position in the piece, where the cut leaves
    // the join; it is added before the cut, and a value that does not parse stops with the piece
    // uncut.
    if (!intagItem_(attr, textOffset + attr.start)) return false;
    cutFound_(piece, &attr, 1);
  }
  // The content starts whether or not the attribute was present.
  contentStarted = true;
  keep(piece);
  return true;
}

namespace {

// The start of the first found attribute of two.
template <class A>
int firstStart(const A* attrs) {
  // When neither is found this answers attrs[1].start; both callers reach it only after at least
  // one find.
  if (attrs[0].found && (!attrs[1].found || attrs[0].start < attrs[1].start)) return attrs[0].start;
  return attrs[1].start;
}

}  // namespace

bool HtmlInsertParser::twoLinkAttrs_(RString& piece, const char* first, const char* second) {
  const int gt = piece.index('>');
  if (gt < 0) {
    error(":no end of tag: " + piece + "\n");
    return false;
  }
  LinkAttr attrs[2] = {{first, false, 0, 0, RString()}, {second, false, 0, 0, RString()}};
  if (!scanLinkAttrs_(workingCopy(piece), gt, attrs, 2)) return false;
  if (attrs[0].found || attrs[1].found) {
    // Both links share the earlier attribute's position, because cutting both spans leaves a
    // single join in the kept text.
    const int32_t offset = textOffset + firstStart(attrs);
    for (const LinkAttr& a : attrs)
      if (a.found && !intagItem_(a, offset)) return false;
    cutFound_(piece, attrs, 2);
  }
  contentStarted = true;
  keep(piece);
  return true;
}

bool HtmlInsertParser::imgTag(RString& piece) { return twoLinkAttrs_(piece, "src", "usemap"); }

bool HtmlInsertParser::figTag(RString& piece) { return twoLinkAttrs_(piece, "src", "imagemap"); }

bool HtmlInsertParser::formTag(RString& piece) { return twoLinkAttrs_(piece, "action", "script"); }

bool HtmlInsertParser::appletTag(RString& piece) {
  const int gt = piece.index('>');
  if (gt < 0) {
    error(":no end of tag: " + piece + "\n");
    return false;
  }
  LinkAttr attrs[2] = {{"code", false, 0, 0, RString()}, {"codebase", false, 0, 0, RString()}};
  if (!scanLinkAttrs_(workingCopy(piece), gt, attrs, 2)) return false;
  const LinkAttr& code = attrs[0];
  const LinkAttr& codebase = attrs[1];
  if (!code.found) {
    error(":APPLET without CODE:" + piece);
    return false;
  }
  // CODE="pkg.Main" gives cls "pkg.Main.class" and path "pkg/Main.class"; with CODEBASE="classes"
  // the path becomes "classes/pkg/Main.class", a '/' added only when the base does not end in one.
  // The path is then resolved against the document's base.
  RString cls = code.value;
  const int len = cls.length();
  if (len < 6 || RString(cls.chars() + len - 6, 6) != ".class") cls += ".class";
  RString path(cls.chars(), cls.length() - 6);
  path.replaceChar('.', '/');
  path += ".class";
  if (codebase.found) {
    const RString& base = codebase.value;
    const bool slash = base.length() > 0 && base[base.length() - 1] == '/';
    path = (slash ? base : base + "/") + path;
  }
  URI uri;
  if (!resolve_(path, uri)) return false;
  // Taken from the scan's positions, which the cut below does not change.
  const int32_t offset = textOffset + firstStart(attrs);
  cutFound_(piece, attrs, 2);
  // Without CODEBASE its line stays empty: "CodeBase=\n".
  LinkItem* item = new LinkItem(ObjectID(static_cast<uint32_t>(uri.idParam())), uri, "applet",
                                "CodeBase=" + codebase.value + "\nCode=" + cls + "\n", offset);
  item->setEnd(offset);
  links.append(item);
  contentStarted = true;
  keep(piece);
  return true;
}

bool HtmlInsertParser::linkTag(RString& piece) {
  const int gt = piece.index('>');
  if (gt < 0) {
    error(":no end of link: " + piece + "\n");
    return false;
  }
  const RString copy = workingCopy(piece);
  RStringArray names, values;
  int href = -1;
  RString name, value;
  // 5 skips "<link".
  int pos = 5;
  while (pos < gt && readAttrNameEq(copy, pos, name)) {
    if (pos > gt) {
      error(":link with garbled attributes: " + copy);
      return false;
    }
    name.toLower();
    if (!readAttrValue(copy, pos, value) || pos > gt) {
      error(":value of '" + name + "' expected: " + copy);
      return false;
    }
    // href takes the index the attribute is about to get; with a repeated HREF the last one wins.
    if (name == "href") href = names.count();
    names.append(name);
    values.append(value);
  }
  if (names.count() == 0) {
    error(":link without attributes: " + copy);
    return false;
  }
  if (href < 0) {
    error(":link without HREF attribute: " + copy);
    return false;
  }
  URI uri;
  if (!resolve_(values[href], uri)) return false;
  RString attributes;
  for (int32_t i = 0; i < names.count(); ++i) {
    if (i == href) continue;
    attributes += "HtmlAttr=" + names[i];
    // The "=value" part is left out when the value equals the name; REL=stylesheet gives
    // "HtmlAttr=rel=stylesheet".
    if (values[i] != names[i]) attributes += "=" + values[i];
    attributes += "\n";
  }
  // The "htmllink" item has offset 0, and the tag is then cut from the piece with only the text
  // after it kept.
  links.append(
      new LinkItem(ObjectID(static_cast<uint32_t>(uri.idParam())), uri, "htmllink", attributes, 0));
  cutTag(piece, gt);
  keep(piece);
  return true;
}
