// HtmlInsertParser: the document type, the head (HTML, HEAD, TITLE, META,
// BASE, NEXTID and their end tags), BODY, FRAMESET and SCRIPT.
#include "common/server/htmlinsertparser.h"
#include "common/utils/zrregex.h"

namespace {

// The DOCTYPE patterns, tried in this order: a type word and one quoted
// identifier; the same with a keyword (PUBLIC, SYSTEM) before it; and that
// followed by anything but '>' (a second identifier).
struct DoctypePatterns {
  // Basic POSIX syntax, anchored at the piece's start: "<!", a word, then one captured word (group
  // 1), blanks and one quoted identifier that may contain neither '"' nor '[' (group 2), then only
  // blanks before '>'.
  POSIXRegexpPtr plain = new POSIXRegexp(
      "^<![A-Za-z]\\{1,\\} \\{1,\\}\\([A-Za-z]\\{1,\\}\\) \\{1,\\}\"\\([^\"[]\\{1,\\}\\)\" *>");
  // Groups: 1 the document type, 2 the keyword, 3 the quoted identifier; only blanks may stand
  // between the closing quote and '>'.
  POSIXRegexpPtr keyword = new POSIXRegexp(
      "^<![A-Za-z]\\{1,\\} \\{1,\\}\\([A-Za-z]\\{1,\\}\\) \\{1,\\}\\([A-Za-z]\\{1,\\}\\) "
      "\\{1,\\}\"\\([^\"[]\\{1,\\}\\)\" *>");
  // Same groups as keyword, but anything but '>' may follow the identifier, so a second quoted
  // identifier no longer makes the match fail.
  POSIXRegexpPtr trailing = new POSIXRegexp(
      "^<![A-Za-z]\\{1,\\} \\{1,\\}\\([A-Za-z]\\{1,\\}\\) \\{1,\\}\\([A-Za-z]\\{1,\\}\\) "
      "\\{1,\\}\"\\([^\"[]\\{1,\\}\\)\"[^>]*>");
};

const DoctypePatterns& doctypePatterns() {
  // Compiled once on first use and kept for the rest of the process, so every DOCTYPE uses the
  // same three objects.
  static const DoctypePatterns* p = new DoctypePatterns();
  return *p;
}

// Lower-cases a copy and leaves s as it is, so matched words compare case-insensitively.
RString lower(const RString& s) {
  RString l(s.chars(), s.length());
  l.toLower();
  return l;
}

// Carriage returns are not counted, so a title ending in "\r" keeps it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

// end() is asked first; when it answers false the DOCTYPE is not examined at all.
bool HtmlInsertParser::doctypeTag(RString& piece) {
  if (!end()) return false;
  // Cleared first, so a DOCTYPE without a PUBLIC identifier keeps no id from an earlier one.
  doctypePublicId = RString();
  const int gt = piece.index('>');
  if (gt < 0) {
    error(":no end of DOCTYPE: " + piece + "\n");
    return false;
  }
  const RString copy = workingCopy(piece);
  const DoctypePatterns& patterns = doctypePatterns();
  POSIXRegMatches m(3);
  RString type;
  // match_sub answers 0 on a match, and the patterns go from strict to loose: <!DOCTYPE HTML
  // PUBLIC "id"> fails plain (PUBLIC is not a quote) and matches keyword; with a second quoted
  // identifier after "id" only trailing matches, and no public id is recorded.
  if (patterns.plain->match_sub(copy, m) == 0) {
    type = lower(m[1]);
  } else if (patterns.keyword->match_sub(copy, m) == 0) {
    type = lower(m[1]);
    // Only an HTML PUBLIC declaration records its identifier; SYSTEM or any other keyword is
    // accepted without one.
    if (type == "html" && lower(m[2]) == "public") doctypePublicId = m[3];
  } else if (patterns.trailing->match_sub(copy, m) == 0) {
    type = lower(m[1]);
  } else {
    error(":can't process DOCTYPE: " + copy);
    return false;
  }
  // Checked after matching, so a well-formed declaration of another type gets its own message.
  if (type != "html") {
    error(":document type " + type + " not supported: " + copy);
    return false;
  }
  // The piece is cut only once both checks pass; every failure leaves it as it was.
  cutTag(piece, gt);
  return true;
}

bool HtmlInsertParser::skipTag(RString& piece) {
  const int gt = piece.index('>');
  if (gt < 0) {
    error(":no end of tag: " + piece + "\n");
    return false;
  }
  cutTag(piece, gt);
  return true;
}

// When end() answers false the tag is not even checked for its '>'.
bool HtmlInsertParser::htmlTag(RString& piece) { return end() && skipTag(piece); }

bool HtmlInsertParser::headTag(RString& piece) { return end() && skipTag(piece); }

bool HtmlInsertParser::headEndTag(RString& piece) {
  // Once BODY, FRAMESET or a link tag has set contentStarted, a closing HEAD stops with an error.
  if (contentStarted) {
    error(":unexpected end of header: " + piece + "\n");
    return false;
  }
  return skipTag(piece);
}

bool HtmlInsertParser::titleTag(RString& piece) {
  if (!end()) return false;
  const int gt = piece.index('>');
  if (gt < 0) {
    error(":no end of title: " + piece + "\n");
    return false;
  }
  // Everything after the first '>' is the title, trimmed at both ends: for "<TITLE>\n My\tPage \n"
  // from lands on 'M', to stops after 'e', and the tab then becomes a blank, giving "My Page".
  int from = gt + 1, to = piece.length();
  while (from < to && isSpace(piece[from])) ++from;
  while (to > from && isSpace(piece[to - 1])) --to;
  title = RString(piece.chars() + from, to - from);
  title.replaceChar('\n', ' ').replaceChar('\t', ' ');
  // The piece is emptied, so neither the tag nor the title text is kept.
  piece = RString();
  return true;
}

bool HtmlInsertParser::metaTag(RString& piece) {
  const int gt = piece.index('>');
  if (gt < 0) {
    error(":no end of meta: " + piece + "\n");
    return false;
  }
  const RString copy = workingCopy(piece);
  enum { kNone, kName, kHttpEquiv } pending = kNone;
  RString pendingValue, name, value;
  int entries = 0;
  // 5 skips "<meta"; attributes are read up to the tag's '>'.
  int pos = 5;
  while (pos < gt && readAttrNameEq(copy, pos, name)) {
    // pos beyond gt means the attribute ran past the tag's '>'.
    if (pos > gt) {
      error(":meta with garbled attributes: " + copy);
      return false;
    }
    name.toLower();
    if (!readAttrValue(copy, pos, value) || pos > gt) {
      error(":value of '" + name + "' expected: " + copy);
      return false;
    }
    const bool content = name == "content" || name == "context";
    // Attributes come in pairs: NAME or HTTP-EQUIV first, then CONTENT (or CONTEXT); any other
    // order or attribute stops with an error.
    if (pending == kNone) {
      if (name == "name" || name == "http-equiv") {
        pending = name == "name" ? kName : kHttpEquiv;
        pendingValue = value;
      } else if (content) {
        error(":meta: content without attribute: " + copy);
        return false;
      } else {
        error(":meta: unknown or garbled attributes: " + name);
        return false;
      }
    } else if (content) {
      // Each pair adds one line: NAME="keywords" CONTENT="a,b" gives "\nkeywords=a,b",
      // HTTP-EQUIV="refresh" CONTENT="5" gives "\nHTTPEquiv=refresh=5".
      metaText += pending == kName ? RString("\n") : RString("\nHTTPEquiv=");
      metaText += pendingValue + "=" + value;
      pending = kNone;
      ++entries;
    } else {
      error(":meta: unknown or garbled attributes: " + copy);
      return false;
    }
  }
  // Only completed pairs count; a NAME that no CONTENT follows is no entry.
  if (entries == 0) {
    error(":meta without attributes: " + copy);
    return false;
  }
  cutTag(piece, gt);
  keep(piece);
  return true;
}

bool HtmlInsertParser::baseTag(RString& piece) {
  const int gt = piece.index('>');
  if (gt < 0) {
    error(":no end of base: " + piece + "\n");
    return false;
  }
  const RString copy = workingCopy(piece);
  RString name, value;
  int read = 0;
  // 5 skips "<base".
  int pos = 5;
  while (pos < gt && readAttrNameEq(copy, pos, name)) {
    if (pos > gt) {
      error(":BASE with garbled attributes: " + copy);
      return false;
    }
    name.toLower();
    if (!readAttrValue(copy, pos, value) || pos > gt) {
      error(":value of '" + name + "' expected: " + copy);
      return false;
    }
    ++read;
    if (name == "href") {
      sgmlReporter()->message("BASE: " + value);
      // With localFileBase a base starting with "file" is replaced by "/", and the message reports
      // the replacement.
      if (localFileBase && value.startsWith("file")) {
        value = "/";
        sgmlReporter()->message("SPECIAL BASE: " + value);
      }
      if (!setBase(value)) {
        error(":set local base");
        return false;
      }
    } else if (name == "target") {
      sgmlReporter()->message("BASE: TARGET " + value);
      baseTarget = value;
    } else {
      // Unknown attributes only warn but still count in read, so a BASE with nothing but unknown
      // attributes passes.
      warning(":unknown attribute '" + name + "': " + copy);
    }
  }
  if (read == 0) {
    error(":BASE without attributes: " + copy);
    return false;
  }
  cutTag(piece, gt);
  keep(piece);
  return true;
}

bool HtmlInsertParser::bodyTag(RString& piece) {
  // frameState is 0 before either, 1 after BODY, 2 after FRAMESET; a second BODY or one after
  // FRAMESET is an error.
  if (frameState != 0) {
    error(":two BODY-Tags or mixed with FRAMESET-tag: " + piece + "\n");
    return false;
  }
  // State and contentStarted are set before the '>' check, so a BODY without an end still counts
  // as the start of the content.
  frameState = 1;
  contentStarted = true;
  const int gt = piece.index('>');
  if (gt < 0) {
    error(":no end of tag: " + piece + "\n");
    return false;
  }
  const RString copy = workingCopy(piece);
  RString name, value;
  int pos = 5;
  while (pos < gt && readAttrNameEq(copy, pos, name)) {
    if (pos > gt) {
      error(":BODY tag with garbled attributes: " + copy);
      return false;
    }
    name.toLower();
    if (!readAttrValue(copy, pos, value) || pos > gt) {
      error(":value of '" + name + "' expected: " + copy);
      return false;
    }
    // BACKGROUND becomes a "background" link at offset 0, resolved against the base; every other
    // attribute adds a line such as "\nBody=bgcolor=white", name lower-cased and value as written.
    if (name == "background") {
      URI uri;
      if (!resolve_(value, uri)) return false;
      links.append(new LinkItem(ObjectID(static_cast<uint32_t>(uri.idParam())), uri, "background",
                                RString(), 0));
    } else {
      bodyAttributes += "\nBody=" + name + "=" + value;
    }
  }
  cutTag(piece, gt);
  keep(piece);
  return true;
}

bool HtmlInsertParser::framesetTag(RString& piece) {
  // Unlike BODY, repeated FRAMESET tags are accepted; only an earlier BODY is an error.
  if (frameState == 1) {
    error(":mixed tags FRAMESET and BODY " + piece + "\n");
    return false;
  }
  frameState = 2;
  contentStarted = true;
  if (piece.index('>') < 0) {
    error(":no end of tag: " + piece + "\n");
    return false;
  }
  // The tag is kept whole with its attributes.
  keep(piece);
  return true;
}

bool HtmlInsertParser::scriptTag(RString& piece) {
  if (inScript) {
    error(":SCRIPT nested: " + piece + "\n");
    return false;
  }
  inScript = true;
  // Before the content starts, the whole piece's length counts toward headLength, so the head's
  // size includes script text.
  if (!contentStarted) headLength += piece.length();
  keep(piece);
  return true;
}

bool HtmlInsertParser::scriptEndTag(RString& piece) {
  if (!inScript) {
    error(":unexpected end of SCRIPT: " + piece + "\n");
    return false;
  }
  inScript = false;
  if (!contentStarted) headLength += piece.length();
  keep(piece);
  return true;
}
