/*
 * Restores a saved configuration tree into this server. Each object's GOid is first moved into
 * this server's id space, then matched against the server by id or birth place, and then
 * classified into an action state. Along the way the file's version list is reconciled with the
 * server history, and the document's anchors are synchronised. Destination anchors are written at
 * once, while source anchors are queued and replayed later from temporary files through a
 * sequential parser. Results are kept across calls in the shared oid, link, name and delete maps
 * and the anchor queues, so handleAnchors must queue its source anchors before handleSrcAnchors
 * replays them.
 */
#include "api/apps/cplusplus/zrrestoreconf/zrxrestoreconfmanager.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "api/apps/cplusplus/private/exchange/outin/zrexchangeout.h"
#include "api/apps/cplusplus/zrrestoreconf/zrxsrcanchorcallbacks.h"
#include "api/cplusplus/private/object_private.h"
#include "common/exchange/utils/zrxsequentialparser.h"
#include "common/utils/verbose.h"

namespace {

// Channel names for verbose output: kDeb traces each decision, kCore marks pass ends, and kAnchor
// traces the anchor synchronisation.
const char* const kDeb = "DEB_ZRX";
const char* const kCore = "DEB_ZRX_CORE";
const char* const kAnchor = "DEB_ZRX_ANCHOR";
// Size of each read from a temporary anchor file; srcAnchorPass_ feeds the parser 4096 bytes at a
// time.
const int32_t kPiece = 4096;

RString valueOf(const ZR_API_Object& o, const char* key) { return zrxValue(o, key); }

// Removing the key first makes the insert replace the old value, so the key ends up with only the
// new value.
void setValue(ZR_API_Object& o, const char* key, const RString& value) {
  o.remove(ZR_API_String(key));
  o.insert(ZR_API_Attribute(ZR_API_String(key), ZR_API_String(value)));
}

// Serialised attribute record, used for verbose output and for building ZRXVersion records from
// server objects.
RString recordText(const ZR_API_Object& o) { return o.private_().attributes().toRecord(); }

ZR_API_Object fromText(const RString& text) { return ZR_API_Object(ZR_Private_Object(text)); }

// The GOid of a text; the zero GOid for what is not a GOid text.
GOid goidOf(const RString& text) {
  GOid g;
  if (!g.fromString(text)) return GOid();
  return g;
}

// An object with no GOid, or one that does not parse, gives the zero GOid; checkObjectsToDelete
// tests for exactly that value.
GOid goidOf(const ZR_API_Object& o) { return goidOf(valueOf(o, "GOid")); }

// Gives an empty text when the version has no attribute of that name.
RString attributeOf(const ZRXVersion& v, const char* name) {
  const ZRXAttribute* a = v.attribute(name);
  return a != nullptr ? a->value() : RString();
}

// Whether text may stand as a value in a key query: the session reads "|",
// "&", "!" and parentheses as operators (and the text as a C string).
bool queryable(const RString& text) {
  for (int i = 0; i < text.length(); ++i) {
    switch (text.chars()[i]) {
      case '|':
      case '&':
      case '!':
      case '(':
      case ')':
      // Example: "12:00" passes the check, while "x(1)" fails at the '('.
      case '\0':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Only the pair (-1, -1) counts; a version with just one of the two numbers at -1 is not
// experimental.
bool isExperimental(const ZRXVersion& v) { return v.major() == -1 && v.minor() == -1; }

// A deep copy of a version record.
ZRXVersion* copyOf(const ZRXVersion& v) {
  // The caller owns the returned copy; attributes are added by name and value in their stored
  // order.
  ZRXVersion* copy = new ZRXVersion(v.goid(), v.major(), v.minor());
  const RVector<ZRXAttribute*>& attributes = v.attributes();
  for (int32_t i = 0; i < attributes.count(); ++i)
    copy->addAttribute(attributes[i]->name(), attributes[i]->value());
  return copy;
}

// The names of exported that server does not bear, as a "Name" attribute;
// false when there is none.
bool missingNames(const ZR_API_Object& exported, const ZR_API_Object& server,
                  ZR_API_Attribute& out) {
  ZR_API_Attribute mine, theirs;
  // An exported object without a Name attribute has nothing missing.
  if (!exported.attribute_by_key(ZR_API_String("Name"), mine)) return false;
  // A server object without names leaves theirs empty, so every exported name counts as missing.
  server.attribute_by_key(ZR_API_String("Name"), theirs);
  const ZR_API_StringArray wanted = mine.values(), held = theirs.values();
  ZR_API_StringArray missing;
  ZR_API_String a, b;
  for (int i = 0; wanted.string(i, a); ++i) {
    bool there = false;
    // Names are compared as exact texts; a name listed twice in the export is added to missing
    // twice.
    for (int j = 0; !there && held.string(j, b); ++j) there = a.rstring_() == b.rstring_();
    if (!there) missing.insert(a);
  }
  if (missing.count() == 0) return false;
  out = ZR_API_Attribute(ZR_API_String("Name"), missing);
  return true;
}

bool lastReasonIs(const ZR_API_Error& error, int source, int code) {
  ZR_API_Reason last;
  // Only the last reason is checked, and an error with no reasons never matches.
  return error.error_reason(last) && last.source() == source && last.code() == code;
}

}  // namespace

ZRXRestoreConfManager::ZRXRestoreConfManager(ZR_API* api, const TransparentIOPtr& input,
                                             const RString& fileName, ZRXInputFileManager* files,
                                             ZR_API_APPS_Callback* callback)
    : ZRXParseManager(api, input, fileName, files, callback) {}

ZRXRestoreConfManager::~ZRXRestoreConfManager() {}

int ZRXRestoreConfManager::nameTest_(ZR_API_Object& object, ZR_API_Object& serverObject,
                                     bool withHistory, ZRXObjectPtr& history, int plain,
                                     int noname) {
  ZRXObjectPtr none;
  switch (findName(object, serverObject, withHistory ? history : none)) {
    case ZRX_NAME_NOTFOUND:
      return plain;
    case ZRX_NAME_FOUND:
      return noname;
    default:
      return ZRX_ERROR;
  }
}

// Works out one state for the file's object. nameMap_ and target are cleared first so nothing from
// the previous object carries over; target is filled only for the states that replace an existing
// server object.
int ZRXRestoreConfManager::getState(ZR_API_Object& parent, ZR_API_Object& object,
                                    ZR_API_Object& /*srcAnchors*/, ZR_API_ObjectArray& destAnchors,
                                    ZRXObjectPtr& history, ZR_API_Object& target) {
  nameMap_.clear();
  target = ZR_API_Object();
  // Queues a progress line of the form "- <GOid> <Name>" for this object.
  callback_->pushRecordedMessages(make_apps_error_text(
      kRestoreSource, 50, "- " + valueOf(object, "GOid") + " " + valueOf(object, "Name")));
  ZR_API_Object empty;
  const char* const kWhere = "ZRXRestoreConfManager::getState(): ";

  if (valueOf(object, "ZR_Version").length() == 0) {
    ZR_VERBOSE(kDeb, kWhere << "Object is not version controlled");
    ZR_API_Object found;
    // Looks the object up by GOid and by TimeCreated, so an object that only shares the number is
    // not taken.
    const int id = findID(object, found, true);
    if (id == ZRX_ID_NOTFOUND)
      return nameTest_(object, empty, false, history, ZRX_INSERT, ZRX_INSERT_NONAME);
    // Access denied and lookup errors both end the classification with ZRX_ERROR.
    if (id != ZRX_ID_FOUND) return ZRX_ERROR;
    if (valueOf(found, "ZR_Version").length() > 0) {
      // Under version control here but not in the file: the object and its
      // history go, and the file's object is inserted anew.
      ZR_API_remove_In in;
      in.object = ZR_API_String(valueOf(found, "GOid"));
      // The same removal options are used when handleVersions clears an object that holds a
      // version's identity.
      in.options = 1;
      const ZR_API_remove_Out out = api_->remove(in);
      if (out.error.error()) {
        callback_->recordErrors(*out.error.impl_());
        return ZRX_ERROR;
      }
      return nameTest_(object, empty, false, history, ZRX_INSERT, ZRX_INSERT_NONAME);
    }
    ZR_API_ObjectArray parents;
    GOid mapped;
    // The found object may sit under a different parent than the file's. When the parent is
    // missing, the pair goes to the link map; when the parent check fails, an answer of 2 to the
    // pushed error aborts and any other answer goes on.
    switch (findParent(found, parent, parents, mapped)) {
      case ZRX_PARENT_NOTFOUND:
        ZR_VERBOSE(kDeb, kWhere << "Parent not found - entry in link map");
        addToLinkedMap(goidOf(found), mapped);
        break;
      case ZRX_PARENT_ERROR:
        ZR_VERBOSE(kDeb, kWhere << "Checking of parent failed");
        if (callback_->pushErrors(make_apps_error(kRestoreSource, 14)) == 2) return ZRX_ERROR;
        break;
      default:
        break;
    }
    // The existing server object is the one that will be replaced.
    target = found;
    return nameTest_(object, found, false, history, ZRX_REPLACE, ZRX_REPLACE_NONAME);
  }

  ZR_VERBOSE(kDeb, kWhere << "Object is version controlled");
  // A non-empty ZR_LinkedVersion marks a linked version; each branch below picks the link variant
  // of its state.
  const bool linked = valueOf(object, "ZR_LinkedVersion").length() > 0;
  // Without any server history, the object is inserted as an initial version.
  if (history.ptr() == nullptr || history->versions().count() == 0) {
    ZR_VERBOSE(kDeb, kWhere << "No appropriate version history");
    if (!linked)
      return nameTest_(object, empty, false, history, ZRX_INSERT_INITIALVERSION,
                       ZRX_INSERT_INITIALVERSION_NONAME);
    ZR_VERBOSE(kDeb, kWhere << "Linked version and no current version history");
    return nameTest_(object, empty, false, history, ZRX_INSERT_LINK_INITIALVERSION,
                     ZRX_INSERT_LINK_INITIALVERSION_NONAME);
  }
  ZR_VERBOSE(kDeb, kWhere << "There is appropriate version history");
  ZRXVersion v(recordText(object));
  // The server version with the same major.minor numbers as the file's version, or null if there
  // is none.
  ZRXVersion* h = history->version(v.major(), v.minor());
  if (h == nullptr) {
    ZR_VERBOSE(kDeb, kWhere << "No appropriate version in current version history");
    if (!linked)
      return nameTest_(object, empty, true, history, ZRX_INSERT_VERSION, ZRX_INSERT_VERSION_NONAME);
    return nameTest_(object, empty, true, history, ZRX_INSERT_LINK_VERSION,
                     ZRX_INSERT_LINK_VERSION_NONAME);
  }
  ZR_VERBOSE(kDeb, kWhere << "There is an appropriate version in version history");
  ZR_API_Object exported = fromText(v.text()), server = fromText(h->text());
  // An experimental version is never taken as unchanged, even when its record matches the
  // server's; it always goes on to be replaced.
  if (isSameObject(exported, server) && !isExperimental(v)) {
    ZR_VERBOSE(kDeb,
               kWhere << "Versions are identical and not experimental version - update object "
                         "map");
    updateObjectMap(object, *h, destAnchors);
    // The version stays as it is, but names that an earlier restore had to
    // leave out (held elsewhere then) go to the name list: the second phase
    // gives them back, or warns while they are still held.
    ZR_API_Attribute missing;
    if (missingNames(object, server, missing)) {
      ZR_API_Object named = server;
      named.insert(missing);
      addNoNameObject(named);
    }
    // Nothing is written for the object itself; only the maps and the name list are updated.
    return linked ? ZRX_LINK_VERSION : ZRX_IGNORE_VERSION;
  }
  if (!linked) {
    ZR_VERBOSE(kDeb, kWhere << "Versions are not identical or experimental version - replace "
                               "version");
    // The raw name answer is needed here because the final state also depends on whether the
    // version is experimental.
    const int named = nameTest_(object, empty, true, history, ZRX_NAME_NOTFOUND, ZRX_NAME_FOUND);
    if (named == ZRX_ERROR) return ZRX_ERROR;
    const bool free = named == ZRX_NAME_NOTFOUND;
    if (isExperimental(v)) {
      // The experimental version is replaced in place on the server object, while a numbered
      // version is replaced as a version.
      target = server;
      return free ? ZRX_REPLACE : ZRX_REPLACE_NONAME;
    }
    return free ? ZRX_REPLACE_VERSION : ZRX_REPLACE_VERSION_NONAME;
  }
  ZR_VERBOSE(kDeb, kWhere << "Versions are not identical - linked version - a kind of branch");
  // A differing linked version is inserted as a new linked initial version instead of overwriting
  // the server's.
  return nameTest_(object, empty, false, history, ZRX_INSERT_LINK_INITIALVERSION,
                   ZRX_INSERT_LINK_INITIALVERSION_NONAME);
}

// Authorisation objects are always ignored when a configuration is restored.
int ZRXRestoreConfManager::authObjectState(ZR_API_Object&, ZR_API_Object&) {
  return ZRX_AUTH_IGNORE;
}

bool ZRXRestoreConfManager::adaptObject(ZR_API_Object& object) {
  // Everything of the saved tree, anchors included, lies in the id space of
  // the configuration (the GOid's server part); a destination in that space
  // is one of the tree's and comes back to this server. A destination
  // outside it keeps its server: it names an object there.
  const RString goidText = valueOf(object, "GOid");
  const GOid exported = goidOf(goidText);
  if (goidText.length() > 0) {
    GOid g = exported;
    g.high = serverId_;
    setValue(object, "GOid", g.toString());
  }
  const RString destText = valueOf(object, "GDest");
  if (destText.length() > 0) {
    GOid d = goidOf(destText);
    // Example: a GOid and a GDest that both carry server part A are both moved to serverId_, while
    // a GDest with server part B is left as it is. If the object has no GOid, every GDest is
    // moved.
    if (goidText.length() == 0 || d.high == exported.high) {
      d.high = serverId_;
      setValue(object, "GDest", d.toString());
    }
  }
  // Both configuration attributes are dropped before the object is written; the function returns
  // true in every case.
  object.remove(ZR_API_String("ZR_ConfigurationVersion"));
  object.remove(ZR_API_String("ZR_Configuration"));
  return true;
}

bool ZRXRestoreConfManager::setBirthPlace(ZR_API_Object& object) {
  // An existing birth place is kept; a new one records the object's own current GOid.
  if (valueOf(object, "ZR_BirthPlaceID").length() == 0)
    setValue(object, "ZR_BirthPlaceID", valueOf(object, "GOid"));
  return true;
}

bool ZRXRestoreConfManager::setBirthPlaceIfMoved(ZR_API_Object& object,
                                                 const ZR_API_Object& serverObject) {
  // Fills the birth place only when the file's object now has a different GOid than the server
  // object it matched.
  if (valueOf(object, "GOid") != valueOf(serverObject, "GOid") &&
      valueOf(object, "ZR_BirthPlaceID").length() == 0)
    setValue(object, "ZR_BirthPlaceID", valueOf(object, "GOid"));
  return true;
}

// Tries two lookups in turn: a direct fetch by GOid when the GOid lies in this server's space,
// then a key query on the birth place. found is reset first, so it is empty on every result other
// than ZRX_ID_FOUND.
int ZRXRestoreConfManager::findID(ZR_API_Object& object, ZR_API_Object& found, bool checkTime) {
  const char* const kWhere = "ZRXRestoreConfManager::findID(): ";
  const RString goidText = valueOf(object, "GOid"), time = valueOf(object, "TimeCreated");
  ZR_VERBOSE(kDeb, kWhere << goidText);
  found = ZR_API_Object();
  GOid goid;
  // GOids that do not parse, or that carry another server part, skip the direct fetch and go
  // straight to the birth place query.
  if (goid.fromString(goidText) && goid.high == serverId_) {
    ZR_VERBOSE(kDeb, kWhere << "Check GOid and TimeCreated");
    ZR_API_object_In in;
    in.object = ZR_API_String(goidText);
    const ZR_API_object_Out out = api_->object(in);
    // The reason (1, 8), which the trace calls not found, falls through to the birth place query.
    // The reason (1, 1) is reported as access denied.
    if (lastReasonIs(out.error, 1, 8)) {
      ZR_VERBOSE(kDeb, kWhere << "Object not found");
    } else if (lastReasonIs(out.error, 1, 1)) {
      callback_->recordErrors(*out.error.impl_());
      ZR_VERBOSE(kDeb, kWhere << "ZRX_ID_ACCESSDENIED");
      return ZRX_ID_ACCESSDENIED;
    } else if (out.error.error()) {
      ZR_VERBOSE(kDeb, kWhere << "ZRX_ID_ERROR");
      callback_->recordErrors(*out.error.impl_());
      return ZRX_ID_ERROR;
    } else if (out.object.count() > 0) {
      // A record without a time (a bare "GOid") names the object by its id;
      // a differing time marks another object that only shares the number.
      if (!checkTime || time.length() == 0 || time == valueOf(out.object, "TimeCreated")) {
        found = out.object;
        ZR_VERBOSE(kDeb, kWhere << "Object found (ID)");
        ZR_VERBOSE(kDeb, kWhere << "ZRX_ID_FOUND");
        return ZRX_ID_FOUND;
      }
    }
  }

  ZR_VERBOSE(kDeb, kWhere << "Check ZR_BirthPlaceID and TimeCreated");
  RString birth = valueOf(object, "ZR_BirthPlaceID");
  // Without a stored birth place, the object's own GOid is used, which finds objects whose birth
  // place is that id.
  if (birth.length() == 0) birth = goidText;
  ZR_VERBOSE(kDeb, kWhere << "Birth_ID_String: " << birth);
  // A key query's value ends at a blank on its way to the database server,
  // whose GOid index reads "_" as the blank of a GOid text: the query finds
  // the birth places stored with their blank only in this form.
  birth.replaceChar(' ', '_');
  ZR_VERBOSE(kDeb, kWhere << "Birth_ID: " << birth);
  // A record without a time (the second pass's bare "GOid") has only the
  // lookup by id: an empty time would leave a query that does not parse.
  if (birth.length() == 0 || !queryable(birth) ||
      (checkTime && (time.length() == 0 || !queryable(time)))) {
    ZR_VERBOSE(kDeb, kWhere << "no key query for this birth place or time");
    ZR_VERBOSE(kDeb, kWhere << "ZRX_ID_NOTFOUND");
    return ZRX_ID_NOTFOUND;
  }
  // Example: a birth place "x_y" with time t gives the query "ZR_BirthPlaceID=x_y&&TimeCreated=t".
  RString query = "ZR_BirthPlaceID=" + birth;
  if (checkTime) query = query + "&&TimeCreated=" + time;
  ZR_VERBOSE("DEB_ZRX_QUERY", kWhere << "Keyquery: " << query);
  ZR_API_find_In in;
  in.keyQuery = ZR_API_String(query);
  in.languages.insert(ZR_API_String("en"));
  const ZR_API_find_Out out = api_->find(in);
  if (out.error.error()) {
    callback_->recordErrors(*out.error.impl_());
    if (lastReasonIs(out.error, 1, 1)) {
      ZR_VERBOSE(kDeb, kWhere << "ZRX_ID_ACCESSDENIED");
      return ZRX_ID_ACCESSDENIED;
    }
    ZR_VERBOSE(kDeb, kWhere << "ZRX_ID_ERROR");
    return ZRX_ID_ERROR;
  }
  ZR_API_Object first;
  // Only the first hit is used; any further matches are ignored.
  if (!out.objects.object(0, first)) {
    ZR_VERBOSE(kDeb, kWhere << "ZRX_ID_NOTFOUND");
    return ZRX_ID_NOTFOUND;
  }
  found = first;
  ZR_VERBOSE(kDeb, kWhere << "Object found (BirthPlaceID): " << recordText(first));
  ZR_VERBOSE(kDeb, kWhere << "ZRX_ID_FOUND");
  return ZRX_ID_FOUND;
}

// TimeCreated must match. After that, any tie between ids is enough: the same GOid, one object's
// GOid equal to the other's birth place, or equal birth places. Example: a with GOid X and b with
// GOid Y and birth place X match through ga == bb. Equal birth places count only when b's birth
// place is not empty.
bool ZRXRestoreConfManager::isSameObject(ZR_API_Object& a, ZR_API_Object& b) {
  if (valueOf(a, "TimeCreated") != valueOf(b, "TimeCreated")) return false;
  const RString ga = valueOf(a, "GOid"), gb = valueOf(b, "GOid");
  const RString ba = valueOf(a, "ZR_BirthPlaceID"), bb = valueOf(b, "ZR_BirthPlaceID");
  return ga == gb || ga == bb || ba == gb || (bb.length() > 0 && ba == bb);
}

// Maps the exported object onto the server version's GOid, and maps each file destination anchor
// onto every server destination anchor of that version that isSameObject accepts. File anchors
// that match none go to unmatchedAnchors_. If the server anchors cannot be read, the function
// returns false before any map entry is made.
bool ZRXRestoreConfManager::updateObjectMap(ZR_API_Object& object, ZRXVersion& serverVersion,
                                            ZR_API_ObjectArray& destAnchors) {
  ZR_API_dstAnchors_In in;
  in.object = ZR_API_String(attributeOf(serverVersion, "GOid"));
  const ZR_API_dstAnchors_Out out = api_->dstAnchors(in);
  if (out.error.error()) {
    callback_->recordErrors(*out.error.impl_());
    callback_->recordErrors(make_apps_error(kRestoreSource, 2));
    return false;
  }
  addToOidMap(goidOf(object), serverVersion.goid());
  ZR_API_Object exported, server;
  for (int i = 0; destAnchors.object(i, exported); ++i) {
    bool matched = false;
    for (int j = 0; out.objects.object(j, server); ++j) {
      if (!isSameObject(exported, server)) continue;
      // A file anchor that matches several server anchors gets a map entry for each of them.
      addToOidMap(goidOf(exported), goidOf(server));
      matched = true;
    }
    if (!matched) unmatchedAnchors_.push_back(goidOf(exported));
  }
  return true;
}

// Acts only when the file carries exactly one version of the object, and returns false otherwise.
// Server versions newer than that one which the file does not hold are removed, and history is
// rebuilt without them.
bool ZRXRestoreConfManager::checkVersionToDelete(ZRXObjectPtr& /*exported*/, ZRXObjectPtr& history,
                                                 ZRXObjectPtr& versions) {
  const char* const kWhere = "ZRXRestoreConfManager::checkVersionToDelete(): ";
  if (versions.ptr() == nullptr || versions->versions().count() != 1) return false;
  const ZRXVersion& restored = *versions->versions()[0];
  // Unsigned: the experimental version (-1 -1) is newer than any other.
  const uint32_t major = static_cast<uint32_t>(restored.major());
  const uint32_t minor = static_cast<uint32_t>(restored.minor());
  // Example: when the file holds 2.1, server versions 2.3 and 3.0 are removed and 1.5 is kept.
  // When the file holds the experimental version, it becomes 4294967295.4294967295 and nothing is
  // newer. A server's experimental version is newer than any numbered one, so it is removed.
  ZR_VERBOSE(kDeb, kWhere << "Exported version: " << major << "." << minor);
  // With no server history there is nothing newer to remove.
  if (history.ptr() == nullptr) return true;
  std::vector<std::pair<int32_t, int32_t>> removed;
  const RVector<ZRXVersion*>& list = history->versions();
  for (int32_t i = 0; i < list.count(); ++i) {
    const ZRXVersion& d = *list[i];
    if (versions->version(d.major(), d.minor()) != nullptr) continue;
    const uint32_t dMajor = static_cast<uint32_t>(d.major());
    const uint32_t dMinor = static_cast<uint32_t>(d.minor());
    if (!(dMajor > major || (dMajor == major && dMinor > minor))) continue;
    RString version = attributeOf(d, "ZR_Version");
    ZR_VERBOSE(kDeb, kWhere << "remove version: " << version);
    // The stored name "experimental" is swapped for the symbolic version name that removeVersion
    // takes.
    if (version == "experimental") version = "ZR_VERSION_EXPERIMENTAL";
    ZR_VERBOSE(kDeb, kWhere << "version: " << version);
    ZR_API_removeVersion_In in;
    in.object = ZR_API_String(attributeOf(d, "GOid"));
    in.version = ZR_API_String(version);
    const ZR_API_removeVersion_Out out = api_->removeVersion(in);
    if (out.error.error()) {
      ZR_VERBOSE(kDeb, kWhere << "could not remove version");
      callback_->recordErrors(*out.error.impl_());
      // Versions removed before this failure stay removed, and history keeps its old list.
      return false;
    }
    removed.emplace_back(d.major(), d.minor());
    ZR_VERBOSE(kDeb, kWhere << "version removed");
  }
  if (!removed.empty()) {
    // The removed versions leave the list; the last entry takes a freed
    // place. The list holds its versions, so the kept ones are copied into
    // a new list that replaces it.
    std::vector<const ZRXVersion*> kept;
    for (int32_t i = 0; i < list.count(); ++i) kept.push_back(list[i]);
    for (const auto& r : removed) {
      for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i]->major() != r.first || kept[i]->minor() != r.second) continue;
        // The last entry moves into the freed place, so order is not kept. Example: removing b
        // from [a, b, c, d] gives [a, d, c].
        kept[i] = kept.back();
        kept.pop_back();
        break;
      }
    }
    ZRXObjectPtr rest(new ZRXObject);
    for (const ZRXVersion* v : kept) rest->addVersion(copyOf(*v));
    history = rest;
  }
  ZR_VERBOSE(kCore, kWhere << "end");
  return true;
}

