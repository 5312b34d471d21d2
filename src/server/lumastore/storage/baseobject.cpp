/*
 * Holds one record's attribute text and converts it between client form (a "Type=" line) and
 * stored form (TType layers). transform runs storedForm, and reTransform runs clientFormOfLinkDest
 * to go back. readRecord reads the stream format of an "ObjectID=" or "DbjectID=" line, a "Size="
 * line and that many body bytes, and passes header and text to callbacks so that both operator>>
 * forms share it. Most edits rebuild the text through nextAttribute, so each line comes out as
 * "name=value\n". maskPasswords hides Passwd values in the diagnostics printed here and in
 * base.cpp.
 */
#include "server/lumastore/storage/baseobject.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"
#include "common/utils/zrregex.h"

namespace {

// Longest header line and body a stream reader takes (one 4096-byte buffer).
const int kLineLimit = 4095;
// What replaces the value of a Passwd line in diagnostics.
const char kPasswordMark[] = "********";

void appendLine(RString& out, const RString& name, const RString& value) {
  out += name;
  out += '=';
  out += value;
  out += '\n';
}

// names is a list ended by nullptr; the comparison is exact.
bool isOneOf(const RString& name, const char* const* names) {
  for (; *names != nullptr; ++names)
    if (name == *names) return true;
  return false;
}

// Attributes that storedForm puts into the common layer, before the type's own layer, for anchors,
// documents and collections.
const char* const kCommon[] = {"Author", "TimeCreated", "TimeModified", "RemoteID",
                               "Repl",   "TimeOpen",    "TimeExpire",   "Rights",
                               "Title",  "Keyword",     nullptr};
// Collection attributes moved into the subtype layer once a collection or container type line has
// been seen.
const char* const kSubtypeAttributes[] = {"UServer",       "ZR_KeyQuery",     "ZR_ContentQuery",
                                          "ZR_Subscriber", "ZR_DC_ClassName", nullptr};
// Lines removed by removeVersionAttributes.
const char* const kVersionAttributes[] = {"Name",
                                          "Repl",
                                          "TimeCreated",
                                          "TimeModified",
                                          "ZR_VersionOwner",
                                          "ZR_VersionTime",
                                          "ZR_VersionComment",
                                          "ZR_VersionLabel",
                                          "ZR_VersionName",
                                          "ZR_BirthPlaceID",
                                          "ZR_BirthPlaceHint",
                                          "ZR_BirthTimeCreated",
                                          nullptr};

// The first attribute line of text; false when there is none.
bool firstAttribute(const RString& text, RString& name, RString& value) {
  int32_t pos = 0;
  return nextAttribute(text, pos, name, value);
}

// Client form to stored form by the kind's rule; text holds a "Type=" value.
RString storedForm(const RString& text, const RString& type) {
  // The rule is picked by the Type value: Link, User, Anchor, or Document. A Document whose
  // DocumentType is "collection" takes the collection rule, and any other type gives empty text.
  enum Rule { kLink, kUser, kAnchor, kDocument, kCollection } rule;
  if (type == "Link") {
    rule = kLink;
  } else if (type == "User") {
    rule = kUser;
  } else if (type == "Anchor") {
    rule = kAnchor;
  } else if (type == "Document") {
    RString documentType;
    rule = valueOf(text, RString("DocumentType="), documentType) && documentType == "collection"
               ? kCollection
               : kDocument;
  } else {
    return RString();
  }

  RString common, other, priceAndName, documentLayer, subtype;
  bool subtypeSet = false;
  int32_t pos = 0;
  RString name, value;
  while (nextAttribute(text, pos, name, value)) {
    // These are derived from the record itself, so none of them is carried into stored form.
    if (name == "ObjectID" || name == "Size" || name == "Type") continue;
    // Link and User keep every other line in its order, common attributes included, behind their
    // TType line.
    if (rule == kLink || rule == kUser) {
      appendLine(other, name, value);
    } else if (isOneOf(name, kCommon)) {
      appendLine(common, name, value);
    } else if (rule == kAnchor) {
      appendLine(other, name, value);
    } else if (rule == kDocument) {
      if (name == "Price" || name == "Name") {
        appendLine(priceAndName, name, value);
      } else if (name == "DocumentType") {
        // DocumentType goes to the front of the document layer wherever it appeared. For example,
        // Author=x, Name=y, Body=z, DocumentType=pdf gives
        // "TType=LinkDest\nTLinkDest=CollMember\nAuthor=x\nTCollMember=Document\nName=y\nTDocument=pdf\nBody=z\n".
        RString line("TDocument=");
        line += value;
        line += '\n';
        documentLayer = line + documentLayer;
      } else {
        appendLine(documentLayer, name, value);
      }
    } else {  // collection
      if (name == "DocumentType") continue;
      const bool collectionLine = name == "CollectionType" || name == "TCollection";
      const bool containerLine = name == "ContainerType" || name == "TContainer";
      if (collectionLine || containerLine) {
        // Only the first collection or container type line counts; later ones are dropped.
        if (!subtypeSet) {
          appendLine(subtype, collectionLine ? RString("TCollection") : RString("TContainer"),
                     value);
          subtypeSet = true;
        }
      } else if (subtypeSet && isOneOf(name, kSubtypeAttributes)) {
        appendLine(subtype, name, value);
      } else {
        appendLine(other, name, value);
      }
    }
  }

  switch (rule) {
    case kLink:
      return RString("TType=Link\n") + other;
    case kUser:
      return RString("TType=User\n") + other;
    case kAnchor:
      return RString("TType=LinkDest\nTLinkDest=CollMember\n") + common + "TCollMember=Anchor\n" +
             other;
    case kDocument:
      return RString("TType=LinkDest\nTLinkDest=CollMember\n") + common + "TCollMember=Document\n" +
             priceAndName + documentLayer;
    case kCollection:
      return RString("TType=LinkDest\nTLinkDest=Collection\n") + common + other + subtype;
  }
  return RString();
}

// Appends the lines from pos up to (not including) the first line named
// stop, leaving pos after that line; true with its value when found.
bool collectUntil(const RString& text, int32_t& pos, const char* stop, RString& out,
                  RString& stopValue) {
  RString name, value;
  while (nextAttribute(text, pos, name, value)) {
    if (name == stop) {
      stopValue = value;
      return true;
    }
    appendLine(out, name, value);
  }
  return false;
}

void appendRest(const RString& text, int32_t pos, RString& out) {
  RString name, value;
  while (nextAttribute(text, pos, name, value)) appendLine(out, name, value);
}

// Stored form (first line TType=LinkDest, read already) to client form.
RString clientFormOfLinkDest(const RString& text, int32_t pos) {
  RString collected, linkDest;
  // Without a TLinkDest line the lines read so far come back with no Type line.
  if (!collectUntil(text, pos, "TLinkDest", collected, linkDest)) return collected;
  if (linkDest == "CollMember") {
    RString collMember;
    if (!collectUntil(text, pos, "TCollMember", collected, collMember)) return collected;
    if (collMember == "Anchor") {
      RString out("Type=Anchor\n");
      out += collected;
      appendRest(text, pos, out);
      return out;
    }
    if (collMember == "Document") {
      RString out("Type=Document\n");
      out += collected;
      RString documentType;
      // Name and Price lines come before TDocument in stored form, so DocumentType follows them
      // here, reversing storedForm.
      if (collectUntil(text, pos, "TDocument", out, documentType))
        appendLine(out, "DocumentType", documentType);
      appendRest(text, pos, out);
      return out;
    }
    return collected;
  }
  if (linkDest == "Collection") {
    // In the collection form, TCollection turns back into CollectionType and every other line is
    // kept in order.
    if (verbose_flag) std::cerr << "  (value == rsupperCollection)" << std::endl;
    RString out("Type=Document\nDocumentType=collection\n");
    out += collected;
    RString name, value;
    while (nextAttribute(text, pos, name, value)) {
      if (name == "TCollection") {
        if (verbose_flag) std::cerr << "    TCollection= " << value.chars() << std::endl;
        appendLine(out, "CollectionType", value);
      } else {
        appendLine(out, name, value);
      }
    }
    return out;
  }
  return collected;
}

// Rebuilds text line by line: keep(name, value) decides, and may change the
// value.
template <class Keep>
RString rebuild(const RString& text, Keep keep) {
  RString out, name, value;
  int32_t pos = 0;
  while (nextAttribute(text, pos, name, value))
    if (keep(name, value)) appendLine(out, name, value);
  return out;
}

// Start of the first line "name=value" (at the text's start or after a
// newline), or -1.
int32_t findLine(const RString& text, const RString& name, const RString& value) {
  // A line matches only when its length is exactly that of "name=" plus value and both parts
  // compare equal. A mere prefix does not match.
  RString key = name + "=";
  const int32_t n = text.length();
  for (int32_t start = 0; start < n;) {
    int32_t end = text.index('\n', start);
    if (end < 0) end = n;
    if (end - start == key.length() + value.length() &&
        text.substr(start, start + key.length() - 1) == key &&
        text.substr(start + key.length(), end - 1) == value)
      return start;
    start = end + 1;
  }
  return -1;
}

// One line of at most kLineLimit bytes up to a newline.
enum LineRead { kNothing, kLine, kTooLong, kEndOfInput };
// One 4096-byte buffer holds a line of at most kLineLimit bytes plus its terminator.
LineRead readLine(std::istream& in, std::string& line) {
  char buffer[kLineLimit + 1];
  in.getline(buffer, sizeof buffer);
  const std::streamsize got = in.gcount();
  if (got == 0) return kNothing;
  // getline counts the newline it extracted in gcount. A buffer filled before any newline sets
  // failbit without eof, which is the too-long case.
  const bool ended = !in.fail() && !in.eof();  // newline taken
  line.assign(buffer, static_cast<size_t>(got - (ended ? 1 : 0)));
  if (ended) return kLine;
  if (in.eof()) {
    // Ended by the end of input: the last line had no newline.
    if (!in.fail()) in.setstate(std::ios::failbit);
    return kEndOfInput;
  }
  return kTooLong;
}

std::string maskedLine(const std::string& line) {
  return std::string(maskPasswords(RString(line.data(), static_cast<int>(line.size()))).chars());
}

// The state becomes badbit alone, so the stream is no longer good and later reads stop.
void markBad(std::istream& in) { in.clear(std::ios::badbit); }

// Reads one record; the callbacks receive the header and the text.
template <class OnHeader, class OnText>
void readRecord(std::istream& in, const char* form, OnHeader onHeader, OnText onText) {
  // A stream that is not good on entry ends the process.
  if (!in.good()) {
    std::cerr << "Fatal: operator >>( istream&, " << form << "): stream not good" << std::endl;
    std::exit(1);
  }
  std::string line;
  bool deleted = false;
  // Lines before the header are skipped. "ObjectID=" starts a live record and "DbjectID=" a
  // deleted one, with the id read from the 9 characters after either prefix.
  for (;;) {
    if (!in.good()) return;
    switch (readLine(in, line)) {
      case kNothing:
        return;
      case kTooLong:
        std::cerr << "Error: line too long:\n" << maskedLine(line) << std::endl;
        markBad(in);
        return;
      case kEndOfInput:
        std::cerr << "Warning: last object has no size-entry (ignored)" << std::endl;
        return;
      case kLine:
        break;
    }
    if (line.compare(0, 9, "ObjectID=") == 0) {
      deleted = false;
      break;
    }
    if (line.compare(0, 9, "DbjectID=") == 0) {
      deleted = true;
      break;
    }
  }
  const ObjectID id(line.c_str() + 9);
  onHeader(id, deleted);

  const LineRead sizeRead = readLine(in, line);
  if (sizeRead == kNothing) {
    std::cerr << "Warning: object " << id << " has no size-entry (ignored)" << std::endl;
    return;
  }
  if (sizeRead == kTooLong) {
    std::cerr << "Error: (" << id << ") line too long:\n" << maskedLine(line) << std::endl;
    markBad(in);
    return;
  }
  if (line.compare(0, 5, "Size=") != 0) {
    std::cerr << "Error: object " << id << " has no size-entry" << std::endl;
    markBad(in);
    return;
  }
  // The Size value is parsed the way an ObjectID text is, matching the "0x%08x" that operator<<
  // writes. A body larger than kLineLimit is refused.
  const uint32_t size = ObjectID(line.c_str() + 5).value();
  if (size > static_cast<uint32_t>(kLineLimit)) {
    std::cerr << "Error: (" << id << ") size too long" << std::endl;
    markBad(in);
    return;
  }
  // Clears the failbit that readLine set at end of input, so that the body read is attempted.
  if (sizeRead == kEndOfInput) in.clear(in.rdstate() & ~std::ios::failbit);
  char body[kLineLimit + 1];
  in.read(body, static_cast<std::streamsize>(size));
  // A body shorter than Size leaves the record unset, with only a warning.
  if (in.fail()) {
    std::cerr << "Warning: object " << id << " truncated (ignored)" << std::endl;
    return;
  }
  RString text(body, static_cast<int>(size));
  // A non-empty text always ends in a newline, as nextAttribute expects of a last line.
  if (text.length() > 0 && text[text.length() - 1] != '\n') text += '\n';
  onText(id, text, deleted);
}

}  // namespace

