// The name conflict handlers of ZRXVersionCallback, ignoreVersion, and the
// steps that the insert, link and replace operations share
// (zrxversionsteps.h). The operations themselves are in
// zrxversioninsert.cpp and zrxversionreplace.cpp.
#include <cstdio>
#include <iostream>
#include <map>
#include <vector>

#include "api/apps/cplusplus/private/exchange/outin/zrexchangeout.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxversioncallback.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxversionsteps.h"
#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"
#include "api/cplusplus/private/object_private.h"
#include "common/kestova/objid.h"
#include "common/utils/verbose.h"

namespace zrxversionsteps {

// Gives the text that zrxValue finds for key in the object's attributes.
RString valueOf(const ZR_API_Object& object, const char* key) { return zrxValue(object, key); }

// Parses the object's "GOid" text; text that does not parse gives a default GOid, not an error.
GOid goidOf(const ZR_API_Object& object) {
  GOid id;
  if (!id.fromString(valueOf(object, "GOid"))) return GOid();
  return id;
}

// Reads the raw "GOid" attribute text of a record, or an empty string when the record has none;
// nothing is parsed here.
RString goidOf(const ZRXVersion& version) {
  const ZRXAttribute* goid = version.attribute("GOid");
  return goid != nullptr ? goid->value() : RString();
}

// Serializes the object's whole attribute set into record text, the form that ZRXVersion is built
// from.
RString textOf(const ZR_API_Object& object) { return object.private_().attributes().toRecord(); }

// Builds a one-attribute object, key with the single value; storeAnchors uses it as the insert
// parameter Doc=document.
ZR_API_Object single(const char* key, const RString& value) {
  ZR_API_Object o;
  ZR_API_StringArray values;
  values.insert(ZR_API_String(value));
  o.insert(ZR_API_Attribute(ZR_API_String(key), values));
  return o;
}

// Returns a record made with new from the object's record text; the caller owns it and must delete
// it or hand it on.
ZRXVersion* recordOf(const ZR_API_Object& object) { return new ZRXVersion(textOf(object)); }

// Picks the option word for the server generation. For example, storeAnchors passes (0, 8), so an
// old server gets 0 and any other gets 8.
int32_t options(const ZRXParseManager* manager, int32_t oldWord, int32_t word) {
  return manager->oldServer() ? oldWord : word;
}

// Pushes a message of source kSource with the text when there is any, else with the bare code.
void message(ZRXParseManager* manager, int32_t code, const RString& text) {
  manager->callback()->pushRecordedMessages(text.length() > 0
                                                ? make_apps_error_text(kSource, code, text)
                                                : make_apps_error(kSource, code));
}

void error(ZRXParseManager* manager, int32_t code) {
  manager->callback()->recordErrors(make_apps_error(kSource, code));
}

// A call that succeeded records nothing and answers false. A failed call records the API's own
// error and answers true, so the caller can add its reason code after it.
bool apiFailed(ZRXParseManager* manager, const ZR_API_Error& error) {
  if (!error.error()) return false;
  manager->callback()->recordErrors(*error.impl_());
  return true;
}

// Maps the parsed GOid of the exported object to the id it got here, so later references to the
// exported id resolve to this server's object.
void mapObject(ZRXParseManager* manager, const ZR_API_Object& exported, const GOid& here) {
  manager->addToOidMap(goidOf(exported), here);
}

// With no names this does nothing. Otherwise the object gets a "Name" attribute of the deferred
// names and goes to the manager's list of objects to be named later. With standIn, the current
// "Name" is removed first, so only the deferred names remain.
void deferNames(ZRXParseManager* manager, ZR_API_Object& stored, const RStringSet& names,
                bool standIn) {
  if (names.count() == 0) return;
  if (standIn) stored.remove(ZR_API_String("Name"));
  ZR_API_StringArray values;
  for (int32_t i = 0; i < names.count(); ++i) values.insert(ZR_API_String(names[i]));
  stored.insert(ZR_API_Attribute(ZR_API_String("Name"), values));
  manager->addNoNameObject(stored);
}

// True only when written has at least one name and none of them appears among the exported names.
// For example, written {tmp} and exported {a,b} gives true, and written {a} gives false. An
// exported object without "Name" counts as having no names.
bool standInName(const ZR_API_Object& written, const ZR_API_Object& exported) {
  ZR_API_Attribute mine, theirs;
  if (!written.attribute_by_key(ZR_API_String("Name"), mine)) return false;
  exported.attribute_by_key(ZR_API_String("Name"), theirs);
  const ZR_API_StringArray given = mine.values(), saved = theirs.values();
  ZR_API_String a, b;
  for (int i = 0; given.string(i, a); ++i)
    for (int j = 0; saved.string(j, b); ++j)
      if (a.rstring_() == b.rstring_()) return false;
  return given.count() > 0;
}

// Destination anchors are inserted at once, pointing to document. Source anchors are only queued
// with the manager, together with versionControl. Both kinds get their birth place set first. The
// trace text names insertDocument whichever operation calls this.
bool storeAnchors(ZRXParseManager* manager, const RString& document, ZR_API_ObjectArray& src,
                  ZR_API_ObjectArray& dest, bool versionControl, const char* traceTopic) {
  if (src.count() == 0 && dest.count() == 0) return true;
  const ZR_API_Object doc = single("Doc", document);
  ZR_API_Object anchor;
  for (int i = 0; dest.object(i, anchor); ++i) {
    if (traceTopic != nullptr)
      ZR_VERBOSE(traceTopic, "ZRXVersionCallback::insertDocument(): Insert destination anchor: "
                                 << valueOf(anchor, "GOid"));
    manager->setBirthPlace(anchor);
    ZR_API_insert_In in;
    in.object = anchor;
    in.parameters = doc;
    in.options = options(manager, 0, 8);
    const ZR_API_insert_Out out = manager->api()->insert(in);
    // The first failed insert records the API error and reason 13 and stops. Anchors inserted
    // before it stay in place and stay mapped.
    if (apiFailed(manager, out.error)) {
      error(manager, 13);
      return false;
    }
    if (verbose_flag)
      std::cerr << "ZRXVersionCallback::insertDocument() destination anchor inserted: "
                << valueOf(out.object, "GOid").chars() << std::endl;
    mapObject(manager, anchor, goidOf(out.object));
  }
  for (int i = 0; src.object(i, anchor); ++i) {
    manager->setBirthPlace(anchor);
    manager->addSrcAnchorToInsert(document, anchor, versionControl);
  }
  return true;
}

}  // namespace zrxversionsteps

