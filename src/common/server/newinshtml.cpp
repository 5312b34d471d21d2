/*
 * NewInsHTML's insert hook turns the parsed HTML into a stored document. It assembles an attribute
 * list from the title, the caller's attributes, the META lines, the forced attributes and the body
 * facts. It then either inserts a new document under a parent collection, or replaces the
 * attributes and text of an existing one. On replacement, stored anchors whose object id still
 * matches a link are moved and kept, the others are deleted, and only the remaining links reach
 * insertAnchors. Progress advances in steps weighted by the number of links, and every outcome is
 * reported through insrecords with a numeric code.
 */
#include "common/server/newinshtml.h"

#include <cstdlib>

#include "common/errorhandler/errorcollector.h"
#include "common/kestova/recordtext.h"
#include "common/server/attributecommands.h"
#include "common/server/attributenames.h"
#include "common/server/linkitems.h"
#include "common/server/newinshtmlrecords.h"
#include "common/server/versioncontrol.h"

namespace {

// The names given to removeUnchangeable, both for the assembled list and for the stored record on
// replacement.
const char* const kSystemNames[] = {
    "Body",     "BodyType", "BodyOffset", "DocumentType", "FrameTarget", "Meta",    "MimeType",
    "ObjectID", "Title",    "Type",       "Vhtml",        "Parent",      "Subdocs", "GOid",
    "Serv",     "TAnchor",  "Dest",       "GDest",        "Cost",        "TType",   "UGroup",
    "UName",    "RemoteID", "Repl",       "Path"};

// The attributes that the HTML text yields; a replacement removes the stored
// ones first, so that they are replaced rather than accumulated.
const char* const kHtmlDerived[] = {"Body",  "BodyOffset", "BodyType", "FrameTarget",
                                    "Vhtml", "HTTPEquiv",  "Meta"};

bool knownLanguage(const RString& code) { return AttributeNames::languageCodes().contains(code); }

// Each "name=value" line from the text into list; empty lines are skipped,
// the first other line without "=" ends the reading.
void addLines(const RString& text, AttributeList& list) {
  int32_t pos = 0;
  RString name, value;
  while (nextAttribute(text, pos, name, value)) list.addValue(name, value);
}

// The acting user of the connection: a system user's name without its
// "(system)" mark.
RString actingUser(const KvStub& connection) {
  const RString& identity = connection.identity();
  const int n = identity.length();
  // A system identity such as "admin(system)" yields "admin", the first token delimited by "(" or
  // ")".
  if (n >= 8 && identity.substrFrom(n - 8) == "(system)") {
    int pos = 0;
    RString user;
    DelimiterSet cache;
    identity.nextToken(pos, "()", cache, user);
    return user;
  }
  return identity;
}

}  // namespace

NewInsHTML::NewInsHTML(KvStub& connection)
    : connection_(connection),
      language_(AttributeNames::defaultLanguage()),
      flag_(true),
      recordOnly_(false),
      automaticCheckout_(false),
      commitVersion_(false),
      forcedControl_(false),
      strictReplace_(false),
      progress_(nullptr),
      progressStep_(0.0f),
      weight_(1.0f) {
  // Builds the shared name set at construction, so later uses find it ready.
  systemNames();
}

NewInsHTML::~NewInsHTML() {}

const RStringSet& NewInsHTML::systemNames() {
  static const RStringSet* names = [] {
    RStringSet* set = new RStringSet;
    for (const char* name : kSystemNames) set->insert(name);
    return set;
  }();
  return *names;
}

void NewInsHTML::setParentName(const RString& name) {
  parentName_ = name;
  // Spaces become "%20" before insertNew_ looks the name up as a collection.
  parentName_.replaceAll(" ", "%20", false);
}

void NewInsHTML::addForcedAttributes(const AttributeList& list) {
  for (int32_t i = 0; i < list.count(); ++i) forced_.addEntry(list[i]);
}

void NewInsHTML::addForcedAttributesText(const RString& record) { addLines(record, forced_); }

void NewInsHTML::advance_(float amount) {
  // Without a progress object, progress steps are dropped.
  if (progress_) progress_->setValue(progress_->value() + amount, true);
}