BaseObject::BaseObject() : deleted_(false) {}

// Normalises client text. Only the first ObjectID counts, and Size lines and lines with an empty
// name or value are dropped. Every other line is rewritten as "name=value\n".
BaseObject::BaseObject(const RString& attributeText) : deleted_(false) {
  bool haveId = false;
  RString name, value;
  int32_t pos = 0;
  while (nextAttribute(attributeText, pos, name, value)) {
    if (name == "ObjectID") {
      if (!haveId) id_ = ObjectID(value);
      haveId = true;
      continue;
    }
    if (name == "Size" || name.length() == 0 || value.length() == 0) continue;
    appendLine(text_, name, value);
  }
}

BaseObject::BaseObject(ObjectID id, const RString& text, bool deleted)
    : id_(id), text_(text), deleted_(deleted) {
  if (text_.length() > 0 && text_[text_.length() - 1] != '\n') text_ += '\n';
}

BaseObject::~BaseObject() {}

// Text whose first line is TType is already in stored form and stays. Text with no lines, or no
// "Type=" value, becomes empty, and a type storedForm does not know empties it too.
void BaseObject::transform() {
  RString name, value;
  if (!firstAttribute(text_, name, value)) {
    text_ = RString();
    return;
  }
  if (name == "TType") return;
  RString type;
  if (!valueOf(text_, RString("Type="), type)) {
    text_ = RString();
    return;
  }
  text_ = storedForm(text_, type);
}

