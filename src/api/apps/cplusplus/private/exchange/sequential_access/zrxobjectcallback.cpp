/*
 * Handles the tags of one OBJECT element in a sequential exchange parse and passes what it reads
 * to the parse manager and to the callbacks around it. HISTORY_OBJECT tags become records of
 * versionHistory_. Each VERSION tag pushes a ZRXVersionCallback that shares parent_ and
 * currentVersionHistory_. The end of VERSION_HISTORY has the manager fill currentVersionHistory_
 * for the parent object. At the OBJECT end tag the callback runs the delete check, pops itself and
 * hands versions_ or the object ids to the callback now on top; failures go out as reasons of
 * kSource, and a false answer ends the parse.
 */
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxobjectcallback.h"

#include <cstdio>
#include <iostream>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxchildrencallback.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxcontainercallback.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrximportutil.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxversioncallback.h"
#include "common/exchange/utils/zrxelement.h"
#include "common/exchange/utils/zrxul32.h"
#include "common/utils/strcontainers.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

// Location string passed to ZR_ASSERT when a check fails.
const char* const kPath =
    "src/api/apps/cplusplus/private/exchange/sequential_access/ZRXObjectCallback";
// Trace tag of the ZR_VERBOSE lines in the start and end handlers.
const char* const kTags = "DEB_ZRX_TAGS";

// A MAJOR or MINOR value: 8 hex digits, 0 when missing or bad.
int32_t number(const ZRXElement* element, const char* name) {
  uint32_t value = 0;
  // On a failed parse the result is 0, whatever parse left in value.
  if (!ZRXUL32::parse(element->attribute(name), value)) return 0;
  // The cast keeps the bits, so a parsed 0xFFFFFFFF comes out as -1, the value versionText tests
  // for.
  return static_cast<int32_t>(value);
}

// The words of a NAME value: cut at blanks; a word is taken when it ends
// past position 0, so a leading blank gives none and two blanks in a row
// give an empty word. Sorted, each once.
RStringSet nameWords(const RString& value) {
  RStringSet words;
  const char* text = value.chars();
  const int32_t length = value.length();
  int32_t start = 0;
  while (start < length) {
    int32_t end = start;
    while (end < length && text[end] != ' ') ++end;
    if (end > 0) words.insert(RString(text + start, end - start));
    // Stepping to end + 1 skips the blank, so "b a b" yields "b", "a", "b" and the set keeps a and
    // b.
    start = end + 1;
  }
  return words;
}

RString versionText(int32_t major, int32_t minor) {
  // Only the pair -1, -1 gets the word; other values print as major.minor, so 2 and 39 give "2.39"
  // and -1 with 0 gives "-1.0".
  if (major == -1 && minor == -1) return "experimental";
  // 32 bytes hold two signed 32-bit numbers, the dot and the terminator.
  char text[32];
  snprintf(text, sizeof text, "%d.%d", major, minor);
  return text;
}

// A GOid attribute value given in the exchange form, as "0x%08x 0x%08x".
RString goidText(const RString& exchangeId) { return zrxParseExchangeId(exchangeId).toString(); }

}  // namespace

// The three lists of its own start empty; parent_ is taken from the caller and not created here.
ZRXObjectCallback::ZRXObjectCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                                     const ZRXObjectPtr& parent, bool stopAfterObject)
    : parser_(parser),
      manager_(manager),
      parent_(parent),
      versionHistory_(new ZRXObject),
      currentVersionHistory_(new ZRXObject),
      versions_(new ZRXObject),
      linkedVersion_(false),
      stopAfterObject_(stopAfterObject) {
  ZR_ASSERT(parser != nullptr && manager != nullptr, "ZRXObjectCallback: no parser or manager",
            kPath);
  // Callbacks are told apart by this name, as endObject_ does with CONTAINER and CHILDREN.
  setName("OBJECT");
}

// Drops the four list references in reverse order of construction.
ZRXObjectCallback::~ZRXObjectCallback() {
  versions_ = ZRXObjectPtr();
  currentVersionHistory_ = ZRXObjectPtr();
  versionHistory_ = ZRXObjectPtr();
  parent_ = ZRXObjectPtr();
}

void ZRXObjectCallback::addVersion(ZRXVersion* version) {
  ZR_ASSERT(versions_.ok(), "ZRXObjectCallback::addVersion(): No object ptr", kPath);
  ZR_ASSERT(version != nullptr, "ZRXObjectCallback::addVersion(): No version ptr", kPath);
  // The record joins versions_, which endObject_ later counts and hands on.
  versions_->addVersion(version);
}