// Marks for deletion the server children of the container's mapped object whose GOid is not in
// listed; only the delete map changes here. Without a mapping, the zero GOid comes back and the
// check stops with false.
bool ZRXRestoreConfManager::checkObjectsToDelete(ZR_API_Object& container,
                                                 const std::vector<GOid>& listed) {
  const char* const kWhere = "ZRXRestoreConfManager::checkObjectsToDelete(): ";
  ZR_VERBOSE(kCore, kWhere << "Check parent: " << recordText(container));
  const GOid mapped = lookupOidMap(goidOf(container));
  if (mapped == GOid()) {
    fprintf(stderr, "---> No parent specifies or no access\n");
    return false;
  }
  ZR_API_children_In in;
  in.object = ZR_API_String(mapped.toString());
  const ZR_API_children_Out out = api_->children(in);
  if (out.error.error()) {
    callback_->recordErrors(*out.error.impl_());
    return false;
  }
  ZR_API_Object child;
  for (int i = 0; out.objects.object(i, child); ++i) {
    const GOid id = goidOf(child);
    ZR_VERBOSE(kDeb, kWhere << "check server object: " << id.toString());
    bool inFile = false;
    // A linear scan of listed for each child; every match leaves inFile true.
    for (const GOid& g : listed) inFile = inFile || g == id;
    if (inFile) continue;
    ZR_VERBOSE(kDeb, kWhere << "delete child - not in ZRX file");
    addToDeleteMap(id, mapped);
  }
  return true;
}

