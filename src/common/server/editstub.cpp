/*
 * Turns a stored HTML document into a whole page or into its head and body parts. The server
 * record supplies the head's DOCTYPE, META, BASE and TITLE tags and the body offset.
 * mergeAnchorTags fetches the stored text and merges in the tags collected for the document's
 * anchors. Author, rights, times, names, the document to replace and the new-document record live
 * in one function-local Shared instance, so every EditStub in the process reads and writes the
 * same values. buildNewDocumentRecord must run after the setters for its record to carry their
 * values.
 */
#include "common/server/editstub.h"

#include <cstdio>

#include "common/kestova/recordtext.h"
#include "common/server/attributenames.h"
#include "common/utils/zrassert.h"

namespace {

// A receiver that drops every text and lets the caller go on.
class DiscardingSink {
 public:
  bool receive(const RString&) { return false; }
};

// Built once on first use through shared() and never moved, so defaultReceiver can keep the
// address of its own sink member.
struct Shared {
  RString author, rights, timeCreated, timeOpen, timeExpire, newDocumentRecord;
  RStringSet names;
  ObjectID documentToReplace;
  MessageReporter reporter;
  DiscardingSink sink;
  MemberMessageCallback<DiscardingSink> defaultReceiver{&sink, &DiscardingSink::receive};
};

Shared& shared() {
  static Shared values;
  return values;
}

// "Name=value" style values of "HTTPEquiv=", "Meta=" and "Body=": the name is
// the first run of characters other than "=" (leading ones skipped), the
// content what follows the "=" that ends it. False when there is no name.
bool splitNamed(const RString& value, RString& name, RString& content) {
  // Example: "==a=b=c" skips "==" and gives the name "a" and the content "b=c"; "x" gives the name
  // "x" and empty content; "===" gives false.
  int i = 0;
  while (i < value.length() && value[i] == '=') ++i;
  int j = i;
  while (j < value.length() && value[j] != '=') ++j;
  if (j == i) return false;
  name = RString(value.chars() + i, j - i);
  content = j < value.length() ? value.substrFrom(j + 1) : RString();
  return true;
}

// A META name stays unquoted when nothing in it could end or extend the
// attribute; otherwise it is quoted like any value.
RString metaName(const RString& name) {
  // Example: "keywords" stays as it is, while "a b" is quoted.
  for (int i = 0; i < name.length(); ++i) {
    switch (name[i]) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '\f':
      case '"':
      case '\'':
      case '=':
      case '<':
      case '>':
      case '`':
        return htmlQuotedValue(name);
      default:
        break;
    }
  }
  return name;
}

RString escapeTitle(const RString& title) {
  // Only '<' is escaped, which keeps the title from opening a tag: "a<b" becomes "a&lt;b". A title
  // without '<' comes back as it is.
  if (title.index('<') < 0) return title;
  RString out;
  out.reserve(title.length() + 8);
  for (int i = 0; i < title.length(); ++i) {
    if (title[i] == '<')
      out += "&lt;";
    else
      out += title[i];
  }
  return out;
}

uint32_t bodyOffsetOf(const RString& record) {
  RString text;
  // With no BodyOffset field the answer is 0, so the callers' split puts none of the merged text
  // before the body.
  if (!valueOf(record, "BodyOffset=", text)) return 0;
  return ObjectID(text).value();
}

ObjectID documentIdOf(const RString& record) {
  ObjectID id;
  // Reset on failure so the answer never depends on what objectIDOf left in id; a failure gives
  // the default ObjectID.
  if (!objectIDOf(record, id)) id = ObjectID();
  return id;
}

}  // namespace

const char EditStub::kErrorSourceName[] = "EditStub";

EditStub::EditStub(const RString& host, int32_t port, bool binary, bool distributed, bool compress)
    : KvStub(host, port, binary, distributed, compress, kProtocolVersion),
      language_("en"),
      echoMessages_(false) {}

namespace {
KvStub::Options infoOptions(const RString& clientInfo, bool binary, bool distributed,
                            bool compress) {
  KvStub::Options o;
  o.binary = binary;
  o.distributed = distributed;
  o.compress = compress;
  o.version = EditStub::kProtocolVersion;
  o.clientInfo = clientInfo;
  return o;
}
}  // namespace

EditStub::EditStub(const RString& host, int32_t port, const RString& clientInfo, bool binary,
                   bool distributed, bool compress)
    : KvStub(host, port, infoOptions(clientInfo, binary, distributed, compress)),
      language_("en"),
      echoMessages_(false) {}

EditStub::EditStub(const RString& user, const RString& password, const RString& host, int32_t port,
                   bool binary, bool distributed, bool compress)
    : KvStub(user, password, host, port, binary, distributed, compress, kProtocolVersion),
      language_("en"),
      echoMessages_(false) {}

EditStub::~EditStub() {}

void EditStub::setCollection(const RString& name) {
  collectionName_ = name;
  // The id is looked up again on every call, so it follows the server's answer at that time.
  collectionId_ = collectionByName(name);
}