// Title, its language, the caller's attribute lines, names, keywords,
// rights and times.
AttributeList NewInsHTML::headAttributes_() {
  AttributeList head;
  RString rest;
  if (titleText_.length() > 0) {
    // Everything after the first line feed is read later as name=value attribute lines.
    const int lf = titleText_.index('\n');
    if (lf >= 0) {
      title_ = titleText_.substr(0, lf - 1);
      rest = titleText_.substrFrom(lf + 1);
    } else {
      title_ = titleText_;  // a single line is the title alone
    }
    titleText_ = RString();
  }
  // A title with ':' as its third character and a known language code before it sets the language;
  // "de:Start" keeps "Start" as the title.
  if (title_.length() > 2 && title_[2] == ':' && knownLanguage(title_.substr(0, 1))) {
    language_ = title_.substr(0, 1);
    title_ = title_.substrFrom(3);
  }
  if (title_.length() == 0 && defaultTitle_.length() > 0) title_ = defaultTitle_;
  // Falls back to the default language whenever it is unknown, including one set by the caller.
  if (!knownLanguage(language_)) language_ = AttributeNames::defaultLanguage();
  addLines(rest, head);
  for (int32_t i = 0; i < names_.count(); ++i) head.addValue("Name", names_[i]);
  // Names and keywords are consumed, so a later document does not inherit them.
  names_.clear();
  for (int32_t i = 0; i < keywords_.count(); ++i) head.addValue("Keyword", keywords_[i]);
  keywords_.clear();
  if (rights_.length() > 0) head.addValue("Rights", rights_);
  if (expireTime_.length() > 0) head.addValue("TimeExpire", expireTime_);
  if (openTime_.length() > 0) head.addValue("TimeOpen", openTime_);
  return head;
}

void NewInsHTML::addBodyAttributes_(AttributeList& list) {
  addLines(bodyAttrs_, list);
  // Only when text preceded the body, written as ObjectID text: 57 becomes "0x00000039".
  if (bodyoffs_ != 0) list.addValue("BodyOffset", ObjectID(uint32_t(bodyoffs_)).toString());
  // A frameset always gets BodyType FrameSet and target "_self"; a body gets BodyType Body only
  // when a base target was found.
  if (docState_ == 2) {
    baseTarget_ = "_self";
    list.addValue("BodyType", "FrameSet");
  } else if (baseTarget_.length() > 0) {
    list.addValue("BodyType", "Body");
  }
  if (baseTarget_.length() > 0) list.addValue("FrameTarget", baseTarget_);
  if (doctype_.length() > 0) list.addValue("Vhtml", doctype_);
  if (title_.length() > 0) list.addValue("Title", language_ + ":" + title_);
}

// The document's list from the head, the caller's, META and forced lists
// and the body; false with error 16 when it holds no title.
bool NewInsHTML::assemble_(AttributeList& list) {
  list = headAttributes_();
  // Saved before any merge, so at the end the forced title overrides every other title.
  const AttributeEntry forcedTitle = forced_.get("Title");
  // attributes_ is consumed, so a second insert does not reuse it.
  list.mergeUpdate(attributes_, false);
  attributes_ = AttributeList();

  AttributeList meta(meta_);
  if (meta.has("Title")) {
    const AttributeEntry titles = meta.get("Title");
    RStringSet prefixed;
    for (int32_t i = 0; i < titles.values().count(); ++i) {
      const RString& t = titles.values()[i];
      // META titles without ':' get "en:", so "Home" becomes "en:Home".
      prefixed.insert(t.index(':') >= 0 ? t : RString("en:") + t);
    }
    meta.remove("Title");
    meta.addEntry(AttributeEntry("Title", prefixed));
  }
  list.mergeUpdate(meta, false);
  meta_ = RString();

  list.mergeUpdate(forced_, false);
  // Taken before removeUnchangeable because Title is a system name and would be removed; the
  // titles are merged back after the body attributes.
  const AttributeEntry titles = list.get("Title");
  list.removeUnchangeable(systemNames(), false, false, false, false);
  addBodyAttributes_(list);
  if (titles.values().count() > 0) {
    AttributeList only;
    only.addEntry(titles);
    list.mergeUpdate(only, false);
  }
  if (forcedTitle.values().count() > 0) {
    list.remove("Title");
    list.addEntry(forcedTitle);
  }
  if (!list.has("Title")) return insrecords::error(16, RString());
  return true;
}