// For each version in the file: adapts its ids, remembers any link, and looks it up on the server.
// An unversioned object holding the identity is removed, and the last versioned match becomes
// serverObject. That object's history is then fetched, its parent link is put right, and the
// fetched versions are appended to history.
bool ZRXRestoreConfManager::handleVersions(ZR_API_Object& parent, ZRXObjectPtr& versions,
                                           ZRXObjectPtr& history) {
  const char* const kWhere = "ZRXRestoreConfManager::handleVersions(): ";
  ZR_VERBOSE(kCore, "ZRXRestoreConfManager::handleVersions()");
  RString linked;
  ZR_API_Object serverObject;
  bool found = false;
  const int32_t n = versions.ptr() != nullptr ? versions->versions().count() : 0;
  for (int32_t i = 0; i < n; ++i) {
    ZR_API_Object v = fromText(versions->versions()[i]->text());
    if (!adaptObject(v)) {
      callback_->recordErrors(make_apps_error_text(kRestoreSource, 8, valueOf(v, "GOid")));
      return false;
    }
    // The last non-empty ZR_LinkedVersion among the versions wins.
    if (valueOf(v, "ZR_LinkedVersion").length() > 0) linked = valueOf(v, "ZR_LinkedVersion");
    ZR_API_Object f;
    const int id = findID(v, f, true);
    if (id == ZRX_ID_NOTFOUND) continue;
    // Access denied and lookup errors stop the whole call; a version that is not found is skipped.
    if (id != ZRX_ID_FOUND) return false;
    if (valueOf(f, "ZR_Version").length() > 0) {
      serverObject = f;
      found = true;
      continue;
    }
    // An object without version control holds this version's identity.
    ZR_VERBOSE(kDeb, kWhere << "Found object is not version controlled");
    ZR_VERBOSE(kDeb, kWhere << "Found object: " << recordText(f));
    ZR_API_remove_In in;
    in.object = ZR_API_String(valueOf(f, "GOid"));
    in.options = 1;
    const ZR_API_remove_Out out = api_->remove(in);
    ZR_VERBOSE(kDeb, kWhere << "Remove not version controlled object");
    if (out.error.error()) {
      callback_->recordErrors(*out.error.impl_());
      ZR_VERBOSE(kDeb, kWhere << "Could not remove suspicious object");
      return false;
    }
  }
  // When no version exists on the server, history is left as it is and nothing else is done.
  if (!found) return true;

  const RString serverId = valueOf(serverObject, "GOid");
  ZR_VERBOSE(kDeb, kWhere << "Fetch version history");
  ZR_API_history_In historyIn;
  historyIn.object = ZR_API_String(serverId);
  const ZR_API_history_Out fetched = api_->history(historyIn);
  if (fetched.error.error()) {
    callback_->recordErrors(*fetched.error.impl_());
    return false;
  }
  // A versioned object whose history comes back empty is reported as an error, with its id.
  if (fetched.objects.count() == 0) {
    callback_->recordErrors(make_apps_error_text(kRestoreSource, 6, serverId));
    return false;
  }

  ZR_API_ObjectArray parents;
  GOid mapped;
  switch (findParent(serverObject, parent, parents, mapped)) {
    case ZRX_PARENT_FOUND:
      if (linked.length() == 0) {
        ZR_VERBOSE(kDeb, kWhere << "Parent found - do nothing");
        break;
      }
      ZR_VERBOSE(kDeb, kWhere << "Parent found - unlink currently linked version");
      if (parents.count() == 1) {
        // The unlink from its only parent would delete the object.
        ZR_API_link_In in;
        in.object = ZR_API_String(serverId);
        in.destination = ZR_API_String("zr_temporary_objects");
        const ZR_API_link_Out out = api_->link(in);
        if (out.error.error()) {
          callback_->recordErrors(*out.error.impl_());
          callback_->recordErrors(make_apps_error(kRestoreSource, 11));
          return false;
        }
        ZR_VERBOSE(kDeb, kWhere << "Link version history to zr_temporary_objects");
      }
      {
        ZR_API_remove_In in;
        in.object = ZR_API_String(serverId);
        // Unlike the other removals, this one names the parent, so only the link under mapped is
        // removed.
        in.parent = ZR_API_String(mapped.toString());
        const ZR_API_remove_Out out = api_->remove(in);
        if (out.error.error()) {
          callback_->recordErrors(*out.error.impl_());
          callback_->recordErrors(make_apps_error(kRestoreSource, 7));
          return false;
        }
      }
      break;
    case ZRX_PARENT_NOTFOUND:
      if (linked.length() == 0) {
        addToLinkedMap(goidOf(serverObject), mapped);
        ZR_VERBOSE(kDeb, kWhere << "Parent not found -> entry in link map");
      } else {
        ZR_VERBOSE(kDeb, kWhere << "Parent not found -> linked version no entry in link map");
      }
      break;
    default:
      ZR_VERBOSE(kDeb, kWhere << "Checking of parent failed");
      if (callback_->pushErrors(make_apps_error(kRestoreSource, 14)) == 2) return false;
      break;
  }

  // Fetched versions are appended after any entries history already holds.
  if (history.ptr() == nullptr) history = ZRXObjectPtr(new ZRXObject);
  ZR_API_Object entry;
  for (int i = 0; fetched.objects.object(i, entry); ++i)
    history->addVersion(new ZRXVersion(recordText(entry)));
  return true;
}

