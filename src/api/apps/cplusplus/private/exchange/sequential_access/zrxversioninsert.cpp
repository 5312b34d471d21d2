// The insert and link operations of ZRXVersionCallback: a new object or
// document in its mapped parent, a first version (checked in, or made in
// the holding collection "zr_temporary_objects" and linked into its
// parent), a further version of an existing history, and a link of a
// version into a further parent. Nothing is undone when a later step fails.
#include <iostream>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxversioncallback.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxversionsteps.h"
#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"
#include "common/utils/verbose.h"

using namespace zrxversionsteps;

namespace {

// ZR_VERBOSE takes these trace topics. kHolding is the name that insertDocument tests on the
// parent, and the parent that insertLinkInitialVersion removes the version from.
const char* const kCore = "DEB_ZRX_CORE";
const char* const kZrx = "DEB_ZRX";
const char* const kDummy = "DEB_ZRX_DUMMY";
const char* const kHolding = "zr_temporary_objects";

// The steps of both first-version operations after the insert: the
// experimental warning, the check-in, the document read back, and the
// history replaced by that one version.
bool checkInFirst(ZRXParseManager* manager, ZRXObjectPtr& history, const ZR_API_Object& inserted,
                  const ZR_API_Object& version, bool experimental, int32_t checkInOptions,
                  ZR_API_Object& readBack) {
  // An experimental version first pushes warning 30. Only a kAbort answer from the callback stops
  // here; under kIgnoreAll, or any other Ask answer, the check-in goes on.
  if (experimental && manager->callback()->pushWarnings(make_apps_error(kSource, 30)) ==
                          ZR_API_APPS_Callback::kAbort)
    return false;
  // An empty ZR_Version stops the check-in before any server call. The trace names
  // insertInitialVersion for both callers.
  const RString number = valueOf(version, "ZR_Version");
  if (number.length() == 0) {
    ZR_VERBOSE(kZrx, "ZRXVersionCallback::insertInitialVersion(): no ZR_Version");
    return false;
  }
  ZR_API_checkIn_In checkIn;
  // The check-in targets the GOid that the server returned from the insert, not the exported GOid.
  checkIn.object = ZR_API_String(valueOf(inserted, "GOid"));
  checkIn.version = ZR_API_String(number);
  checkIn.comment = ZR_API_String(valueOf(version, "ZR_VersionComment"));
  checkIn.options = checkInOptions;
  if (apiFailed(manager, manager->api()->checkIn(checkIn).error)) return false;
  // The object is read back after the check-in, so readBack holds the server's view of the
  // checked-in version. insertLinkInitialVersion later takes its GOid to remove it from the
  // holding collection.
  ZR_API_object_In in;
  in.object = checkIn.object;
  const ZR_API_object_Out out = manager->api()->object(in);
  if (apiFailed(manager, out.error)) return false;
  readBack = out.object;
  // The history is now this one version, as the server holds it.
  if (history.ptr() == nullptr) history = new ZRXObject;
  history->clear();
  history->addVersion(recordOf(readBack));
  return true;
}

}  // namespace

// Inserts a non-document object under the server object that the OID map gives for the parent.
// With withName false, handleInsertConflict collects names, and deferNames later receives them
// with the stored object.
bool ZRXVersionCallback::insertObject(ZR_API_Object& parent, ZR_API_Object& version,
                                      bool withName) {
  message(manager_, 40);
  ZR_API_insert_In in;
  RStringSet names;
  in.object = version;
  if (!withName) handleInsertConflict(in.object, parent, names);
  manager_->setBirthPlace(in.object);
  // The zero GOid marks a parent with no map entry. The insert then stops with error 24 before any
  // server call.
  const GOid mapped = manager_->lookupOidMap(goidOf(parent));
  if (mapped == GOid()) {
    error(manager_, 24);
    return false;
  }
  in.parameters = single("Parent", mapped.toString());
  if (verbose_flag)
    std::cerr << "ZRXVersionCallback::insertObject(): parameters: " << textOf(in.parameters).chars()
              << std::endl;
  ZR_VERBOSE(kCore, "ZRXVersionCallback::insertObject(): Object template:\n" << textOf(in.object));
  // Options word 0 for an older-generation server, 8 otherwise.
  in.options = options(manager_, 0, 8);
  const ZR_API_insert_Out out = manager_->api()->insert(in);
  if (apiFailed(manager_, out.error)) return false;
  // Mapping the exported GOid to the new server GOid lets later children of this object find their
  // parent through lookupOidMap.
  mapObject(manager_, version, goidOf(out.object));
  ZR_API_Object stored = out.object;
  // standInName tells deferNames whether the written object carries a name that the file's object
  // lacks.
  deferNames(manager_, stored, names, standInName(in.object, version));
  return true;
}