// Only TType=Link and TType=LinkDest are converted. Other stored kinds, such as User, keep their
// stored text, and text without lines becomes empty.
void BaseObject::reTransform() {
  if (verbose_flag) std::cerr << "BaseObject::reTransform()" << std::endl;
  RString name, value;
  int32_t pos = 0;
  if (!nextAttribute(text_, pos, name, value)) {
    text_ = RString();
    return;
  }
  if (name != "TType") return;
  if (value == "Link") {
    RString out("Type=Link\n");
    // pos is past the TType line, so every later line follows "Type=Link\n" unchanged.
    appendRest(text_, pos, out);
    text_ = out;
  } else if (value == "LinkDest") {
    text_ = clientFormOfLinkDest(text_, pos);
  }
}

void BaseObject::convertVersionTime() {
  text_ = rebuild(text_, [](const RString& name, RString& value) {
    if (name == "ZR_VersionTime") expandYear(value);
    return true;
  });
}

void BaseObject::removeVersionAttributes() {
  text_ = rebuild(text_,
                  [](const RString& name, RString&) { return !isOneOf(name, kVersionAttributes); });
}

void BaseObject::removeVersionAttributes(const RString& author) {
  // Besides dropping the version attributes, every Author line takes the given author.
  text_ = rebuild(text_, [&author](const RString& name, RString& value) {
    if (isOneOf(name, kVersionAttributes)) return false;
    if (name == "Author") value = author;
    return true;
  });
}