namespace {

// Linear exact-text search.
bool listed(const std::vector<RString>& list, const RString& s) {
  for (const RString& x : list)
    if (x == s) return true;
  return false;
}

}  // namespace

// Syncs the document's anchors with the file. Both server lists are read first, so a failed read
// returns before any change is made. Destination anchors are removed, replaced or inserted here.
// Source anchors are removed here, but their replacements and inserts are only queued through
// addSrcAnchorToReplace and addSrcAnchorToInsert.
bool ZRXRestoreConfManager::handleAnchors(ZR_API_Object& document, ZR_API_ObjectArray& srcAnchors,
                                          ZR_API_ObjectArray& destAnchors) {
  const char* const kWhere = "ZRXRestoreConfManager::handleAnchors(): ";
  ZR_VERBOSE(kDeb, "ZRXRestoreConfManager::handleAnchors()");
  const RString docId = valueOf(document, "GOid");
  // With oldServer_ set, no options are sent; otherwise replace gets 32 and insert gets 8.
  const int32_t replaceOptions = oldServer_ ? 0 : 32, insertOptions = oldServer_ ? 0 : 8;

  ZR_API_srcAnchors_In srcIn;
  srcIn.object = ZR_API_String(docId);
  const ZR_API_srcAnchors_Out serverSrc = api_->srcAnchors(srcIn);
  if (serverSrc.error.error()) {
    callback_->recordErrors(*serverSrc.error.impl_());
    callback_->recordErrors(make_apps_error_text(kRestoreSource, 1, docId));
    return false;
  }
  ZR_API_dstAnchors_In dstIn;
  dstIn.object = ZR_API_String(docId);
  const ZR_API_dstAnchors_Out serverDst = api_->dstAnchors(dstIn);
  if (serverDst.error.error()) {
    callback_->recordErrors(*serverDst.error.impl_());
    callback_->recordErrors(make_apps_error_text(kRestoreSource, 2, docId));
    return false;
  }

  // Removes a server anchor that the file no longer holds.
  auto removeAnchor = [&](const RString& id, int32_t code) {
    ZR_API_remove_In in;
    in.object = ZR_API_String(id);
    const ZR_API_remove_Out out = api_->remove(in);
    if (!out.error.error()) return true;
    callback_->recordErrors(*out.error.impl_());
    callback_->recordErrors(make_apps_error_text(kRestoreSource, code, id));
    return false;
  };
  // The first anchor of the file, in file order, that is the same as s.
  auto matchOf = [&](ZR_API_ObjectArray& file, ZR_API_Object& s, ZR_API_Object& out) {
    for (int i = 0; file.object(i, out); ++i)
      if (isSameObject(out, s)) return true;
    return false;
  };

  // The file anchors already present on the server; the second loop inserts only the others.
  std::vector<RString> matched;
  ZR_API_Object s, e;
  for (int i = 0; serverDst.objects.object(i, s); ++i) {
    const RString sId = valueOf(s, "GOid");
    if (!matchOf(destAnchors, s, e)) {
      ZR_VERBOSE(kAnchor, kWhere << "delete destination anchor: " << sId);
      if (!removeAnchor(sId, 4)) return false;
      continue;
    }
    // An anchor marked with ZR_AnchorContent "false" carries no content, so the server's anchor is
    // kept unchanged but still counts as matched and mapped.
    if (valueOf(e, "ZR_AnchorContent") == "false") {
      ZR_VERBOSE(kAnchor, kWhere << "Incremental import: destination anchor: " << sId);
    } else if (checkTime(e, s)) {
      ZR_VERBOSE(kAnchor, kWhere << "Time is equal " << sId);
    } else {
      ZR_VERBOSE(kAnchor, kWhere << "Update destination anchor: " << valueOf(e, "GOid"));
      setBirthPlaceIfMoved(e, s);
      ZR_API_replace_In in;
      in.object = ZR_API_String(sId);
      in.attributes = e;
      in.options = replaceOptions;
      const ZR_API_replace_Out out = api_->replace(in);
      if (out.error.error()) {
        callback_->recordErrors(*out.error.impl_());
        return false;
      }
    }
    // Kept and unchanged anchors are also recorded, so the insert loop does not add them a second
    // time.
    matched.push_back(valueOf(e, "GOid"));
    addToOidMap(goidOf(e), goidOf(sId));
  }
  for (int i = 0; destAnchors.object(i, e); ++i) {
    setBirthPlace(e);
    const RString eId = valueOf(e, "GOid");
    if (listed(matched, eId)) continue;
    ZR_VERBOSE(kAnchor, kWhere << "Insert destination anchor: " << eId);
    ZR_API_insert_In in;
    in.object = e;
    // The Doc parameter ties the new anchor to this document.
    setValue(in.parameters, "Doc", docId);
    in.options = insertOptions;
    const ZR_API_insert_Out out = api_->insert(in);
    if (out.error.error()) {
      callback_->recordErrors(*out.error.impl_());
      callback_->recordErrors(make_apps_error_text(kRestoreSource, 5, eId));
      return false;
    }
    // Maps the file's anchor id onto the GOid the server gave the new anchor.
    addToOidMap(goidOf(eId), goidOf(out.object));
  }

  std::vector<RString> matchedSrc;
  for (int i = 0; serverSrc.objects.object(i, s); ++i) {
    const RString sId = valueOf(s, "GOid");
    if (!matchOf(srcAnchors, s, e)) {
      if (!removeAnchor(sId, 3)) return false;
      continue;
    }
    if (valueOf(s, "Hint").length() > 0 && valueOf(e, "Hint").length() == 0 &&
        valueOf(e, "GDest").length() > 0) {
      // The server turned the link into a hint when its destination went,
      // and a replace cannot take a hint away: the anchor goes, and the
      // file's one is inserted anew toward the destination's new copy.
      ZR_VERBOSE(kAnchor, kWhere << "Source anchor lost its destination: " << sId);
      // The anchor is not added to matchedSrc, so the loop below queues the file's anchor for
      // insertion.
      if (!removeAnchor(sId, 3)) return false;
      continue;
    }
    if (valueOf(e, "ZR_AnchorContent") == "false") {
      ZR_VERBOSE(kAnchor, kWhere << "Incremental import: source anchor: " << sId);
    } else if (checkTime(e, s)) {
      ZR_VERBOSE(kAnchor, kWhere << "Time is equal " << sId);
    } else {
      ZR_VERBOSE(kAnchor, kWhere << "Update source anchor: " << sId);
      setBirthPlaceIfMoved(e, s);
      addSrcAnchorToReplace(sId, e);
    }
    matchedSrc.push_back(valueOf(e, "GOid"));
  }
  for (int i = 0; srcAnchors.object(i, e); ++i) {
    setBirthPlace(e);
    // setBirthPlace runs on every file anchor before the check, so queued inserts carry a birth
    // place.
    if (!listed(matchedSrc, valueOf(e, "GOid"))) addSrcAnchorToInsert(docId, e, false);
  }
  return true;
}