bool EditStub::setLanguage(const RString& code) {
  if (AttributeNames::languageCodes().contains(code)) {
    language_ = code;
    return true;
  }
  // An unknown code does not keep the previous language: it falls back to "en" and the call
  // answers false.
  language_ = "en";
  return false;
}

// Gathers the parents of every id into one array. An id whose lookup fails is skipped. When no
// parent is found at all, out is left unchanged and the answer is false.
bool EditStub::parentsOf(const ObjIdArray& ids, ObjIdArray& out) {
  ObjIdArray all;
  for (int32_t i = 0; i < ids.count(); ++i) {
    ObjIdArray some;
    if (!parents(ids[i], some)) continue;
    for (int32_t k = 0; k < some.count(); ++k) all.insert(some[k]);
  }
  if (all.count() == 0) return false;
  out = all;
  return true;
}

// These read the process-wide Shared values, so a setter called through one stub changes what
// every other stub sees.
const RString& EditStub::author() { return shared().author; }
const RString& EditStub::rights() { return shared().rights; }
const RString& EditStub::timeCreated() { return shared().timeCreated; }
const RString& EditStub::timeOpen() { return shared().timeOpen; }
const RString& EditStub::timeExpire() { return shared().timeExpire; }
const RString& EditStub::newDocumentRecord() { return shared().newDocumentRecord; }
const RStringSet& EditStub::names() { return shared().names; }
ObjectID EditStub::documentToReplace() { return shared().documentToReplace; }
void EditStub::setRights(const RString& v) { shared().rights = v; }
void EditStub::setTimeOpen(const RString& v) { shared().timeOpen = v; }
void EditStub::setTimeCreated(const RString& v) { shared().timeCreated = v; }
void EditStub::setTimeExpire(const RString& v) { shared().timeExpire = v; }
void EditStub::setNames(const RStringSet& v) { shared().names = v; }
void EditStub::setDocument(ObjectID id) { shared().documentToReplace = id; }

void EditStub::resetAttributes() {
  Shared& s = shared();
  // The record is rebuilt right after it is cleared, so after a reset it holds only the type and
  // author lines.
  s.rights = s.timeCreated = s.timeOpen = s.timeExpire = s.newDocumentRecord = RString();
  s.names.clear();
  s.documentToReplace = ObjectID();
  buildNewDocumentRecord();
  resetParent();
}

void EditStub::takeAuthor() {
  Shared& s = shared();
  const RString& id = identity();
  // Example: "root(system)" gives "root" and "(admin)(system)" gives "admin": leading parentheses
  // are skipped, and the name ends at the next parenthesis. Any other identity is taken whole.
  if (id.length() >= 8 && RString(id.chars() + id.length() - 8) == "(system)") {
    int i = 0;
    while (i < id.length() && (id[i] == '(' || id[i] == ')')) ++i;
    int j = i;
    while (j < id.length() && id[j] != '(' && id[j] != ')') ++j;
    s.author = RString(id.chars() + i, j - i);
  } else {
    s.author = id;
  }
}

void EditStub::buildNewDocumentRecord() {
  takeAuthor();
  Shared& s = shared();
  // Creation time and names are not written. Example: author "x" with rights "R:a" and no times
  // gives "Type=Document\nDocumentType=text\nAuthor=x\nRights=R:a".
  RString record("Type=Document\nDocumentType=text\nAuthor=");
  record += s.author;
  if (s.rights.length() > 0) record += RString("\nRights=") + s.rights;
  if (s.timeExpire.length() > 0) record += RString("\nTimeExpire=") + s.timeExpire;
  if (s.timeOpen.length() > 0) record += RString("\nTimeOpen=") + s.timeOpen;
  s.newDocumentRecord = record;
}

MessageReporter& EditStub::chooseReporter(MessageReporter* given, bool echo) {
  if (given) return *given;
  Shared& s = shared();
  // The shared reporter's handlers are set again on every call, which also changes them for
  // earlier callers still holding it. With echo, all three handlers are cleared; otherwise all
  // three go to the receiver that drops every text.
  MessageCallback* handler = echo ? nullptr : &s.defaultReceiver;
  s.reporter.setErrorHandler(handler);
  s.reporter.setWarningHandler(handler);
  s.reporter.setMessageHandler(handler);
  return s.reporter;
}

bool EditStub::getHTMLText(const RString& record, RString& out, bool withHead) {
  HTMLTextRequest request(record);
  request.setWithHead(withHead);
  return getHTMLText(request, out);
}

