/*
 * Decides object by object how a configuration load treats what the file holds: it adds missing
 * objects and versions and never replaces or deletes anything. handleVersions fetches the server's
 * history for the first file version found here with a version, appends it to history, and sets
 * alreadyLinked_ and unversionedFound_. getState then reads those flags and that history to choose
 * an insert, link or ignore code, and passes name checks through nameTest_. The anchor hook and
 * the deletion hooks change nothing and return true.
 */
#include "api/apps/cplusplus/zrloadconf/zrxloadconfmanager.h"

#include <cstdio>

#include "api/apps/cplusplus/private/exchange/outin/zrexchangeout.h"
#include "api/cplusplus/private/object_private.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kDeb = "DEB_ZRX";

RString valueOf(const ZR_API_Object& o, const char* key) { return zrxValue(o, key); }

RString recordText(const ZR_API_Object& o) { return o.private_().attributes().toRecord(); }

ZR_API_Object fromText(const RString& text) { return ZR_API_Object(ZR_Private_Object(text)); }

// A GOid text that does not parse gives a default GOid instead of a partly filled one.
GOid goidOf(const ZR_API_Object& o) {
  GOid g;
  return g.fromString(valueOf(o, "GOid")) ? g : GOid();
}

// Major and minor both -1 mark an experimental version. Such a version never takes getState's
// identical-version path, so the object map is not updated from the server's copy for it.
bool isExperimental(const ZRXVersion& v) { return v.major() == -1 && v.minor() == -1; }

}  // namespace

ZRXLoadConfManager::ZRXLoadConfManager(ZR_API* api, const TransparentIOPtr& input,
                                       ZR_API_APPS_Callback* callback)
    : ZRXRestoreConfManager(api, input, RString(), nullptr, callback),
      alreadyLinked_(false),
      unversionedFound_(false) {}

ZRXLoadConfManager::~ZRXLoadConfManager() {}