// Replays the queued source anchors: the insert queue first, then the replace queue. Both passes
// share one progress step. Example: 3 inserts and 1 replace give a step of 0.25.
bool ZRXRestoreConfManager::handleSrcAnchors() {
  const char* const kWhere = "ZRXRestoreConfManager::handleSrcAnchors(): ";
  const int32_t count1 = srcAnchorsToInsert_.count(), count2 = srcAnchorsToReplace_.count();
  // With nothing queued, no progress message is pushed.
  if (count1 == 0 && count2 == 0) return true;
  callback_->pushRecordedMessages(make_apps_error(kRestoreSource, 51));
  float step = 0.0f;
  if (progress_ != nullptr) {
    const int32_t total = count1 + count2;
    ZR_VERBOSE("DEB_API_PROGRESS", kWhere << "counter: " << total);
    progress_->set(0.0f);
    step = 1.0f / static_cast<float>(total);
    ZR_VERBOSE("DEB_API_PROGRESS", kWhere << "progress_incr: " << step);
    progress_->messages = toApiError(make_apps_error(kRestoreSource, 51));
    progress_->set(progress_->fraction());
  }
  if (count1 > 0 && !srcAnchorPass_(srcAnchorsToInsert_, true, step)) return false;
  if (count2 > 0 && !srcAnchorPass_(srcAnchorsToReplace_, false, step)) return false;
  return true;
}