bool EditStub::getHTMLText(const HTMLTextRequest& request, RString& out) {
  const RString& record = request.record();
  // Only text/html records are handled. Without the head, the stored text comes back unchanged,
  // with no anchor tags merged.
  if (valueOf(record, "MimeType=") != "text/html") return false;
  if (!request.withHead()) {
    RString text;
    if (!getText_whole(RString("ObjectID=") + valueOf(record, "ObjectID=") +
                           "\nPath=" + valueOf(record, "Path="),
                       text))
      return false;
    out = text;
    return true;
  }

  RString page;
  RString value;
  if (valueOf(record, "Vhtml=", value))
    page += RString("<!DOCTYPE HTML PUBLIC ") + htmlQuotedValue(value) + ">\n";
  page += "<HTML>\n<HEAD>\n";
  const struct {
    const char* key;
    const char* open;
  } metas[] = {{"HTTPEquiv=", "<META HTTP-EQUIV="}, {"Meta=", "<META NAME="}};
  for (const auto& m : metas) {
    RStringArray values;
    allValuesOf(record, m.key, values);
    for (int32_t i = 0; i < values.count(); ++i) {
      RString name, content;
      if (!splitNamed(values[i], name, content)) continue;
      page += RString(m.open) + metaName(name) + " CONTENT=" + htmlQuotedValue(content) + ">\n";
    }
  }
  if (valueOf(record, "FrameTarget=", value) && value != "_self")
    page += RString("<BASE TARGET=") + htmlQuotedValue(value) + ">\n";
  page += "<TITLE>";
  // The first three characters of the title value are dropped, so a value of three characters or
  // fewer gives an empty TITLE element.
  if (valueOf(record, "Title=", value) && value.length() > 3)
    page += escapeTitle(value.substrFrom(3));
  page += "</TITLE>\n";

  uint32_t bodyOffset = bodyOffsetOf(record);
  RString merged, background, headLinks;
  if (!mergeAnchorTags(valueOf(record, "Path="), documentIdOf(record), RString(), RString(), merged,
                       background, headLinks, bodyOffset, request.forBrowser(), nullptr, nullptr))
    return false;
  const uint32_t length = static_cast<uint32_t>(merged.length());
  // The body offset is clamped to the merged length: an offset of 120 on 100 bytes puts all 100
  // bytes in the head and leaves the body part empty.
  const int split = static_cast<int>(bodyOffset < length ? bodyOffset : length);
  page += headLinks;
  // What the page adds between the stored text's parts is consumed when the
  // page is stored again: the line feed that ends the generated head only
  // when the text before the body begins with a line break (the first
  // stored run of line breaks is collapsed), and none after the BODY tag,
  // so that storing the page gives back the stored text.
  if (split > 0 && merged[0] != '\n' && merged[0] != '\r')
    page = RString(page.chars(), page.length() - 1);
  page.append(merged.chars(), split);
  page += "</HEAD>";
  const RString bodyType = valueOf(record, "BodyType=");
  // Only an empty or "Body" BodyType gets a BODY tag. Its attributes come from the Body= values
  // whose names pass htmlSafeAttributeName, followed by the background found while merging.
  if (bodyType.length() == 0 || bodyType == "Body") {
    page += "\n<BODY";
    RStringArray values;
    allValuesOf(record, "Body=", values);
    for (int32_t i = 0; i < values.count(); ++i) {
      RString name, content;
      if (!splitNamed(values[i], name, content) || !htmlSafeAttributeName(name)) continue;
      page += RString(" ") + name + "=" + htmlQuotedValue(content);
    }
    if (background.length() > 0) page += RString(" background=") + htmlQuotedValue(background);
    page += ">";
  }
  page.append(merged.chars() + split, merged.length() - split);
  out = page;
  return true;
}

bool EditStub::getHTMLParts(const RString& record, const RString& suffix, const RString& urlPrefix,
                            RString& body, RString& background, RString& headLinks, RString& head,
                            bool forBrowser, AnchorTagDecorator* decorator) {
  // This uses the same merge as getHTMLText, but with the caller's suffix, URL prefix and
  // decorator. head is the merged text before the clamped body offset and body is the rest, with
  // no tags added.
  if (valueOf(record, "MimeType=") != "text/html") return false;
  uint32_t bodyOffset = bodyOffsetOf(record);
  RString merged;
  if (!mergeAnchorTags(valueOf(record, "Path="), documentIdOf(record), suffix, urlPrefix, merged,
                       background, headLinks, bodyOffset, forBrowser, nullptr, decorator))
    return false;
  const uint32_t length = static_cast<uint32_t>(merged.length());
  const int split = static_cast<int>(bodyOffset < length ? bodyOffset : length);
  head = RString(merged.chars(), split);
  body = merged.substrFrom(split);
  return true;
}

bool EditStub::mergeAnchorTags(const RString& path, ObjectID document, const RString& suffix,
                               const RString& urlPrefix, RString& text, RString& background,
                               RString& headLinks, uint32_t& bodyOffset, bool forBrowser,
                               AnchorFilter* filter, AnchorTagDecorator* decorator) {
  // Cleared first, so a failed fetch leaves text empty.
  text = RString();
  RString stored;
  if (!getText_whole(RString("ObjectID=") + document.toString() + "\nPath=" + path, stored))
    return false;
  IntrusiveList insertions;
  RString mapText;
  // bodyOffset is handed through to the merge, and the callers split the merged text at the value
  // it holds afterwards.
  collectTagInsertions(document, insertions, background, headLinks, mapText, suffix, urlPrefix,
                       forBrowser, nullptr, filter, decorator);
  text = mergeTagInsertions(stored, insertions, mapText, bodyOffset);
  return true;
}