// versionControl is true only from the first-version operations. It suppresses message 40, because
// those callers push 42, and it marks queued source anchors with ZR_AccessMode VersionControl.
bool ZRXVersionCallback::insertDocument(ZR_API_Object& parent, ZR_API_Object& version,
                                        ZR_API_ObjectArray& src, ZR_API_ObjectArray& dest,
                                        ZR_API_Content& content, ZR_API_Object& result,
                                        bool withName, bool versionControl) {
  ZR_VERBOSE(kZrx, "ZRXVersionCallback::insertDocument()");
  ZR_VERBOSE(kDummy, "ZRXVersionCallback::insertDocument(): version_object: " << textOf(version));
  if (!versionControl) message(manager_, 40);
  ZR_API_insert_In in;
  RStringSet names;
  in.object = version;
  if (!withName) handleInsertConflict(in.object, parent, names);
  manager_->setBirthPlace(in.object);
  in.content = content;
  // The holding collection is named; every other parent is mapped.
  RString parentText = kHolding;
  // The parent that insertLinkInitialVersion builds with single() has only a Name and no GOid to
  // look up, so the name test keeps it out of the OID lookup.
  if (valueOf(parent, "Name") != kHolding) {
    const GOid mapped = manager_->lookupOidMap(goidOf(parent));
    if (mapped == GOid()) {
      error(manager_, 24);
      return false;
    }
    parentText = mapped.toString();
  }
  in.parameters = single("Parent", parentText);
  // Options word 4 for the older generation, 12 otherwise.
  in.options = options(manager_, 4, 12);
  ZR_VERBOSE(kCore, "ZRXVersionCallback::insertDocument(): Object template:\n"
                        << textOf(in.object));
  const ZR_API_insert_Out out = manager_->api()->insert(in);
  if (apiFailed(manager_, out.error)) return false;
  // result is set before the anchors are stored, so it holds the inserted document even when
  // storeAnchors then fails.
  result = out.object;
  mapObject(manager_, version, goidOf(result));
  ZR_VERBOSE(kDummy, "ZRXVersionCallback::insertDocument(): inserted_object: " << textOf(result));
  deferNames(manager_, result, names);
  // Anchors are stored last, against the new GOid text. A failure there leaves the document
  // inserted, mapped and with its names deferred.
  return storeAnchors(manager_, valueOf(result, "GOid"), src, dest, versionControl,
                      "DEB_ZRX_ANCHOR");
}

// Makes a first version in the mapped parent: the document is inserted with versionControl true,
// then checked in with options 2 or 10.
bool ZRXVersionCallback::insertInitialVersion(ZR_API_Object& parent, ZR_API_Object& version,
                                              ZR_API_ObjectArray& src, ZR_API_ObjectArray& dest,
                                              ZR_API_Content& content, bool withName) {
  message(manager_, 42);
  // experimental is read from the exported object. The number itself still goes to the check-in
  // unchanged, unlike in insertVersion.
  const bool experimental = valueOf(version, "ZR_Version") == "experimental";
  ZR_API_Object inserted, readBack;
  if (!insertDocument(parent, version, src, dest, content, inserted, withName, true)) return false;
  return checkInFirst(manager_, current_version_history, inserted, version, experimental,
                      options(manager_, 2, 10), readBack);
}

bool ZRXVersionCallback::insertLinkInitialVersion(ZR_API_Object& parent, ZR_API_Object& version,
                                                  ZR_API_ObjectArray& src, ZR_API_ObjectArray& dest,
                                                  ZR_API_Content& content, bool withName) {
  message(manager_, 42);
  const bool experimental = valueOf(version, "ZR_Version") == "experimental";
  ZR_API_Object holding = single("Name", kHolding);
  ZR_API_Object inserted, readBack;
  if (!insertDocument(holding, version, src, dest, content, inserted, withName, true)) return false;
  // The check-in options here are the fixed word 2, whatever the server generation.
  if (!checkInFirst(manager_, current_version_history, inserted, version, experimental, 2,
                    readBack))
    return false;
  // linkVersion reads versions()[0], which checkInFirst has just set to this document. If the link
  // fails, error 9 is added and the document stays in the holding collection.
  if (!linkVersion(parent, version)) {
    error(manager_, 9);
    return false;
  }
  ZR_VERBOSE(kZrx,
             "ZRXVersionCallback::insertLinkInitialVersion(): Unlink from collection "
             "zr_temporary_objects");
  ZR_API_remove_In remove;
  // The removal uses the GOid read back after the check-in, with the holding name as parent. The
  // whole operation answers with the result of this removal.
  remove.object = ZR_API_String(valueOf(readBack, "GOid"));
  remove.parent = kHolding;
  return !apiFailed(manager_, manager_->api()->remove(remove).error);
}