// Reads one temporary queue file in kPiece-sized pieces and feeds it to a sequential parser, whose
// only callback performs the inserts or the replacements. The pass fails on a callback stop, a
// parse error, a read error, or a file whose top element is still open at the end.
bool ZRXRestoreConfManager::srcAnchorPass_(const ZRXTmpObjectWriter& file, bool insert,
                                           float step) {
  const char* const kWhere = "ZRXRestoreConfManager::handleSrcAnchors(): ";
  const int fd = ::open(file.fileName().chars(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "ZRXRestoreConfManager::handleSrcAnchors(): Could not open tmp file\n");
    return false;
  }
  ZRXSequentialParser parser;
  if (insert) {
    parser.pushCallback(ZRXCallbackPtr(new ZRXSrcAnchorsToInsertCallback(&parser, this, step)));
  } else {
    parser.pushCallback(ZRXCallbackPtr(new ZRXSrcAnchorsToReplaceCallback(&parser, this, step)));
  }
  ZRXSequentialParserStatus status = ZRX_WAIT;
  bool readFailed = false;
  char buffer[kPiece];
  for (;;) {
    ssize_t n;
    do {
      n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      readFailed = true;
      break;
    }
    // At end of file n is 0, and the empty piece is still parsed once before the loop leaves.
    RString piece(buffer, static_cast<int>(n));
    status = parser.parseString(piece);
    RString none;
    while (status == ZRX_WAIT && parser.hasBufferedInput()) status = parser.parseString(none);
    if (status != ZRX_WAIT || n == 0) break;
  }
  ::close(fd);
  // A stop comes from a callback whose failure the user answered with
  // abort: the reasons are in already.
  if (status == ZRX_STOP) {
    ZR_VERBOSE(kCore, kWhere << "pass stopped");
    return false;
  }
  ZRXCallbackPtr open;
  // topCallback succeeding means an element was still open when the input ran out.
  if (status == ::ZRX_ERROR || readFailed || parser.topCallback(open)) {
    // A parse error, a failed read, or a file that ended before its end
    // tag (a disk that filled up while it was written).
    ZR_VERBOSE(kCore, kWhere << "pass did not end cleanly");
    callback_->recordErrors(make_apps_error(kRestoreSource, 13));
    // The second reason names the pass: 9 for the insert pass, 12 for the replace pass. All
    // recorded errors are then pushed together.
    callback_->recordErrors(make_apps_error(kRestoreSource, insert ? 9 : 12));
    callback_->pushRecordedErrors();
    return false;
  }
  return true;
}