using namespace zrxversionsteps;

namespace {

// Trace topics for ZR_VERBOSE: name handling, general, and anchors still to be inserted.
const char* const kName = "DEB_ZRX_NAME";
const char* const kZrx = "DEB_ZRX";
const char* const kTmp = "DEB_ZRX_TMP";

// What a conflict handler does with one name.
enum NameFate { kKeep, kTakeOut, kDrop };

// The frame the four handlers share: the "Name" attribute is taken out and
// put back with the names that fate keeps; the ones it takes out go to
// names. versionTrace (null: none) is the handler's "handle name" line on
// standard error. The map is cleared whatever happened. Answers whether
// the object had a name, and kept how many.
template <class Fate>
bool sortNames(ZR_API_Object& object, std::map<RString, RString>& map, RStringSet& names,
               const char* versionTrace, Fate fate, int32_t* kept) {
  *kept = 0;
  // An object without a name leaves names untouched. The map is still cleared here, because each
  // handler's map entries serve that one call only.
  if (valueOf(object, "Name").length() == 0) {
    map.clear();
    return false;
  }
  // The "Name" attribute is taken off the object before sorting; it comes back at the end only if
  // fate kept some names.
  ZR_API_Attribute old;
  object.attribute_by_key(ZR_API_String("Name"), old);
  object.remove(ZR_API_String("Name"));
  const ZR_API_StringArray values = old.values();
  ZR_API_StringArray keep;
  ZR_API_String value;
  for (int i = 0; values.string(i, value); ++i) {
    const RString name = value.rstring_();
    if (versionTrace != nullptr && verbose_flag)
      std::cerr << versionTrace << ": handle name: " << name.chars() << std::endl;
    const auto held = map.find(name);
    // A name absent from the map is always kept. A present one is judged by fate on the GOid text
    // of the object that holds it. For example, names {a,b} with map {a→X} under the insert
    // handler keep b and move a to names, so kept is 1.
    switch (held == map.end() ? kKeep : fate(held->second)) {
      case kKeep:
        keep.insert(value);
        ++*kept;
        break;
      case kTakeOut:
        names.insert(name);
        break;
      case kDrop:
        break;
    }
  }
  // When no name survives, the object is left with no "Name" attribute at all.
  if (*kept > 0) object.insert(ZR_API_Attribute(ZR_API_String("Name"), keep));
  // This clears the manager's own name map, which is held by reference, not a copy.
  map.clear();
  return true;
}

// The first record of history whose "GOid" value is holder, or null.
const ZRXVersion* holderIn(const ZRXObjectPtr& history, const RString& holder) {
  // Linear search that returns the first match; with no history, nothing can match.
  if (history.ptr() == nullptr) return nullptr;
  const RVector<ZRXVersion*>& list = history->versions();
  for (int32_t i = 0; i < list.count(); ++i)
    if (goidOf(*list[i]) == holder) return list[i];
  return nullptr;
}

}  // namespace