int ZRXLoadConfManager::getState(ZR_API_Object& parent, ZR_API_Object& object,
                                 ZR_API_Object& /*srcAnchors*/, ZR_API_ObjectArray& destAnchors,
                                 ZRXObjectPtr& history, ZR_API_Object& target) {
  // Clearing first means no earlier object's names remain in nameMap_ when this object is decided.
  nameMap_.clear();
  target = ZR_API_Object();
  // One message per object, pushed before any return, so refused objects are reported as well.
  callback_->pushRecordedMessages(
      make_apps_error_text(kLoadSource, 30, "- " + valueOf(object, "GOid")));
  ZR_API_Object empty;
  const char* const kWhere = "ZRXLoadConfManager::getState(): ";

  // An empty ZR_Version means the object is outside version control: it is inserted when missing
  // here, otherwise left alone.
  if (valueOf(object, "ZR_Version").length() == 0) {
    ZR_VERBOSE(kDeb, kWhere << "Object is not version controlled");
    ZR_API_Object found;
    const int id = findID(object, found, true);
    if (id == ZRX_ID_NOTFOUND)
      return nameTest_(object, empty, false, history, ZRX_INSERT, ZRX_INSERT_NONAME);
    // Any lookup result other than found or not found fails the object.
    if (id != ZRX_ID_FOUND) return ZRX_ERROR;
    // Already here: left alone, but made a member of the import parent.
    target = found;
    ZR_API_ObjectArray parents;
    GOid mapped;
    // Only a missing membership is queued for the second phase; a found parent needs nothing, and
    // a parent error fails the object.
    switch (findParent(found, parent, parents, mapped)) {
      case ZRX_PARENT_NOTFOUND:
        ZR_VERBOSE(kDeb, kWhere << "Parent not found - entry in link map");
        addToLinkedMap(goidOf(found), mapped);
        break;
      case ZRX_PARENT_ERROR:
        return ZRX_ERROR;
      default:
        break;
    }
    // The object map is updated with the version read from the server's record, not the file's.
    ZRXVersion here(recordText(found));
    updateObjectMap(object, here, destAnchors);
    return ZRX_IGNORE;
  }

  ZR_VERBOSE(kDeb, kWhere << "Object is version controlled");
  const bool linked = valueOf(object, "ZR_LinkedVersion").length() > 0;
  // With no history here, an entry already found as an unversioned object is refused. Otherwise
  // the version starts a new history, as a link when the file links it.
  if (history.ptr() == nullptr || history->versions().count() == 0) {
    ZR_VERBOSE(kDeb, kWhere << "No appropriate version history");
    if (unversionedFound_) return ZRX_ERROR;
    if (!linked)
      return nameTest_(object, empty, false, history, ZRX_INSERT_INITIALVERSION,
                       ZRX_INSERT_INITIALVERSION_NONAME);
    ZR_VERBOSE(kDeb, kWhere << "Linked version and no current version history");
    return nameTest_(object, empty, false, history, ZRX_INSERT_LINK_INITIALVERSION,
                     ZRX_INSERT_LINK_INITIALVERSION_NONAME);
  }
  ZR_VERBOSE(kDeb, kWhere << "There is appropriate version history");
  ZRXVersion v(recordText(object));
  // Looks up the file's major and minor in the server's history; for example, file version 2.1
  // matches only a server entry 2.1.
  ZRXVersion* h = history->version(v.major(), v.minor());
  if (h != nullptr) {
    ZR_VERBOSE(kDeb, kWhere << "There is an appropriate version in version history");
    ZR_API_Object exported = fromText(v.text()), server = fromText(h->text());
    // Identical records update the object map from the server's version. A linked version is then
    // linked, unless the parent already holds this history.
    if (isSameObject(exported, server) && !isExperimental(v)) {
      ZR_VERBOSE(kDeb, kWhere << "Versions are identical and not experimental version - update "
                                 "object map");
      updateObjectMap(object, *h, destAnchors);
      if (!linked) return ZRX_IGNORE;
      return alreadyLinked_ ? ZRX_ERROR : ZRX_LINK_VERSION;
    }
    // Unlinked content that differs under the same version number is left as the server has it.
    if (!linked) {
      ZR_VERBOSE(kDeb, kWhere << "versions are not identical");
      return ZRX_IGNORE;
    }
    ZR_VERBOSE(kDeb, kWhere << "Versions are not identical - linked version - a kind of a branch");
    // A differing linked version is inserted as the start of a linked branch, and refused when the
    // history is already linked in the parent.
    if (alreadyLinked_) return ZRX_ERROR;
    return nameTest_(object, empty, false, history, ZRX_INSERT_LINK_INITIALVERSION,
                     ZRX_INSERT_LINK_INITIALVERSION_NONAME);
  }
  ZR_VERBOSE(kDeb, kWhere << "No appropriate version in current version history");
  // A version number the server lacks is inserted into the existing history, linked when the file
  // links it. These are the only two calls that pass true as nameTest_'s third argument.
  if (!linked)
    return nameTest_(object, empty, true, history, ZRX_INSERT_VERSION, ZRX_INSERT_VERSION_NONAME);
  if (alreadyLinked_) return ZRX_ERROR;
  return nameTest_(object, empty, true, history, ZRX_INSERT_LINK_VERSION,
                   ZRX_INSERT_LINK_VERSION_NONAME);
}

bool ZRXLoadConfManager::handleAnchors(ZR_API_Object&, ZR_API_ObjectArray&, ZR_API_ObjectArray&) {
  return true;
}