bool NewInsHTML::insert() {
  // Without a body start, error 30 is reported before anything is stored.
  if (!bodyStarted_) return insrecords::error(30, RString());
  documentId_ = ObjectID(0u);
  // Closing open anchors first gives their links an end.
  if (!resolvePendingAnchors()) return false;
  const RString text = buf_;

  weight_ = 1.0f;
  progressStep_ = 1.0f;
  if (progress_) {
    progress_->setValue(0.0f, true);
    const int32_t n = links_.count();
    if (n > 0) {
      // With 10 links the weight is 3 and the step 1/13. Storing the document advances 3/13 and
      // each kept anchor 1/13. Without a progress object both values stay 1.
      weight_ = float(n) * 0.3f;
      progressStep_ = 1.0f / (float(n) + weight_);
    }
  }

  AttributeList list;
  if (!assemble_(list)) return false;
  // Only reports the record as notice 1; nothing is stored.
  if (recordOnly_) {
    insrecords::notice(1, list.toRecord());
    return true;
  }
  const RString user = actingUser(connection_);
  if (replaceId_.value() != 0) return replace_(list, user, text);
  return insertNew_(list, user, text);
}

bool NewInsHTML::insertNew_(AttributeList& list, const RString& user, const RString& text) {
  // The author defaults to the acting user.
  if (!list.has("Author")) list.addValue("Author", user);
  list.addValue("Type", "Document");
  list.addValue("DocumentType", "text");
  list.addValue("MimeType", "text/html");
  if (timeCreated_.length() > 0) list.addValue("TimeCreated", timeCreated_);
  // The parent is looked up by name only when no parent id was given.
  if (parent_.value() == 0 && parentName_.length() > 0)
    parent_ = connection_.collectionByName(parentName_);
  if (parent_.value() == 0) return insrecords::error(27, RString());

  const RString record = list.toRecord();
  ObjectID id;
  if (!connection_.InsDoc(record, parent_, text, id)) {
    advance_(1.0f);
    insrecords::interfaceError(connection_);
    return insrecords::error(28, record);
  }
  documentId_ = id;
  advance_(weight_ * progressStep_);
  insrecords::notice(29, id.toString());
  if (!insertAnchors()) return false;
  // reset empties links_ and the text, so it must follow insertAnchors.
  reset();

  ZRVersionControl control(&connection_, automaticCheckout_, forcedControl_, commitVersion_, false);
  ObjIdArray visited;
  // Forced control with commit checks the new document in; forced control alone checks it out;
  // otherwise there is no version step.
  if (forcedControl_ && commitVersion_)
    return control.checkIn(documentId_, RString(), visited, ZRVersionControl::kAnyNumber,
                           ZRVersionControl::kAnyNumber, RString(), false);
  if (forcedControl_) return control.checkOut(documentId_, RString(), visited, false);
  return true;
}