void BaseObject::setPath(const RString& path) {
  bool found = false;
  // Every Path line takes the new value, and one line is appended only when there was none.
  text_ = rebuild(text_, [&](const RString& name, RString& value) {
    if (name == "Path") {
      value = path;
      found = true;
    }
    return true;
  });
  if (!found) appendLine(text_, "Path", path);
}

bool BaseObject::removeAttribute(const RString& name, const RString& value) {
  const int32_t start = findLine(text_, name, value);
  if (start < 0) return false;
  int32_t end = text_.index('\n', start);
  // Keeps everything up to and including the newline before the line, then everything after the
  // line's own newline. For example, removing B=2 from "A=1\nB=2\nC=3\n" gives "A=1\nC=3\n". Only
  // the first match is removed.
  RString out = start > 0 ? text_.substr(0, start - 1) : RString();
  if (end >= 0) out += text_.substrFrom(end + 1);
  text_ = out;
  return true;
}

bool BaseObject::removeMatchingAttributes(const RString& name, const RString& pattern) {
  CompactRegexp re(pattern.chars(), pattern.length());
  bool removed = false;
  text_ = rebuild(text_, [&](const RString& n, RString& value) {
    if (n != name) return true;
    RString copy = value;  // the matcher takes a writable text
    std::string bytes(copy.chars(), static_cast<size_t>(copy.length()));
    bytes.push_back('\0');
    // A NUL is added to the buffer, and a line is removed only when the match covers its whole
    // value. For example, pattern "a.*" removes "abc" but not "xabc".
    const int len = re.match(&bytes[0], copy.length(), 0);
    if (len == copy.length()) {
      removed = true;
      return false;
    }
    return true;
  });
  return removed;
}