bool ZRXLoadConfManager::handleVersions(ZR_API_Object& parent, ZRXObjectPtr& versions,
                                        ZRXObjectPtr& history) {
  const char* const kWhere = "ZRXLoadConfManager::handleVersions(): ";
  // Both flags are reset on every call, so one object's state never carries over into the next.
  alreadyLinked_ = false;
  unversionedFound_ = false;
  RString linked;
  ZR_API_Object found;
  bool have = false;
  const int32_t n = versions.ptr() != nullptr ? versions->versions().count() : 0;
  // The walk stops at the first entry found here with a version. Entries not found are skipped,
  // and one found without a version only sets unversionedFound_ before the walk continues.
  for (int32_t i = 0; i < n && !have; ++i) {
    ZR_API_Object entry = fromText(versions->versions()[i]->text());
    // An entry that cannot be adapted stops the object, recording reason 2 with its GOid.
    if (!adaptObject(entry)) {
      callback_->recordErrors(make_apps_error_text(kLoadSource, 2, valueOf(entry, "GOid")));
      return false;
    }
    // The last linked version seen during the walk is kept; an entry without one leaves the
    // earlier value in place.
    if (valueOf(entry, "ZR_LinkedVersion").length() > 0)
      linked = valueOf(entry, "ZR_LinkedVersion");
    ZR_API_Object f;
    switch (findID(entry, f, true)) {
      case ZRX_ID_FOUND:
        if (valueOf(f, "ZR_Version").length() > 0) {
          found = f;
          have = true;
        } else {
          ZR_VERBOSE(kDeb, kWhere << "Workaround");
          unversionedFound_ = true;
        }
        break;
      case ZRX_ID_NOTFOUND:
        break;
      default:
        return false;
    }
  }
  // With nothing found that has a version, history stays as it was and getState decides without
  // it.
  if (!have) return true;

  ZR_VERBOSE(kDeb, kWhere << "fetch version history");
  ZR_API_history_In historyIn;
  historyIn.object = ZR_API_String(valueOf(found, "GOid"));
  const ZR_API_history_Out fetched = api_->history(historyIn);
  if (fetched.error.error()) {
    callback_->recordErrors(*fetched.error.impl_());
    return false;
  }
  // A found object whose server history comes back empty is refused with reason 1.
  if (fetched.objects.count() == 0) {
    callback_->recordErrors(make_apps_error_text(kLoadSource, 1, valueOf(found, "GOid")));
    return false;
  }
  ZR_API_ObjectArray parents;
  GOid mapped;
  int where = findParent(found, parent, parents, mapped);
  // The entry found first may be an older version, which a check-in left
  // outside the collection; the history is in the parent already when
  // another of its versions is a member there.
  ZR_API_Object other;
  for (int i = 0; where == ZRX_PARENT_NOTFOUND && fetched.objects.object(i, other); ++i)
    if (valueOf(other, "GOid") != valueOf(found, "GOid"))
      where = findParent(other, parent, parents, mapped);
  // A linked version in a parent that already holds the history sets alreadyLinked_, and getState
  // then refuses every link. A missing membership goes to the link map only when no version is
  // linked.
  switch (where) {
    case ZRX_PARENT_FOUND:
      if (linked.length() == 0) {
        ZR_VERBOSE(kDeb, kWhere << "Parent found - do nothing");
      } else {
        ZR_VERBOSE(kDeb, kWhere << "Parent found - do not unlink - version already linked");
        alreadyLinked_ = true;
      }
      break;
    case ZRX_PARENT_NOTFOUND:
      if (linked.length() == 0) {
        ZR_VERBOSE(kDeb, kWhere << "Parent not found -> entry in link map");
        addToLinkedMap(goidOf(found), mapped);
      } else {
        ZR_VERBOSE(kDeb, kWhere << "Parent not found -> linked version no entry in link map");
      }
      break;
    default:
      return false;
  }
  // The fetched versions are appended, and the history object is created when the caller passed
  // none.
  if (history.ptr() == nullptr) history = ZRXObjectPtr(new ZRXObject);
  ZR_API_Object entry;
  for (int i = 0; fetched.objects.object(i, entry); ++i)
    history->addVersion(new ZRXVersion(recordText(entry)));
  return true;
}

bool ZRXLoadConfManager::checkVersionToDelete(ZRXObjectPtr&, ZRXObjectPtr&, ZRXObjectPtr&) {
  if (verbose_flag) {
    std::fprintf(stderr, "ZRXLoadConfManager::checkVersionToDelete()\n");
    std::fflush(stderr);
  }
  return true;
}

bool ZRXLoadConfManager::checkObjectsToDelete(ZR_API_Object&, const std::vector<GOid>&) {
  if (verbose_flag) {
    std::fprintf(stderr, "ZRXLoadConfManager::checkObjectsToDelete()\n");
    std::fflush(stderr);
  }
  return true;
}