bool ZRXObjectCallback::handleStartCallback(ZRXElement* element) {
  ZR_VERBOSE(kTags, "ZRXObjectCallback::handleStartCallback(): " << element->name());
  // Only these two start tags are acted on; any other tag is accepted with true so the parse goes
  // on.
  if (element->name() == "HISTORY_OBJECT") return historyObject_(element);
  if (element->name() == "VERSION") return version_(element);
  return true;
}

bool ZRXObjectCallback::handleEndCallback(ZRXElement* element) {
  ZR_VERBOSE(kTags, "ZRXObjectCallback::handleEndCallback(): " << element->name());
  // As in the start handler, other end tags pass with true.
  if (element->name() == "VERSION_HISTORY") return endVersionHistory_();
  if (element->name() == "OBJECT") return endObject_();
  return true;
}

bool ZRXObjectCallback::historyObject_(ZRXElement* element) {
  // An unparsable MAJOR or MINOR gives 0 (see number), so the record still gets a version text.
  const GOid goid = zrxParseExchangeId(element->attribute("GOID"));
  const int32_t major = number(element, "MAJOR"), minor = number(element, "MINOR");
  // Each HISTORY_OBJECT yields exactly one record, even when no optional attribute is present.
  ZRXVersion* record = new ZRXVersion(goid, major, minor);
  record->addAttribute("GOid", goid.toString());
  record->addAttribute("ZR_Version", versionText(major, minor));
  const RString name = element->attribute("NAME");
  if (name.length() > 0) {
    const RStringSet words = nameWords(name);
    // Each distinct word becomes its own Name attribute, so NAME "b a b" adds Name a and Name b.
    for (int32_t i = 0; i < words.count(); ++i) record->addAttribute("Name", words[i]);
  }
  const RString created = zrxUnescape(element->attribute("TIMECREATED"));
  if (created.length() > 0) record->addAttribute("TimeCreated", created);
  const RString linked = zrxUnescape(element->attribute("LINKEDVERSION"));
  if (linked.length() > 0) {
    record->addAttribute("ZR_LinkedVersion", linked);
    // A single linked entry keeps endObject_ from running checkVersionToDelete for the whole
    // OBJECT.
    linkedVersion_ = true;
  }
  const RString birthPlace = element->attribute("ZR_BIRTHPLACEID");
  // The birth place id is turned from the exchange form into GOid text; the birth time below is
  // kept as written, without unescaping.
  if (birthPlace.length() > 0) record->addAttribute("ZR_BirthPlaceID", goidText(birthPlace));
  const RString birthTime = element->attribute("ZR_BIRTHTIMECREATED");
  if (birthTime.length() > 0) record->addAttribute("ZR_BirthTimeCreated", birthTime);
  versionHistory_->addVersion(record);
  return true;
}

bool ZRXObjectCallback::version_(ZRXElement* element) {
  const GOid goid = zrxParseExchangeId(element->attribute("GOID"));
  const int32_t major = number(element, "MAJOR"), minor = number(element, "MINOR");
  ZRXVersionCallback::TagAttributes attributes;
  // Only the exact value FALSE turns content off; a missing or other CONTENT leaves it on, and
  // then no tag attributes are collected.
  const bool content = element->attribute("CONTENT") != RString("FALSE");
  if (!content) {
    auto add = [&attributes](const char* key, const RString& value) {
      // Empty values are dropped, so an attribute missing from the tag adds no entry.
      if (value.length() > 0) attributes.emplace_back(key, std::vector<RString>(1, value));
    };
    add("TimeCreated", zrxUnescape(element->attribute("TIMECREATED")));
    const RString birthPlace = element->attribute("ZR_BIRTHPLACEID");
    if (birthPlace.length() > 0) add("ZR_BirthPlaceID", goidText(birthPlace));
    const RString birthHint = element->attribute("ZR_BIRTHPLACEHINT");
    if (birthHint.length() > 0) add("ZR_BirthPlaceHint", goidText(birthHint));
    add("ZR_BirthTimeCreated", element->attribute("ZR_BIRTHTIMECREATED"));
    add("ZR_LinkedVersion", zrxUnescape(element->attribute("LINKEDVERSION")));
    const RString name = element->attribute("NAME");
    if (name.length() > 0) {
      const RStringSet words = nameWords(name);
      std::vector<RString> values;
      for (int32_t i = 0; i < words.count(); ++i) values.push_back(words[i]);
      // Unlike historyObject_, all words go into one Name entry with several values.
      attributes.emplace_back("Name", values);
    }
  }
  // From here the pushed callback is on top of the parser's stack; it receives
  // currentVersionHistory_ as it stands at this tag.
  parser_->pushCallback(
      ZRXCallbackPtr(new ZRXVersionCallback(parser_, manager_, parent_, currentVersionHistory_,
                                            goid, major, minor, attributes, content)));
  return true;
}