void ZRXVersionCallback::handleInsertConflict(ZR_API_Object& object, const ZR_API_Object& parent,
                                              RStringSet& names) {
  ZR_VERBOSE(kName, "ZRXVersionCallback::handleInsertConflict()");
  int32_t kept = 0;
  // Every name that is held elsewhere is taken out for deferral, whoever holds it.
  const bool named = sortNames(
      object, manager_->nameMap(), names, nullptr, [](const RString&) { return kTakeOut; }, &kept);
  // Only a collection that had names and lost all of them gets a temporary name; an object without
  // any name stays as it is.
  if (!named || kept > 0 || valueOf(object, "DocumentType") != "collection") return;
  // A collection needs a name: a temporary one, from the object parts of
  // its own GOid and its parent's.
  ZR_VERBOSE(kName, "ZRXVersionCallback::handleInsertConflict(): Collection without name");
  ZR_VERBOSE(kName, "ZRXVersionCallback::handleInsertConflict(): Add temporary name");
  // The name comes from the low parts of both GOids, so collections with the same own and parent
  // parts get the same temporary name.
  const RString name = "zr_tmp_name_" + ObjectID(goidOf(object).low).toString() + "_" +
                       ObjectID(goidOf(parent).low).toString();
  object.insert(ZR_API_Attribute(ZR_API_String("Name"), ZR_API_String(name)));
}

void ZRXVersionCallback::handleReplaceConflict(ZR_API_Object& object, const ZR_API_Object& target,
                                               RStringSet& names) {
  ZR_VERBOSE(kName, "ZRXVersionCallback::handleReplaceConflict()");
  const RString own = valueOf(target, "GOid");
  int32_t kept = 0;
  const bool named = sortNames(
      object, manager_->nameMap(), names, nullptr,
      [&](const RString& holder) { return holder == own ? kKeep : kTakeOut; }, &kept);
  if (!named || kept > 0 || valueOf(object, "DocumentType") != "collection") return;
  // The server keeps a collection named: it keeps the names it has until
  // the second phase gives it its own.
  ZR_API_Attribute present;
  // A target without names leaves the collection nameless.
  if (!target.attribute_by_key(ZR_API_String("Name"), present)) return;
  ZR_VERBOSE(kName, "ZRXVersionCallback::handleReplaceConflict(): Collection keeps its names");
  object.insert(present);
}