void BaseObject::addAttribute(const RString& name, const RString& value) {
  appendLine(text_, name, value);
}

void BaseObject::dropAttributes(const RStringSet& names) {
  text_ = rebuild(text_, [&names](const RString& name, RString& value) {
    // Lines with empty values are dropped as well as the named ones.
    return value.length() > 0 && !names.contains(name);
  });
}

bool BaseObject::linkType(RString& value) const {
  RString name, v;
  int32_t pos = 0;
  // The first LinkType line wins.
  while (nextAttribute(text_, pos, name, v)) {
    if (name == "LinkType") {
      value = v;
      return true;
    }
  }
  return false;
}

std::istream& operator>>(std::istream& in, BaseObject& record) {
  readRecord(
      in, "BaseObject&",
      [&record](ObjectID id, bool deleted) {
        record.id_ = id;
        record.deleted_ = deleted;
      },
      [&record](ObjectID, const RString& text, bool) { record.text_ = text; });
  return in;
}

std::istream& operator>>(std::istream& in, BaseObject*& record) {
  // Any previous record is deleted first, and the pointer stays null unless a complete body is
  // read.
  delete record;
  record = nullptr;
  readRecord(
      in, "BaseObject*&", [](ObjectID, bool) {},
      [&record](ObjectID id, const RString& text, bool deleted) {
        record = new BaseObject(id, text, deleted);
      });
  return in;
}

std::ostream& operator<<(std::ostream& out, const BaseObject& record) {
  char size[16];
  // The size is written as 0x plus eight hex digits. An extra newline after the body separates
  // records.
  std::snprintf(size, sizeof size, "0x%08x", record.size());
  out << "ObjectID=" << record.id() << "\nSize=" << size << "\n";
  out.write(record.rest().chars(), record.rest().length());
  return out << "\n";
}

FILE* operator<<(FILE* out, const BaseObject& record) {
  std::fprintf(out, "ObjectID=0x%08x\nSize=0x%08x\n", record.id().value(), record.size());
  std::fwrite(record.rest().chars(), 1, static_cast<size_t>(record.rest().length()), out);
  std::fputc('\n', out);
  return out;
}

void expandYear(RString& time) {
  const int n = time.length();
  // Two-digit years starting a date are widened: years 69 to 99 become 19xx and the others 20xx.
  // For example, "95/03/01" becomes "1995/03/01", "68" becomes "2068" and "05" becomes "2005". A
  // third character other than '/' leaves the text unchanged.
  if (n < 2) return;
  const char a = time[0], b = time[1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return;
  if (n != 2 && time[2] != '/') return;
  const bool nineteen = a == '7' || a == '8' || a == '9' || (a == '6' && b == '9');
  time = RString(nineteen ? "19" : "20") + time;
}

RString maskPasswords(const RString& text) {
  // Text with no "Passwd=" anywhere comes back unchanged. Otherwise every line starting with it
  // gets the mark as its value, and a missing final newline stays missing.
  if (text.index("Passwd=") < 0) return text;
  RString out;
  const int32_t n = text.length();
  for (int32_t start = 0; start < n;) {
    int32_t end = text.index('\n', start);
    const int32_t stop = end < 0 ? n : end;
    RString line = stop > start ? text.substr(start, stop - 1) : RString();
    if (line.startsWith(RString("Passwd="))) line = RString("Passwd=") + kPasswordMark;
    out += line;
    if (end >= 0) out += '\n';
    start = stop + 1;
  }
  return out;
}