bool NewInsHTML::replace_(AttributeList& list, const RString& user, const RString& text) {
  documentId_ = replaceId_;
  // Links that cannot become anchors are refused before anything changes.
  if (!checkLinks_()) return false;
  ZRVersionControl control(&connection_, automaticCheckout_, forcedControl_, commitVersion_, false);
  RString record;
  if (!control.ZRVersionGetAndLock(documentId_, record))
    return insrecords::error(17, documentId_.toString());
  ObjectID locked;
  // When the locked record names its own ObjectID, that id becomes the document id that every
  // later change and the unlock use.
  if (objectIDOf(record, locked)) documentId_ = locked;

  // From here on every answer releases the lock.
  struct Unlock {
    ZRVersionControl& control;
    ObjectID id;
    ~Unlock() { control.ZRVersionUnlock(id); }
  } unlock{control, documentId_};

  const RString type = valueOf(record, "DocumentType=");
  // Only text documents of MIME type text/html may be replaced; error 18 carries the quoted value
  // that did not match.
  if (type != "text") return insrecords::error(18, "'" + type + "'");
  const RString mime = valueOf(record, "MimeType=");
  if (mime != "text/html") return insrecords::error(18, "'" + mime + "'");
  const RString path = valueOf(record, "Path=");

  AttributeList stored(record);
  const AttributeEntry storedTitles = stored.get("Title");
  AttributeList derived;
  for (const char* name : kHtmlDerived) {
    AttributeEntry entry;
    if (stored.lookup(name, entry)) derived.addEntry(entry);
  }
  // HTTPEquiv is not a system name, so unlike the other derived names it has to be removed here to
  // keep it out of current.
  stored.remove("HTTPEquiv");
  if (!ChangeAttr::changeAttributes(connection_, AttributeList(), derived, record, false))
    return insrecords::error(20, documentId_.toString());

  stored.removeUnchangeable(systemNames(), false, false, false, false);
  // ObjectID and the stored titles were dropped with the system names and are put back into
  // current.
  stored.addValue("ObjectID", documentId_.toString());
  for (int32_t i = 0; i < storedTitles.values().count(); ++i)
    stored.addValue("Title", storedTitles.values()[i]);
  const RString current = stored.toRecord();

  if (control.versionsSupported()) {
    // Asked of the document as the caller named it: the locked record may
    // be its experimental version's.
    ObjectID version = replaceId_;
    bool controlled = false, experimental = false;
    uint32_t major = 0, minor = 0;
    if (control.versionState(version, controlled, experimental, major, minor) && experimental)
      list.remove("Name");  // names are not changed on an experimental version
  }
  if (!Attributes::updateAttributes(connection_, current, list, RStringSet(), false, strictReplace_,
                                    false, false, false)) {
    advance_(1.0f);
    insrecords::interfaceError(connection_);
    return insrecords::error(20, documentId_.toString());
  }
  if (!connection_.EditText(documentId_, path, user, text)) {
    advance_(1.0f);
    insrecords::interfaceError(connection_);
    return insrecords::error(21, documentId_.toString());
  }
  advance_(weight_ * progressStep_);
  // When a step after the first deletion fails, warning 31 names every
  // anchor deleted so far.
  RString deleted;
  // Any earlier failure returns before the text is edited; a failure from here on leaves the new
  // text stored.
  if (reconcileAnchors_(deleted) && insertAnchors()) return true;
  if (deleted.length() > 0) insrecords::warning(31, deleted);
  return false;
}

// The stored anchors whose object id still occurs in a link stay, moved to
// the link's offsets; the others are deleted. The links they matched leave
// links_, so that only new links become anchors.
bool NewInsHTML::reconcileAnchors_(RString& deleted) {
  ObjIdArray ids;
  RStringArray records;
  if (!connection_.anchors(documentId_, ids) ||
      !connection_.ObjectByIdQuery(ids, RString(), records, 0)) {
    insrecords::interfaceError(connection_);
    return insrecords::error(22, RString());
  }
  // Walks up to the shorter of the two arrays.
  for (int32_t i = 0; i < ids.count() && i < records.count(); ++i) {
    const ObjectID anchor = ids[i];
    // The object part of the global id, the second of its two ids.
    const RString goid = valueOf(records[i], "GOid=");
    const ObjectID objectPart(
        uint32_t(std::strtoul(goid.length() > 11 ? goid.chars() + 11 : "", nullptr, 0)));
    // An objectPart of 0 matches the first link whose id is still 0.
    LinkItem* link = find_link_item(links_, objectPart);
    if (!link) {
      insrecords::notice(25, anchor.toString());
      if (!connection_.DeleteObject(anchor)) {
        insrecords::interfaceError(connection_);
        return insrecords::error(26, anchor.toString());
      }
      if (deleted.length() > 0) deleted += " ";
      deleted += anchor.toString();
      continue;
    }
    advance_(progressStep_);
    insrecords::notice(23, anchor.toString());
    if (!update_anchor_position(connection_, anchor, *link))
      return insrecords::error(24, anchor.toString());
    // The matched link is deleted, so insertAnchors does not create it again and a second anchor
    // with the same id matches the next such link.
    links_.remove(link);
    delete link;
  }
  return true;
}

bool update_anchor_position(KvStub& connection, ObjectID anchor, const LinkItem& item) {
  RString record;
  if (!connection.GetObject(anchor, record)) return false;
  const RString old = valueOf(record, "Position=");
  // Two ObjectID texts, start then end: start 16 and end 40 give "0x00000010 0x00000028".
  const RString now =
      ObjectID(uint32_t(item.start)).toString() + " " + ObjectID(uint32_t(item.end)).toString();
  // An unchanged position sends no change.
  if (old == now) return true;
  return connection.ChangeObject(anchor, "rem Position=" + old + "\nadd Position=" + now);
}