// Adds a further version to the current history. The new record is appended only after the server
// insert and the anchors have both succeeded.
bool ZRXVersionCallback::insertVersion(ZR_API_Object& version, ZR_API_ObjectArray& src,
                                       ZR_API_ObjectArray& dest, ZR_API_Content& content,
                                       ZR_API_Object& result, bool withName) {
  const RString number = valueOf(version, "ZR_Version");
  message(manager_, 43, number + "...");
  ZR_API_insertVersion_In in;
  RStringSet names;
  in.attributes = version;
  if (!withName) handleInsertVersionConflict(in.attributes, names);
  manager_->setBirthPlace(in.attributes);
  in.content = content;
  // Without a history, it stops with only a trace and no error code, after the conflict and
  // birthplace steps have already changed in.attributes.
  if (current_version_history.ptr() == nullptr ||
      current_version_history->versions().count() == 0) {
    ZR_VERBOSE(kZrx, "ZRXVersionCallback::insertVersion(): No current_version_history");
    return false;
  }
  // The history is named by the GOid of its first version record.
  in.object = ZR_API_String(goidOf(*current_version_history->versions()[0]));
  // Example: a ZR_Version of "experimental" is sent as ZR_VERSION_EXPERIMENTAL; any other value is
  // sent unchanged.
  in.version =
      ZR_API_String(number == "experimental" ? RString("ZR_VERSION_EXPERIMENTAL") : number);
  ZR_VERBOSE(kCore, "ZRXVersionCallback::insertVersion(): GOid: " << in.object.rstring_());
  ZR_VERBOSE(kCore, "ZRXVersionCallback::insertVersion(): Version: " << in.version.rstring_());
  in.comment = ZR_API_String(valueOf(version, "ZR_VersionComment"));
  in.options = options(manager_, 1, 3);
  // Owner and time go in as parameters only when the exported object has them non-empty.
  for (const char* key : {"ZR_VersionOwner", "ZR_VersionTime"}) {
    const RString value = valueOf(version, key);
    if (value.length() > 0) in.parameters.insert(ZR_API_Attribute(key, ZR_API_String(value)));
  }
  ZR_VERBOSE(kCore, "ZRXVersionCallback::insertVersion(): Object template:\n"
                        << textOf(in.attributes));
  const ZR_API_insertVersion_Out out = manager_->api()->insertVersion(in);
  if (apiFailed(manager_, out.error)) return false;
  result = out.object;
  mapObject(manager_, version, goidOf(result));
  deferNames(manager_, result, names);
  // A null trace topic writes no per-anchor lines. If this fails, the version exists on the server
  // and is mapped, but it is not added to current_version_history.
  if (!storeAnchors(manager_, valueOf(result, "GOid"), src, dest, true, nullptr)) return false;
  current_version_history->addVersion(recordOf(result));
  return true;
}

bool ZRXVersionCallback::linkVersion(ZR_API_Object& parent, ZR_API_Object& version) {
  if (verbose_flag) std::cerr << "ZRXVersionCallback::linkVersion()" << std::endl;
  message(manager_, 45);
  const GOid mapped = manager_->lookupOidMap(goidOf(parent));
  if (current_version_history.ptr() == nullptr ||
      current_version_history->versions().count() == 0) {
    ZR_VERBOSE(kZrx, "ZRXVersionCallback::linkVersion(): No current_version_history");
    return false;
  }
  ZR_API_linkVersion_In in;
  // As in insertVersion, the server names the history by its first version's GOid, and the version
  // by the exported ZR_Version.
  in.object = ZR_API_String(goidOf(*current_version_history->versions()[0]));
  in.destination = ZR_API_String(mapped.toString());
  in.version = ZR_API_String(valueOf(version, "ZR_Version"));
  return !apiFailed(manager_, manager_->api()->linkVersion(in).error);
}