// zrxPushError reports the code under source kSource; its answer is passed straight back.
bool ZRXObjectCallback::error_(int32_t code) { return zrxPushError(manager_, kSource, code); }

bool ZRXObjectCallback::endVersionHistory_() {
  // An empty parent list is treated like a missing one, since there is no first version to adapt.
  if (!parent_.ok() || parent_->versions().count() == 0) {
    // A CHILDREN read before the OBJECT of its collection: no parent to
    // compare the history against.
    return error_(4);
  }
  ZR_API_Object parent = zrxObjectOf(*parent_->versions()[0]);
  // A failed adapt stops the parse only when error_ answers false; otherwise handleVersions still
  // runs with the parent as adaptObject left it.
  if (!manager_->adaptObject(parent) && !error_(2)) return false;
  // handleVersions is given versionHistory_ and currentVersionHistory_; endObject_ reads what is
  // then in currentVersionHistory_.
  if (!manager_->handleVersions(parent, versionHistory_, currentVersionHistory_) && !error_(3))
    return false;
  return true;
}

bool ZRXObjectCallback::endObject_() {
  if (verbose_flag) {
    std::cerr << "ZRXObjectCallback::handleEndCallback(): Version history: "
              << versionHistory_->versions().count() << std::endl
              << "ZRXObjectCallback::handleEndCallback(): Versions in OBJECT tag: "
              << versions_->versions().count() << std::endl;
  }
  // The delete check needs a non-empty current history and no linked entry; otherwise it is
  // skipped entirely.
  if (currentVersionHistory_.ok() && currentVersionHistory_->versions().count() > 0 &&
      !linkedVersion_) {
    if (!manager_->checkVersionToDelete(versionHistory_, currentVersionHistory_, versions_) &&
        !error_(1))
      return false;
    if (verbose_flag)
      std::cerr << "ZRXObjectCallback::handleEndCallback(): checkVersionsToDelete completed"
                << std::endl;
  }
  ZRXCallbackPtr self;
  // Popping first leaves the callback that enclosed the OBJECT on top of the stack.
  parser_->popCallback(self);
  ZRXCallbackPtr top;
  const bool below = parser_->topCallback(top);
  // The stack must still hold the enclosing callback after the pop.
  ZR_ASSERT(below, "ZRXObjectCallback::handleEndCallback(): Callback stack error", kPath);
  // Only CONTAINER and CHILDREN receive results; any other enclosing callback gets nothing.
  if (top->name() == "CONTAINER") {
    static_cast<ZRXContainerCallback*>(top.ptr())->setVersions(versions_);
  } else if (top->name() == "CHILDREN") {
    // Returning false after the pop ends the parse with this object's ids unreported.
    if (stopAfterObject_) return false;
    std::vector<GOid> ids;
    // A versioned object reports the GOid of each record of its current history, in order.
    if (currentVersionHistory_.ok() && currentVersionHistory_->versions().count() > 0) {
      if (verbose_flag)
        std::cerr << "ZRXObjectCallback::handleEndCallback(): CHILDREN(version_controlled) - "
                     "update child_oids"
                  << std::endl;
      const RVector<ZRXVersion*>& records = currentVersionHistory_->versions();
      for (int32_t i = 0; i < records.count(); ++i) {
        const ZRXVersion* record = records[i];
        GOid goid;
        const ZRXAttribute* value = record->attribute("GOid");
        // A record without a GOid attribute adds the zero GOid, keeping one id per record.
        if (value != nullptr) goid.fromString(value->value());
        ids.push_back(goid);
      }
    } else {
      if (verbose_flag)
        std::cerr << "ZRXObjectCallback::handleEndCallback(): CHILDREN(not version_controlled) - "
                     "update child_oids"
                  << std::endl;
      // An OBJECT that delivered no version has no id to report.
      if (versions_->versions().count() == 0) return error_(4);
      // Otherwise the first ended version stands for the object; its GOid is mapped through the
      // manager's OID map, and an unmapped id gives the zero GOid.
      ZR_API_Object object = zrxObjectOf(*versions_->versions()[0]);
      // As in endVersionHistory_, a failed adapt continues unless error_ answers abort.
      if (!manager_->adaptObject(object) && !error_(2)) return false;
      ids.push_back(manager_->lookupOidMap(zrxGOidOf(object)));
    }
    static_cast<ZRXChildrenCallback*>(top.ptr())->addChildOids(ids);
  }
  return true;
}