void ZRXVersionCallback::handleInsertVersionConflict(ZR_API_Object& object, RStringSet& names) {
  ZR_VERBOSE(kName, "ZRXVersionCallback::handleInsertVersionConflict()");
  int32_t kept = 0;
  sortNames(
      object, manager_->nameMap(), names, "ZRXVersionCallback::handleInsertVersionConflict()",
      [&](const RString& holder) {
        if (verbose_flag)
          std::cerr << "ZRXVersionCallback::handleInsertVersionConflict(): in tmp_name_map_ found"
                    << std::endl;
        // A name held by a version in this history is dropped, not deferred, because the history
        // already carries it. Names held outside the history are deferred. The object may end up
        // with no name.
        if (holderIn(current_version_history, holder) == nullptr) return kTakeOut;
        ZR_VERBOSE(kZrx,
                   "ZRXVersionCallback::handleInsertVersionConflict(): name exists in current "
                   "version history");
        return kDrop;
      },
      &kept);
}

void ZRXVersionCallback::handleReplaceVersionConflict(ZR_API_Object& object, RStringSet& names) {
  ZR_VERBOSE(kZrx, "ZRXVersionCallback::handleReplaceVersionConflict()");
  const RString version = valueOf(object, "ZR_Version");
  int32_t kept = 0;
  sortNames(
      object, manager_->nameMap(), names, "ZRXVersionCallback::handleReplaceVersionConflict()",
      [&](const RString& holder) {
        ZR_VERBOSE(kZrx,
                   "ZRXVersionCallback::handleReplaceVersionConflict(): Name attribute in tmp "
                   "name map");
        const ZRXVersion* record = holderIn(current_version_history, holder);
        // A holder outside the history defers the name. A holder inside it keeps the name only
        // when its "ZR_Version" text equals this object's. For example, "1.2" against "1.2" keeps,
        // and "1.1" against "1.2" drops.
        if (record == nullptr) return kTakeOut;
        // The two lines below carry the insert handler's name.
        ZR_VERBOSE(kZrx,
                   "ZRXVersionCallback::handleInsertVersionConflict(): Name exists in current "
                   "version history");
        const ZRXAttribute* number = record->attribute("ZR_Version");
        if (number == nullptr || number->value() != version) return kDrop;
        ZR_VERBOSE(kZrx,
                   "ZRXVersionCallback::handleInsertVersionConflict(): It is the same version");
        return kKeep;
      },
      &kept);
}

bool ZRXVersionCallback::ignoreVersion(ZR_API_Object& version, ZR_API_ObjectArray& src,
                                       ZR_API_ObjectArray&) {
  int32_t major = 0, minor = 0;
  // Finds the version of the current history with this major and minor number; the destination
  // anchors are not used by this operation.
  ZRXVersion::numbersOf(valueOf(version, "ZR_Version"), &major, &minor);
  const ZRXVersion* record = current_version_history.ptr() != nullptr
                                 ? current_version_history->version(major, minor)
                                 : nullptr;
  if (record == nullptr) {
    ZR_VERBOSE(kZrx,
               "ZRXVersionCallback::ignoreVersion(): No appropriate version in current "
               "version history");
    // No matching version fails without recording a reason of its own.
    return false;
  }
  const RString document = goidOf(*record);
  ZR_API_srcAnchors_In in;
  in.object = ZR_API_String(document);
  // Asks the server for the source anchors of the matching document; a failed query records the
  // API error and reason 15.
  const ZR_API_srcAnchors_Out out = manager_->api()->srcAnchors(in);
  if (apiFailed(manager_, out.error)) {
    error(manager_, 15);
    return false;
  }
  // Anchors already on the server, or none in the import, leave nothing to do. Otherwise the
  // imported source anchors are queued under version control, with no destination anchors.
  if (out.objects.count() > 0 || src.count() == 0) return true;
  ZR_VERBOSE(kTmp,
             "ZRXVersionCallback::ignoreVersion(): Source anchors of current version not inserted "
             "yet");
  ZR_API_ObjectArray none;
  return storeAnchors(manager_, document, src, none, true, nullptr);
}
