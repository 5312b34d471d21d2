/*
 * Writes an exchange file from server objects: exportFile opens the writer, writes the
 * declaration, then nests ZRX, the type tag, CONTENTS, an optional AUTHENTICATION part, the
 * OUTLINE of objects, a TRAILER of indexes and CR_OFFSET. The export map, keyed by GOid, is the
 * shared state that ties the passes together: the authentication and scan passes enter objects
 * with offset 0 and count them, and the outline pass replaces each entry with the object's real
 * file offset and advances the progress. An entry already present makes later meetings of the same
 * object come out as LINKED references. The scan must run before the outline, because the progress
 * step is derived from the scan's count and listMode 0 decides child, parent and anchor lists by
 * membership in the map. Failures come back as ErrorPrivate values that carry the server's reasons
 * followed by an apps code from kSource, and the callback decides whether a warning or error
 * aborts.
 */
#include "api/apps/cplusplus/private/exchange/outin/zrexchangeout.h"

#include <strings.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/object_private.h"
#include "common/exchange/utils/zrbase64filter.h"
#include "common/exchange/utils/zrxdirectaccess.h"
#include "common/exchange/utils/zrxinputfile.h"
#include "common/exchange/utils/zrxul32.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/api/apps/cplusplus/private/exchange/outin/ZRExchangeOut";
const char kCore[] = "DEB_ZRX_CORE";
// Bytes asked of the content stream per read, and the size of the stack buffer in
// writeDocumentContent.
const int32_t kBlock = 4096;

RString str(const ZR_API_String& s) { return s.rstring_(); }

// Copies the error's private reasons so that callers can append their own apps codes to them.
ErrorPrivate apiReasons(const ZR_API_Error& e) { return *e.impl_(); }

// The client protocol's "access denied" as the deciding reason.
bool accessDenied(const ZR_API_Error& e) {
  const ReasonVector& r = e.impl_()->reasons();
  // An error with no reasons is never taken as a denial.
  if (r.count() == 0) return false;
  // Only the last reason decides, so a denial followed by some other reason does not count.
  const Reason& last = r[r.count() - 1];
  return last.source == Reason::kInterfaceSource && last.code == 1;
}

// Appends the apps code and quote after whatever result already holds. Callers pass either an
// empty ErrorPrivate or the server's reasons, so the apps code always ends up last.
ErrorPrivate fail(ErrorPrivate result, int32_t code, const RString& quote) {
  return result.add_error(make_apps_error_text(ZRExchangeOut::kSource, code, quote));
}

// MAJOR and MINOR of a version text: strtol base 0 of both parts.
void setVersionNumbers(ZRXElement& e, const RString& version, const RString& experimental) {
  RString lower = version;
  std::string v(lower.chars(), lower.length());
  for (char& c : v) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // The text is lowered first, so "Experimental" in any case sets both numbers to the experimental
  // text, which the constructor fixes as "ffffffff".
  if (v == "experimental") {
    e.replaceAttribute("MAJOR", experimental);
    e.replaceAttribute("MINOR", experimental);
    return;
  }
  const std::string::size_type dot = v.find('.');
  // A version without a point is a fatal assertion, not a recoverable error.
  ZR_ASSERT(dot != std::string::npos, "Version string not valid", kPath);
  // With base 0, "0x1a.3" gives major 26 and minor 3, and "010.2" gives 8 and 2. Text that is not
  // a number gives 0, and a negative value wraps when cast to uint32_t.
  const uint32_t major = static_cast<uint32_t>(strtol(v.substr(0, dot).c_str(), nullptr, 0));
  const uint32_t minor = static_cast<uint32_t>(strtol(v.substr(dot + 1).c_str(), nullptr, 0));
  e.replaceAttribute("MAJOR", ZRXUL32::text(major));
  e.replaceAttribute("MINOR", ZRXUL32::text(minor));
}

// A document counts as stored only when it has a Path and its DocumentType is neither Remote nor
// CGI. An object without a Path is never stored, whatever its type. The comparisons are
// case-sensitive.
bool isStoredDocument(const ZR_API_Object& o) {
  const RString type = zrxValue(o, "DocumentType");
  return zrxValue(o, "Path").length() > 0 && type != "Remote" && type != "CGI";
}

// Exact, case-sensitive match, so "Collection" is not treated as a collection.
bool isCollection(const ZR_API_Object& o) { return zrxValue(o, "DocumentType") == "collection"; }

}  // namespace

// Callers treat a result of length 0 as an absent attribute.
RString zrxValue(const ZR_API_Object& object, const char* key) {
  return object.private_().attributes().value(RString(key));
}

// Returns true for servers at or below 2.39, which the rest of the code treats as the older kind.
// Example: "Server 2.40 build" yields the field "2.40", giving major 2 and minor 40, so the result
// is false; "2.4" gives minor 4 and the result is true, because the minor is compared as a number.
// Without any field the version is 0.0, which counts as older. The out pointers are optional.
bool zrxOlderServer(const ZR_API_Object& status, unsigned long* majorOut, unsigned long* minorOut) {
  // The what-string's version field: "name major.minor ..." or the bare
  // number; the first word holding a digit after a point.
  const RString what = zrxValue(status, "Version");
  std::string w(what.chars(), what.length());
  std::string field;
  // Splits on spaces and tabs. A run of separators yields empty words, which are passed over, and
  // stepping past the final word ends the loop.
  for (std::string::size_type i = 0; i < w.size();) {
    std::string::size_type end = w.find_first_of(" \t", i);
    if (end == std::string::npos) end = w.size();
    std::string word = w.substr(i, end - i);
    // "v2.40" is skipped because its first character is not a digit.
    if (!word.empty() && isdigit(static_cast<unsigned char>(word[0])) &&
        word.find('.') != std::string::npos) {
      field = word;
      break;
    }
    i = end + 1;
  }
  unsigned long major = 0, minor = 0;
  if (!field.empty()) {
    const std::string::size_type dot = field.find('.');
    // For "2.40.1" the minor text is "40.1", and strtoul stops at the second point, giving 40.
    major = strtoul(field.substr(0, dot).c_str(), nullptr, 0);
    minor = strtoul(field.substr(dot + 1).c_str(), nullptr, 0);
  }
  if (majorOut != nullptr) *majorOut = major;
  if (minorOut != nullptr) *minorOut = minor;
  return !(major > 2 || (major == 2 && minor > 39));
}

// Sid is read as hexadecimal, so "1a" gives 26. A missing Sid gives 0, which
// fetchObjectsByIdentifier later replaces from the first fetched object.
uint32_t zrxServerId(const ZR_API_Object& status) {
  const RString sid = zrxValue(status, "Sid");
  return sid.length() > 0 ? static_cast<uint32_t>(strtoul(sid.chars(), nullptr, 16)) : 0;
}

// Text that does not parse becomes the text of a default GOid. Every GOid in the file therefore
// comes out in zrxGOidText's format, whatever spelling the server used.
RString zrxExchangeGOid(const RString& goidText) {
  GOid id;
  if (!id.fromString(goidText)) id = GOid();
  char text[17];
  zrxGOidText(id, text);
  return RString(text, 17);
}

// ---- construction

ZRExchangeOut::ZRExchangeOut(ZR_API* a, ZR_API_APPS_Callback* cb)
    : server4x(true),
      api(a),
      callback(cb),
      progress(nullptr),
      progressStep(0.0f),
      serverId(0),
      exportMap(new ZRXGOidIndex("", "GOID", "OFFSET")),
      objectCount(0),
      contents(new ZRXContents()),
      listMode(0),
      directAccess(false),
      experimentalVersion("ffffffff") {
  // Both pointers are required for the object's whole life, and a missing one is a fatal
  // assertion.
  ZR_ASSERT(api != nullptr, "ZRExchangeOut::ZRExchangeOut(): ZR_API* not set", kPath);
  ZR_ASSERT(callback != nullptr, "ZRExchangeOut::ZRExchangeOut(): ZR_API_APPS_Callback* not set",
            kPath);
  // The defaults, as indexes into writeContents' name tables: objects PARTIAL, authentication
  // LIST, versions ALL.
  contents->objectMode = 1;
  contents->authObjectMode = 1;
  contents->versionMode = 0;
  ZR_API_serverStat_Out stat = api->serverStat(ZR_API_serverStat_In());
  unsigned long major = 0, minor = 0;
  // The server's status is asked once, here. server4x turns off locking and, in exportFile, the
  // ALL version mode, while serverId decides which objects are local.
  server4x = zrxOlderServer(stat.object, &major, &minor);
  serverId = zrxServerId(stat.object);
  ZR_VERBOSE(kCore, "ZRExchangeOut::ZRExchangeOut(): version " << major << "." << minor
                                                               << " server id " << serverId);
}

ZRExchangeOut::~ZRExchangeOut() { delete contents; }

// An index that is not set is ignored. Registered indexes are looked up by attribute name in
// feedIndexes and writeAttributes, and are written out in the trailer.
void ZRExchangeOut::addIndex(const ZRXIndexPtr& index) {
  if (index.ok()) indexes.add(index);
}

// Each element starts from the dictionary entry for its name, and it is a new object every time,
// so attributes set on one element never leak into another.
ZRXElementPtr ZRExchangeOut::element(const char* name) {
  return ZRXElementPtr(new ZRXElement(dictionary.find(name)));
}

void ZRExchangeOut::writeStart(const char* name) { writeStart(element(name)); }
void ZRExchangeOut::writeEnd(const char* name) { writeEnd(element(name)); }

// Passes set the unchanged fraction, so the progress gets the new message without moving.
void ZRExchangeOut::sendPriority(int32_t code) {
  ErrorPrivate m = make_apps_error(kSource, code);
  callback->pushRecordedPriorityMessages(m);
  if (progress != nullptr) {
    progress->messages = toApiError(m);
    progress->set(progress->fraction());
  }
}

void ZRExchangeOut::sendMessage(int32_t code, const RString& text) {
  callback->pushRecordedMessages(make_apps_error_text(kSource, code, text));
}

// ---- export

ZR_API_Error ZRExchangeOut::exportFile(const ZR_API_StringArray& objectIds,
                                       const ZR_API_StringArray& userNames,
                                       const ZR_API_StringArray& groupNames, bool direct,
                                       const RString& previousFile) {
  ErrorPrivate result;
  // On an older server the ALL mode is lowered to NO (index 2), while a mode explicitly set to
  // ACTUAL or NO is kept.
  if (server4x && contents->versionMode == 0) contents->versionMode = 2;
  if (progress != nullptr) {
    progress->state = ZRProgress::INPROGRESS;
    progress->set(0.0f);
  }
  // Direct access adds two more indexes for the trailer: GOid to content offset, and anchor to
  // document. With direct access, writeTrailer leaves the export map out.
  if (direct) {
    directAccess = true;
    contentIndex = new ZRXGOidIndex("", "GOID", "CONTENT");
    anchorIndex = new ZRXGOidIndex("", "ANCHOR", "DOCUMENT");
  }
  // The file is opened before any reading from the server, and a failure gives code 1 with nothing
  // written.
  if (!writer.openReplacing(fileName)) {
    result.add_error(make_apps_error(kSource, 1));
    return toApiError(result);
  }
  writer.write(kZRXDeclaration);

  ZR_API_StringArray roots = objectIds, users = userNames, groups = groupNames;
  // An incremental export ignores the caller's objects, users and groups. It takes all three,
  // along with the modes, from the contents of the previous file. Failing to read either part
  // gives code 22 or 23.
  if (previousFile.length() > 0) {
    ZRXInputFileManager files(16);
    ZRXDirectAccess access(&files);
    if (!access.initContents(previousFile, *contents)) {
      result.add_error(make_apps_error(kSource, 22));
      return toApiError(result);
    }
    GOidArray previousObjects;
    if (!access.initContentsArray(previousFile, previousObjects)) {
      result.add_error(make_apps_error(kSource, 23));
      return toApiError(result);
    }
    roots = ZR_API_StringArray();
    for (int32_t i = 0; i < contents->objects().count(); ++i)
      roots.insert(ZR_API_String(contents->objects()[i].toString()));
    users = ZR_API_StringArray(contents->users());
    groups = ZR_API_StringArray(contents->groups());
  }

  // The first identifier that fails stops the export with code 2, placed after that object's
  // reasons.
  result.add_error(fetchObjectsByIdentifier(roots, objects));
  if (result.error()) {
    result.add_error(make_apps_error(kSource, 2));
    return toApiError(result);
  }
  writeStart("ZRX");
  ZRXElementPtr tag;
  // typeTag must set the tag, or this is a fatal assertion.
  typeTag(tag);
  ZR_ASSERT(tag.ok(), "No type tag specified", kPath);
  writeStart(tag);
  writeContents(objects, users, groups, previousFile);

  // FULL authentication mode (0) exports every user and group even when no names were given, so
  // the part is also written then.
  if (users.count() > 0 || groups.count() > 0 || contents->authObjectMode == 0) {
    sendPriority(51);
    writeStart("AUTHENTICATION");
    ErrorPrivate auth = exportAuthentication(users, groups);
    if (auth.error()) return toApiError(auth);
    writeEnd("AUTHENTICATION");
  }

  // The authentication pass has already added map entries through writeAuth and exportSubgroups;
  // resetting here makes objectCount count only the scan's new entries.
  objectCount = 0;
  if (objects.count() > 0) {
    sendPriority(52);
    // The scan locks the collections it reads; they are unlocked on every
    // way out.
    ErrorPrivate scan = scanObjects(objects);
    if (scan.error()) {
      unlockScanned();
      result.add_error(scan).add_error(make_apps_error(kSource, 16));
      return toApiError(result);
    }
    sendPriority(53);
    // Example: 200 objects scanned give a step of 0.005. setExportMapOffset adds one step each
    // time the outline replaces an entry.
    if (progress != nullptr && objectCount > 0) progressStep = 1.0f / objectCount;
    writeStart("OUTLINE");
    ErrorPrivate outline = exportObjects(objects);
    // The unlock comes before the outline's error check, so the locks are released on success and
    // on failure alike.
    unlockScanned();
    if (outline.error()) {
      result.add_error(outline).add_error(make_apps_error(kSource, 17));
      return toApiError(result);
    }
    writeEnd("OUTLINE");
  }

  // The trailer is written inside the type tag. The offset it returns, that of CROSS_REFERENCES,
  // is written as the CR_OFFSET text after the type tag closes.
  const uint32_t crossReferences = writeTrailer();
  writeEnd(tag);
  writeStart("CR_OFFSET");
  writer.write(ZRXUL32::text(crossReferences));
  writeEnd("CR_OFFSET");
  writeEnd("ZRX");
  if (!writer.close()) {
    // The file misses bytes: it stays unfinished and goes with the writer.
    result.add_error(make_apps_error(kSource, 1));
    return toApiError(result);
  }
  // FINISHED is set only after a successful close, never on an error path.
  if (progress != nullptr) {
    progress->state = ZRProgress::FINISHED;
    progress->set(progress->fraction());
  }
  return toApiError(result);
}

// ---- contents

void ZRExchangeOut::writeIdList(const char* name, const RString* items, int32_t count) {
  // zrxListItem is given each item's position in the list along with its text.
  writeStart(name);
  for (int32_t i = 0; i < count; ++i) writer.write(zrxListItem(items[i], i));
  writeEnd(name);
}

ErrorPrivate ZRExchangeOut::writeContents(const ZR_API_ObjectArray& roots,
                                          const ZR_API_StringArray& users,
                                          const ZR_API_StringArray& groups,
                                          const RString& previousFile) {
  // Each mode indexes its table, and a mode outside the table's range leaves its attribute out of
  // CONTENTS.
  static const char* const kObjectModes[] = {"FULL", "PARTIAL"};
  static const char* const kAuthModes[] = {"FULL", "LIST", "SUBGROUPS"};
  static const char* const kVersionModes[] = {"ALL", "ACTUAL", "NO"};
  ZRXElementPtr e = element("CONTENTS");
  if (contents->objectMode >= 0 && contents->objectMode < 2)
    e->replaceAttribute("OBJECT_MODE", kObjectModes[contents->objectMode]);
  if (contents->authObjectMode >= 0 && contents->authObjectMode < 3)
    e->replaceAttribute("AUTH_OBJECT_MODE", kAuthModes[contents->authObjectMode]);
  if (contents->versionMode >= 0 && contents->versionMode < 3)
    e->replaceAttribute("VERSION_MODE", kVersionModes[contents->versionMode]);
  e->replaceAttribute("TYPE", previousFile.length() == 0 ? "COMPLETE" : "INCREMENTAL");
  // DATE is the current UTC time as "YYYY/MM/DD hh:mm:ss".
  char date[32];
  const time_t now = time(nullptr);
  struct tm gmt;
  gmtime_r(&now, &gmt);
  strftime(date, sizeof(date), "%Y/%m/%d %H:%M:%S", &gmt);
  e->replaceAttribute("DATE", date);
  writeStart(e);
  // Entry 0 of the earlier file list is named after the file given now, not after its stored name.
  // A type of 0 is COMPLETE, and any other value is INCREMENTAL.
  if (previousFile.length() > 0) {
    writeStart("FILES");
    for (int32_t i = 0; i < contents->files().count(); ++i) {
      const ZRXContentsFile& f = contents->files()[i];
      ZRXElementPtr fe = element("FILE");
      fe->replaceAttribute("NAME", i == 0 ? previousFile : f.name());
      fe->replaceAttribute("DATE", f.date());
      fe->replaceAttribute("TYPE", f.type() == 0 ? "COMPLETE" : "INCREMENTAL");
      writeStart(fe);
    }
    writeEnd("FILES");
  }
  // Object ids pass through zrxExchangeGOid, so they match the GOID attributes written elsewhere.
  if (roots.count() > 0) {
    std::vector<RString> items;
    for (int32_t i = 0; i < roots.count(); ++i) {
      ZR_API_Object o;
      roots.object(i, o);
      items.push_back(zrxExchangeGOid(zrxValue(o, "GOid")));
    }
    writeIdList("OBJECTS", items.data(), static_cast<int32_t>(items.size()));
  }
  // Pass 0 lists users and pass 1 lists groups, and an empty list writes no element.
  for (int32_t which = 0; which < 2; ++which) {
    const ZR_API_StringArray& names = which == 0 ? users : groups;
    if (names.count() == 0) continue;
    std::vector<RString> items;
    for (int32_t i = 0; i < names.count(); ++i) {
      ZR_API_String s;
      names.string(i, s);
      items.push_back(str(s));
    }
    writeIdList(which == 0 ? "USERS" : "GROUPS", items.data(), static_cast<int32_t>(items.size()));
  }
  writeEnd(e);
  return ErrorPrivate();
}

// ---- authentication

namespace {
// Each authentication lookup pairs a key query with an object query and asks for English.
ZR_API_find_Out findAuth(ZR_API* api, const RString& keyQuery, const RString& objectQuery) {
  ZR_API_find_In in;
  in.keyQuery = ZR_API_String(keyQuery);
  in.objectQuery = ZR_API_String(objectQuery);
  in.languages.insert("en");
  return api->find(in);
}
}  // namespace

ErrorPrivate ZRExchangeOut::exportAuthentication(const ZR_API_StringArray& users,
                                                 const ZR_API_StringArray& groups) {
  ErrorPrivate result;
  // Writes one USER or GROUP around its AUTH_OBJECT.
  auto writeAuth = [this](const ZR_API_Object& o, const char* name) {
    const uint32_t offset = static_cast<uint32_t>(writer.offset());
    setExportMapOffset(ZR_API_String(zrxValue(o, "GOid")), offset);
    writeStart(name);
    writeAuthObject(o, offset);
    writeEnd(name);
  };
  // A failed lookup: the API's reasons go to the callback; true on abort.
  auto lookupAborts = [this](const ZR_API_Error& e) {
    callback->recordErrors(apiReasons(e));
    return callback->pushRecordedErrors() == ZR_API_APPS_Callback::kAbort;
  };
  // The mode indexes kAuthModes: 0 FULL, 1 LIST, 2 SUBGROUPS.
  const int32_t mode = contents->authObjectMode;
  if (mode == 0) {
    // Each row holds the key query, the attribute quoted in the message, and the element name.
    // Groups are written before users.
    const char* kinds[2][3] = {{"UGroup=*", "UGroup", "GROUP"}, {"UName=*", "UName", "USER"}};
    for (auto& kind : kinds) {
      ZR_API_find_Out found = findAuth(api, kind[0], "");
      // When the callback does not abort, the loop still walks whatever objects the failed lookup
      // returned.
      if (found.error.error() && lookupAborts(found.error)) return fail(result, 20, RString());
      for (int32_t i = 0; i < found.objects.count(); ++i) {
        ZR_API_Object o;
        found.objects.object(i, o);
        // The element name's first letter picks the message: 55 for a group, 54 for a user.
        sendMessage(kind[2][0] == 'G' ? 55 : 54, zrxValue(o, kind[1]));
        writeAuth(o, kind[2]);
      }
    }
    return result;
  }
  // Any other mode writes an empty AUTHENTICATION part.
  if (mode != 1 && mode != 2) return result;
  // Looks each name up and writes the first object found; a failed lookup
  // or a missing name (notFound to the callback) that the callback aborts
  // on fails with failCode. False on that failure.
  auto writeNamed = [&](const ZR_API_StringArray& names, int32_t message, const char* key,
                        const char* element, int32_t notFound) {
    for (int32_t i = 0; i < names.count(); ++i) {
      ZR_API_String name;
      names.string(i, name);
      sendMessage(message, str(name));
      ZR_API_find_Out found = findAuth(api, RString(key) + "=" + str(name), "");
      if (found.error.error()) {
        if (lookupAborts(found.error)) return false;
        continue;
      }
      ZR_API_Object o;
      if (found.objects.object(0, o)) {
        writeAuth(o, element);
      } else if (callback->pushErrors(make_apps_error_text(kSource, notFound, str(name))) ==
                 ZR_API_APPS_Callback::kAbort) {
        return false;
      }
    }
    return true;
  };
  // LIST mode writes the named groups (code 4 on abort) and then the named users (code 3).
  // SUBGROUPS mode writes only the users here, and leaves the groups to exportSubgroups below.
  if (mode == 1 && !writeNamed(groups, 55, "UGroup", "GROUP", 18)) return fail(result, 4, "");
  if (!writeNamed(users, 54, "UName", "USER", 19)) return fail(result, 3, "");
  // Groups that are found are gathered first. A lookup that fails, or a missing name that the
  // callback aborts on, gives code 21.
  if (mode == 2) {
    ZR_API_ObjectArray kept;
    for (int32_t i = 0; i < groups.count(); ++i) {
      ZR_API_String name;
      groups.string(i, name);
      ZR_API_find_Out found = findAuth(api, RString("UGroup=") + str(name), "");
      if (found.error.error()) {
        if (lookupAborts(found.error)) return fail(result, 21, str(name));
        continue;
      }
      ZR_API_Object o;
      if (found.objects.object(0, o)) {
        kept.insert(o);
      } else if (callback->pushErrors(make_apps_error_text(kSource, 18, str(name))) ==
                 ZR_API_APPS_Callback::kAbort) {
        return fail(result, 21, RString());
      }
    }
    if (kept.count() > 0) {
      ErrorPrivate sub = exportSubgroups(kept);
      if (sub.error()) return sub;
    }
  }
  return result;
}

// Writes each local group once, as GROUP holding its users and a recursive SUBGROUPS part. A group
// or user that is already in the export map becomes a LINKED reference instead. The map entry is
// set before the recursion, so a group that contains itself, directly or through others, ends as a
// LINKED entry rather than looping.
ErrorPrivate ZRExchangeOut::exportSubgroups(const ZR_API_ObjectArray& groups) {
  ErrorPrivate result;
  for (int32_t i = 0; i < groups.count(); ++i) {
    ZR_API_Object g;
    groups.object(i, g);
    const RString ugroup = zrxValue(g, "UGroup");
    const RString goid = zrxValue(g, "GOid");
    sendMessage(56, ugroup);
    // The offset is taken before the GROUP start tag, so the map points at the group's start.
    const uint32_t offset = static_cast<uint32_t>(writer.offset());
    // A group from another server is left out entirely: neither a message nor a LINKED entry.
    if (!isLocalObject(g)) continue;
    if (hasExportMapEntry(ZR_API_String(goid))) {
      ZRXElementPtr l = element("LINKED");
      l->replaceAttribute("GOID", zrxExchangeGOid(goid));
      writeStart(l);
      continue;
    }
    sendMessage(55, ugroup);
    writeStart("GROUP");
    setExportMapOffset(ZR_API_String(goid), offset);
    ErrorPrivate a = writeAuthObject(g, offset);
    if (a.error()) return a;
    // Members are found by the key Group=name and restricted by the object query to users.
    ZR_API_find_Out users = findAuth(api, RString("Group=") + ugroup, "UName=*");
    if (users.error.error()) return apiReasons(users.error);
    for (int32_t u = 0; u < users.objects.count(); ++u) {
      ZR_API_Object user;
      users.objects.object(u, user);
      const RString ugoid = zrxValue(user, "GOid");
      if (hasExportMapEntry(ZR_API_String(ugoid))) {
        ZRXElementPtr l = element("LINKED");
        l->replaceAttribute("GOID", zrxExchangeGOid(ugoid));
        writeStart(l);
        continue;
      }
      sendMessage(54, zrxValue(user, "UName"));
      const uint32_t uoffset = static_cast<uint32_t>(writer.offset());
      writeStart("USER");
      setExportMapOffset(ZR_API_String(ugoid), uoffset);
      ErrorPrivate ua = writeAuthObject(user, uoffset);
      if (ua.error()) return ua;
      writeEnd("USER");
    }
    ZR_API_find_Out subs = findAuth(api, RString("Group=") + ugroup, "UGroup=*");
    if (subs.error.error()) return apiReasons(subs.error);
    if (subs.objects.count() > 0) {
      writeStart("SUBGROUPS");
      ErrorPrivate s = exportSubgroups(subs.objects);
      if (s.error()) return s;
      writeEnd("SUBGROUPS");
    }
    writeEnd("GROUP");
  }
  return result;
}

// ---- scan

void ZRExchangeOut::unlockScanned() {
  // Only newer servers took locks. An unlock failure is just logged, and the list is emptied in
  // every case.
  if (!server4x) {
    for (int32_t i = 0; i < lockedObjects.count(); ++i) {
      ZR_API_unlock_In in;
      in.object = ZR_API_String(lockedObjects[i].toString());
      in.options = 2;
      if (api->unlock(in).error.error())
        ZR_VERBOSE("DEB_ZRX_UNLOCK", "ZRExchangeOut: unlock failed " << lockedObjects[i].toString());
    }
  }
  lockedObjects = GOidArray();
}

bool ZRExchangeOut::lockObject(const RString& goid, int32_t warningCode,
                               const RString& warningText) {
  // Older servers are not locked, and this counts as success.
  if (server4x) return true;
  ZR_API_lock_In in;
  in.object = ZR_API_String(goid);
  in.options = 2;
  ZR_API_lock_Out out = api->lock(in);
  // A failed lock is recorded as warnings: the server's reasons, then the apps code with its text.
  // It stops the export only when the callback answers abort. Such an object is not added to
  // lockedObjects.
  if (out.error.error()) {
    callback->recordWarnings(apiReasons(out.error));
    callback->recordWarnings(make_apps_error_text(kSource, warningCode, warningText));
    return callback->pushRecordedWarnings() != ZR_API_APPS_Callback::kAbort;
  }
  GOid id;
  // A GOid that does not parse is locked but not remembered, so unlockScanned never releases it.
  if (id.fromString(goid)) lockedObjects.insert(id);
  return true;
}

// Walks the object tree ahead of the outline. It skips server pools and non-local objects, locks
// on newer servers, and gives each object it reaches a map entry at offset 0, which counts it in
// objectCount. Collections recurse into their children unless they are already in the map, which
// also stops cycles. With version mode ALL, a versioned object locks and enters every version in
// its history instead of itself. Failures return code 24 for an aborted lock, 7 for children and 9
// for history.
ErrorPrivate ZRExchangeOut::scanObjects(const ZR_API_ObjectArray& list) {
  ErrorPrivate result;
  for (int32_t i = 0; i < list.count(); ++i) {
    ZR_API_Object o;
    list.object(i, o);
    if (isServerPool(o) || !isLocalObject(o)) continue;
    const RString goid = zrxValue(o, "GOid");
    sendMessage(50, RString("- ") + goid + " " + zrxValue(o, "Name"));
    if (isCollection(o)) {
      if (!server4x) sendMessage(57, RString());
      if (!lockObject(goid, 40, goid)) return fail(result, 24, RString());
      // The membership check follows the lock, so a collection met again is still locked, but its
      // children are not scanned again.
      if (hasExportMapEntry(ZR_API_String(goid))) continue;
      setExportMapOffset(ZR_API_String(goid), 0);
      ZR_API_children_In in;
      in.object = ZR_API_String(goid);
      ZR_API_children_Out children = api->children(in);
      if (children.error.error()) return fail(apiReasons(children.error), 7, goid);
      ErrorPrivate below = scanObjects(children.objects);
      if (below.error()) return below;
      continue;
    }
    if (zrxValue(o, "ZR_Version").length() > 0 && contents->versionMode == 0) {
      ZR_API_history_In in;
      in.object = ZR_API_String(goid);
      ZR_API_history_Out versions = api->history(in);
      if (versions.error.error()) return fail(apiReasons(versions.error), 9, goid);
      if (!server4x) sendMessage(57, RString());
      for (int32_t v = 0; v < versions.objects.count(); ++v) {
        ZR_API_Object version;
        versions.objects.object(v, version);
        const RString vgoid = zrxValue(version, "GOid");
        if (!lockObject(vgoid, 41, zrxValue(version, "ZR_Version")))
          return fail(result, 24, RString());
        if (!hasExportMapEntry(ZR_API_String(vgoid))) setExportMapOffset(ZR_API_String(vgoid), 0);
      }
      continue;
    }
    if (!server4x) sendMessage(57, RString());
    if (!lockObject(goid, 40, goid)) return fail(result, 24, RString());
    if (!hasExportMapEntry(ZR_API_String(goid))) setExportMapOffset(ZR_API_String(goid), 0);
  }
  return result;
}

// ---- outline

ErrorPrivate ZRExchangeOut::exportObjects(const ZR_API_ObjectArray& list) {
  ErrorPrivate result;
  for (int32_t i = 0; i < list.count(); ++i) {
    ZR_API_Object o;
    list.object(i, o);
    if (isServerPool(o)) continue;
    // The offset is taken before anything is written for this object, so the map and the indexes
    // point at its first element.
    const uint32_t offset = static_cast<uint32_t>(writer.offset());
    const RString goid = zrxValue(o, "GOid");
    if (!isLocalObject(o)) {
      ZR_VERBOSE("DEB_ZRX_REMOTE", "ZRExchangeOut: external " << goid);
      ZRXElementPtr l = element("LINKED");
      l->replaceAttribute("GOID", zrxExchangeGOid(goid));
      l->replaceAttribute("TYPE", "EXTERNAL");
      writeStart(l);
      continue;
    }
    sendMessage(50, RString("- ") + goid + " " + zrxValue(o, "Name"));
    // Offset 0 is the scan's mark for an object that is not yet written. For a GOid that is not in
    // the map, this call also adds it with offset 0.
    if (hasExportMapOffset(ZR_API_String(goid))) {
      ZRXElementPtr l = element("LINKED");
      l->replaceAttribute("GOID", zrxExchangeGOid(goid));
      writeStart(l);
      continue;
    }
    if (isCollection(o)) {
      writeStart("CONTAINER");
      ZR_API_children_In in;
      in.object = ZR_API_String(goid);
      ZR_API_children_Out children = api->children(in);
      if (children.error.error()) return fail(apiReasons(children.error), 7, goid);
      ErrorPrivate w = writeObject(o, offset, children.objects);
      if (w.error()) return w;
      if (children.objects.count() > 0) {
        writeStart("CHILDREN");
        ErrorPrivate below = exportObjects(children.objects);
        if (below.error()) return below;
        writeEnd("CHILDREN");
      }
      writeEnd("CONTAINER");
    } else {
      ErrorPrivate w = writeObject(o, offset, ZR_API_ObjectArray());
      if (w.error()) return w;
    }
  }
  return result;
}

// Chooses how the object's versions are written. Objects that are not stored documents get one
// VERSION. Versioned stored documents in mode ALL or ACTUAL get a sorted VERSION_HISTORY, and then
// either every version (ALL) or only this one (ACTUAL). In mode NO, the version attributes are
// stripped from a copy, which keeps the version as ZR_BirthPlaceVersion. All the versions share
// the offset of the OBJECT start.
ErrorPrivate ZRExchangeOut::writeObject(const ZR_API_Object& o, uint32_t offset,
                                        const ZR_API_ObjectArray& children) {
  writeStart("OBJECT");
  const bool versioned = zrxValue(o, "ZR_Version").length() > 0;
  const int32_t mode = contents->versionMode;
  ErrorPrivate result;
  if (!isStoredDocument(o)) {
    result = writeVersion(o, offset, children);
  } else if ((mode == 0 || mode == 1) && versioned) {
    const RString goid = zrxValue(o, "GOid");
    ZR_API_history_In in;
    in.object = ZR_API_String(goid);
    ZR_API_history_Out history = api->history(in);
    if (history.error.error()) return fail(apiReasons(history.error), 9, goid);
    ZR_API_SortParams params;
    params.setSortOrder("+$", 1);
    history.objects.sort(params);
    writeVersionHistory(history.objects, o);
    if (mode == 0) {
      for (int32_t i = 0; i < history.objects.count(); ++i) {
        ZR_API_Object v;
        history.objects.object(i, v);
        result = writeVersion(v, offset, ZR_API_ObjectArray());
        if (result.error()) break;
      }
    } else {
      result = writeVersion(o, offset, ZR_API_ObjectArray());
    }
  } else if (mode == 2 && versioned) {
    ZR_API_Object copy = o;
    const RString version = zrxValue(o, "ZR_Version");
    // The loop runs backwards, so removing a key does not shift attributes it has not yet visited.
    // Every key whose name contains ZR_Version is removed.
    for (int32_t i = copy.count() - 1; i >= 0; --i) {
      ZR_API_Attribute a;
      copy.attribute(i, a);
      if (strstr(a.key().string(), "ZR_Version") != nullptr) copy.remove(a.key());
    }
    copy.insert(ZR_API_Attribute("ZR_BirthPlaceVersion", ZR_API_String(version)));
    result = writeVersion(copy, offset, ZR_API_ObjectArray());
  } else {
    result = writeVersion(o, offset, ZR_API_ObjectArray());
  }
  // On failure OBJECT is left open, and the error goes up to end the export.
  if (!result.error()) writeEnd("OBJECT");
  return result;
}

// Writes the child lists only with direct access. Pass 0 lists the child containers and pass 1 the
// child documents. listMode 1 lists every child, listMode 0 lists only children in the export map,
// and any other listMode lists none.
ErrorPrivate ZRExchangeOut::writeChildLists(const ZR_API_ObjectArray& children) {
  if (!directAccess) return ErrorPrivate();
  for (int32_t pass = 0; pass < 2; ++pass) {
    std::vector<RString> items;
    for (int32_t i = 0; i < children.count(); ++i) {
      ZR_API_Object c;
      children.object(i, c);
      if (isCollection(c) != (pass == 0)) continue;
      if (!(listMode == 1 ||
            (listMode == 0 && hasExportMapEntry(ZR_API_String(zrxValue(c, "GOid"))))))
        continue;
      // The GOid is read after filterObject, so the list shows whatever GOid the filtered copy
      // carries.
      filterObject(c);
      items.push_back(zrxExchangeGOid(zrxValue(c, "GOid")));
    }
    if (!items.empty())
      writeIdList(pass == 0 ? "CHILD_CONTAINERS" : "CHILD_DOCUMENTS", items.data(),
                  static_cast<int32_t>(items.size()));
  }
  return ErrorPrivate();
}

// Uses the same listMode rule as writeChildLists. The first parent written loses a leading space,
// so the list does not begin with a separator, even when that parent is not at position 0.
ErrorPrivate ZRExchangeOut::writeParents(const ZR_API_Object& o) {
  if (!directAccess) return ErrorPrivate();
  writeStart("PARENTS");
  const RString goid = zrxValue(o, "GOid");
  ZR_API_parents_In in;
  in.object = ZR_API_String(goid);
  ZR_API_parents_Out parents = api->parents(in);
  if (parents.error.error()) return fail(apiReasons(parents.error), 8, goid);
  bool first = true;
  for (int32_t i = 0; i < parents.objects.count(); ++i) {
    ZR_API_Object p;
    parents.objects.object(i, p);
    if (!(listMode == 1 ||
          (listMode == 0 && hasExportMapEntry(ZR_API_String(zrxValue(p, "GOid"))))))
      continue;
    filterObject(p);
    RString item = zrxListItem(zrxExchangeGOid(zrxValue(p, "GOid")), i);
    if (first && item.length() > 0 && item.chars()[0] == ' ')
      item = RString(item.chars() + 1, item.length() - 1);
    first = false;
    writer.write(item);
  }
  writeEnd("PARENTS");
  return ErrorPrivate();
}

// Writes one HISTORY_OBJECT per version. LINKEDVERSION marks the version equal to the document's
// ZR_LinkedVersion. The numbers come from the unfiltered version, and the GOID and other
// attributes from its filtered copy.
ErrorPrivate ZRExchangeOut::writeVersionHistory(const ZR_API_ObjectArray& versions,
                                                const ZR_API_Object& document) {
  writeStart("VERSION_HISTORY");
  const RString linked = zrxValue(document, "ZR_LinkedVersion");
  for (int32_t i = 0; i < versions.count(); ++i) {
    ZR_API_Object v;
    versions.object(i, v);
    ZR_API_Object copy = v;
    filterObject(copy);
    ZRXElementPtr h = element("HISTORY_OBJECT");
    const RString version = zrxValue(v, "ZR_Version");
    if (linked.length() > 0 && version == linked)
      h->replaceAttribute("LINKEDVERSION", zrxEscape(linked));
    h->replaceAttribute("GOID", zrxExchangeGOid(zrxValue(copy, "GOid")));
    setVersionNumbers(*h, version, experimentalVersion);
    versionAttributes(copy, h);
    writeStart(h);
  }
  writeEnd("VERSION_HISTORY");
  return ErrorPrivate();
}

// ---- versions, attributes, anchors, content

void ZRExchangeOut::feedIndexes(const ZR_API_Object& v, const RString& goid) {
  // Fills the registered indexes for an object whose attributes are written as element attributes
  // instead of META. Each value of an indexed attribute, once escaped, maps to the object's GOid.
  // A GOid that does not parse is not checked here.
  GOid id;
  id.fromString(goid);
  for (int32_t i = 0; i < v.count(); ++i) {
    ZR_API_Attribute a;
    v.attribute(i, a);
    ZRXIndexPtr index = indexes.get(str(a.key()));
    if (!index.ok()) continue;
    ZR_API_StringArray values = a.values();
    for (int32_t j = 0; j < values.count(); ++j) {
      ZR_API_String value;
      values.string(j, value);
      index->insert(zrxEscape(str(value)), ZRXIndexValuePtr(new ZRXGOidValue(id)));
    }
  }
}

// The map entry is keyed by the raw GOid at the caller's offset, while the GOID written is the
// filtered one. For stored documents both anchor lists are fetched before the VERSION element
// opens, so a failure there (code 11 or 12) leaves nothing half written.
ErrorPrivate ZRExchangeOut::writeVersion(const ZR_API_Object& v, uint32_t offset,
                                         const ZR_API_ObjectArray& children) {
  ErrorPrivate result;
  ZRXElementPtr e = element("VERSION");
  const RString goid = zrxValue(v, "GOid");
  const RString version = zrxValue(v, "ZR_Version");
  ZR_API_Object f = v;
  filterObject(f);
  const RString filteredGoid = zrxValue(f, "GOid");
  e->replaceAttribute("GOID", zrxExchangeGOid(filteredGoid));
  setExportMapOffset(ZR_API_String(goid), offset);
  ZR_VERBOSE("DEB_ZRX_TMP", "ZRExchangeOut::writeVersion(): " << goid);

  if (isStoredDocument(v)) {
    ZR_API_srcAnchors_In sin;
    sin.object = ZR_API_String(goid);
    sin.options = 1;
    ZR_API_srcAnchors_Out sources = api->srcAnchors(sin);
    if (sources.error.error()) return fail(apiReasons(sources.error), 11, goid);
    ZR_API_dstAnchors_In din;
    din.object = ZR_API_String(goid);
    ZR_API_dstAnchors_Out destinations = api->dstAnchors(din);
    if (destinations.error.error()) return fail(apiReasons(destinations.error), 12, goid);
    if (version.length() > 0) setVersionNumbers(*e, version, experimentalVersion);
    // When contentMode gives anything other than 1, the attributes go on the VERSION element with
    // CONTENT FALSE. Mode 1 instead writes the ANCHORS list, META, the anchors and the base64
    // content inside it.
    const int32_t mode = contentMode(v);
    if (mode != 1) {
      e->replaceAttribute("CONTENT", "FALSE");
      versionAttributes(f, e);
      const RString linked = zrxValue(f, "ZR_LinkedVersion");
      if (linked.length() > 0) e->replaceAttribute("LINKEDVERSION", zrxEscape(linked));
      feedIndexes(v, filteredGoid);
    }
    writeStart(e);
    ErrorPrivate p = writeParents(v);
    if (p.error()) return result.add_error(p);
    if (mode == 1) {
      writeAnchorList(sources.objects, destinations.objects);
      writeStart("META");
      writeAttributes(f, offset);
      writeEnd("META");
      ErrorPrivate a = writeAnchors(f, sources.objects, destinations.objects);
      if (a.error()) return result.add_error(a);
      ErrorPrivate c = writeDocumentContent(v);
      if (c.error()) return result.add_error(c);
    } else {
      ErrorPrivate a = writeAnchors(f, sources.objects, destinations.objects);
      if (a.error()) return result.add_error(a);
    }
    writeEnd(e);
    return result;
  }

  const int32_t mode = contentMode(v);
  if (mode != 1) {
    e->replaceAttribute("CONTENT", "FALSE");
    versionAttributes(v, e);
    feedIndexes(v, filteredGoid);
  }
  writeStart(e);
  // Anchors get no child or parent lists, and other objects get both, in that order.
  if (zrxValue(v, "Type") != "Anchor") {
    ErrorPrivate c = writeChildLists(children);
    if (c.error()) return result.add_error(c);
    ErrorPrivate p = writeParents(v);
    if (p.error()) return result.add_error(p);
  }
  if (mode == 1) {
    writeStart("META");
    writeAttributes(f, offset);
    writeEnd("META");
  }
  writeEnd(e);
  return result;
}

// Writes one ATTRIBUTE element per value, so an attribute with three values gives three elements
// with the same NAME. When an index is registered under the key, GOid values map to this object's
// file offset, and every other value maps to the object's GOid.
ErrorPrivate ZRExchangeOut::writeAttributes(const ZR_API_Object& o, uint32_t offset) {
  GOid id;
  id.fromString(zrxValue(o, "GOid"));
  for (int32_t i = 0; i < o.count(); ++i) {
    ZR_API_Attribute a;
    o.attribute(i, a);
    const RString key = str(a.key());
    ZRXIndexPtr index = indexes.get(key);
    const RString name = zrxEscape(key);
    ZR_API_StringArray values = a.values();
    for (int32_t j = 0; j < values.count(); ++j) {
      ZR_API_String value;
      values.string(j, value);
      const RString escaped = zrxEscape(str(value));
      ZRXElementPtr e = element("ATTRIBUTE");
      e->replaceAttribute("NAME", name);
      e->replaceAttribute("VALUE", escaped);
      writeStart(e);
      if (!index.ok()) continue;
      if (key == "GOid") {
        index->insert(escaped, ZRXIndexValuePtr(new ZRXNumberValue(offset)));
      } else {
        index->insert(escaped, ZRXIndexValuePtr(new ZRXGOidValue(id)));
      }
    }
  }
  return ErrorPrivate();
}

ErrorPrivate ZRExchangeOut::writeAnchorList(const ZR_API_ObjectArray& sources,
                                            const ZR_API_ObjectArray& destinations) {
  // Written only with direct access and at least one anchor. Sources come first, then
  // destinations, in one ANCHORS list.
  if (!directAccess || sources.count() + destinations.count() == 0) return ErrorPrivate();
  std::vector<RString> items;
  for (const ZR_API_ObjectArray* list : {&sources, &destinations}) {
    for (int32_t i = 0; i < list->count(); ++i) {
      ZR_API_Object a;
      list->object(i, a);
      filterObject(a);
      items.push_back(zrxExchangeGOid(zrxValue(a, "GOid")));
    }
  }
  writeIdList("ANCHORS", items.data(), static_cast<int32_t>(items.size()));
  return ErrorPrivate();
}

// Each source anchor is written under one of these rules. With Hint or DHint set, it is written
// when Hint starts with "URL:" or listMode is 1. With no GDest, it is only logged. Otherwise the
// target is read. For a local target, listMode other than 0 writes it, while listMode 0 writes it
// only when the target's document is in the export map. For a remote target, only listMode 1
// writes it, with GDest set to the target's GOid. Destination anchors are always written.
ErrorPrivate ZRExchangeOut::writeAnchors(const ZR_API_Object& document,
                                         const ZR_API_ObjectArray& sources,
                                         const ZR_API_ObjectArray& destinations) {
  ErrorPrivate result;
  GOid documentId;
  documentId.fromString(zrxValue(document, "GOid"));
  auto enterAnchor = [this, &documentId](const ZR_API_Object& a) {
    if (anchorIndex.ok())
      anchorIndex->insert(zrxValue(a, "GOid"), ZRXIndexValuePtr(new ZRXGOidValue(documentId)));
  };
  if (sources.count() > 0) {
    writeStart("SRC_ANCHORS");
    for (int32_t i = 0; i < sources.count(); ++i) {
      ZR_API_Object s;
      sources.object(i, s);
      const uint32_t offset = static_cast<uint32_t>(writer.offset());
      const RString hint = zrxValue(s, "Hint");
      const RString gdest = zrxValue(s, "GDest");
      bool write = false;
      if (hint.length() > 0 || zrxValue(s, "DHint").length() > 0) {
        // An empty Hint with only DHint set compares an empty text, so only listMode 1 writes it.
        write = strncmp(hint.chars(), "URL:", 4) == 0 || listMode == 1;
      } else if (gdest.length() == 0) {
        ZR_VERBOSE("DEB_ZRX",
                   "ZRExchangeOut::writeAnchors(): no destination " << zrxValue(s, "GOid"));
      } else {
        ZR_API_object_In in;
        in.object = ZR_API_String(gdest);
        ZR_API_object_Out target = api->object(in);
        // A denied read is not an error, while any other failure gives code 13 after the server's
        // reasons.
        if (target.error.error() && !accessDenied(target.error))
          return fail(result.add_error(apiReasons(target.error)), 13, zrxValue(s, "GOid"));
        if (target.object.count() == 0) continue;  // not readable: points nowhere
        ZR_API_Object t = target.object;
        if (isLocalObject(t)) {
          if (listMode != 0) {
            write = true;
          } else {
            // A destination anchor stands for its document, so membership is checked on the
            // document it belongs to. A lookup that fails with denial is also tolerated here.
            if (zrxValue(t, "TAnchor") == "Dest") {
              ZR_API_docOfAnchor_In din;
              din.object = ZR_API_String(zrxValue(t, "GOid"));
              ZR_API_docOfAnchor_Out doc = api->docOfAnchor(din);
              if (doc.error.error() && !accessDenied(doc.error))
                return fail(result.add_error(apiReasons(doc.error)), 14, zrxValue(t, "GOid"));
              t = doc.object;
            }
            const RString tgoid = zrxValue(t, "GOid");
            write = tgoid.length() > 0 && hasExportMapEntry(ZR_API_String(tgoid));
          }
        } else if (listMode == 1) {
          ZR_VERBOSE("DEB_ZRX_REMOTE", "ZRExchangeOut::writeAnchors(): remote " << gdest);
          s.remove("Dest");
          s.remove("GDest");
          s.insert(ZR_API_Attribute("GDest", ZR_API_String(zrxValue(t, "GOid"))));
          write = true;
        }
      }
      if (write) {
        ErrorPrivate w = writeObject(s, offset, ZR_API_ObjectArray());
        if (w.error()) return result.add_error(w);
      }
      // Every source that was not skipped for an unreadable target enters the anchor index,
      // whether or not it was written.
      enterAnchor(s);
    }
    writeEnd("SRC_ANCHORS");
  }
  if (destinations.count() > 0) {
    writeStart("DEST_ANCHORS");
    for (int32_t i = 0; i < destinations.count(); ++i) {
      ZR_API_Object d;
      destinations.object(i, d);
      const uint32_t offset = static_cast<uint32_t>(writer.offset());
      ErrorPrivate w = writeObject(d, offset, ZR_API_ObjectArray());
      if (w.error()) return result.add_error(w);
      enterAnchor(d);
    }
    writeEnd("DEST_ANCHORS");
  }
  return result;
}

// Streams the content into a CONTENT element. contentIndex maps the filtered GOid to the offset of
// the first encoded byte, just after the start tag. Example: a length of 10000 read in full blocks
// gives 4096, 4096 and 1808 bytes, each base64 encoded as it comes, and the final encode with true
// flushes the rest.
ErrorPrivate ZRExchangeOut::writeDocumentContent(const ZR_API_Object& v) {
  ErrorPrivate result;
  const RString goid = zrxValue(v, "GOid");
  const RString type = zrxValue(v, "MimeType");
  ZR_API_content_In in;
  in.object = ZR_API_String(goid);
  in.options = 2;
  ZR_API_content_Out out = api->content(in);
  if (out.error.error()) return fail(apiReasons(out.error), 15, goid);
  ZR_API_Content& c = out.content;
  const int32_t length = c.length();
  ZRXElementPtr e = element("CONTENT");
  e->replaceAttribute("SIZE", ZRXUL32::text(static_cast<uint32_t>(length)));
  if (type.length() > 0) e->replaceAttribute("TYPE", zrxEscape(type));
  writeStart(e);
  const uint32_t textOffset = static_cast<uint32_t>(writer.offset());
  ZR_API_Object f = v;
  filterObject(f);
  if (contentIndex.ok())
    contentIndex->insert(zrxValue(f, "GOid"), ZRXIndexValuePtr(new ZRXNumberValue(textOffset)));
  ZRBase64Filter filter;
  int64_t total = 0;
  char buffer[kBlock];
  while (!c.eof()) {
    const int32_t n = c.read(buffer, kBlock);
    // A negative read, or fewer bytes than the declared length, gives code 15. A negative length
    // turns off the length check.
    if (n < 0) return fail(result, 15, goid);
    if (n == 0) break;
    total += n;
    Ref<ZRByteString> block(new ZRByteString(buffer, n));
    filter.encode(block, false);
    writer.write(block->data(), block->length());
  }
  if (length >= 0 && total < length) return fail(result, 15, goid);
  Ref<ZRByteString> last(new ZRByteString());
  filter.encode(last, true);
  writer.write(last->data(), last->length());
  writeEnd(e);
  return result;
}

// As in writeVersion, a contentMode other than 1 puts the attributes on the element with CONTENT
// FALSE. Mode 1 writes them inside, from a filtered copy.
ErrorPrivate ZRExchangeOut::writeAuthObject(const ZR_API_Object& u, uint32_t offset) {
  ZRXElementPtr e = element("AUTH_OBJECT");
  e->replaceAttribute("GOID", zrxExchangeGOid(zrxValue(u, "GOid")));
  const int32_t mode = contentMode(u);
  if (mode != 1) {
    e->replaceAttribute("CONTENT", "FALSE");
    versionAttributes(u, e);
  }
  writeStart(e);
  if (mode == 1) {
    ZR_API_Object f = u;
    filterObject(f);
    writeAttributes(f, offset);
  }
  writeEnd(e);
  return ErrorPrivate();
}

// Index bodies are written first: the export map (only without direct access), the anchor and
// content indexes when present, then the registered indexes. CROSS_REFERENCES then lists their
// references in the same order. The returned offset is where that list starts.
uint32_t ZRExchangeOut::writeTrailer() {
  ZR_VERBOSE(kCore, "ZRExchangeOut::writeTrailer()");
  writeStart("TRAILER");
  std::vector<ZRXIndexPtr> written;
  if (!directAccess) written.push_back(ZRXIndexPtr(exportMap.ptr()));
  if (anchorIndex.ok()) written.push_back(anchorIndex);
  if (contentIndex.ok()) written.push_back(contentIndex);
  for (ZRXIndexPtr& index : written) index->write(writer, dictionary);
  indexes.writeIndexes(writer, dictionary);
  const uint32_t crossReferences = static_cast<uint32_t>(writer.offset());
  writeStart("CROSS_REFERENCES");
  for (ZRXIndexPtr& index : written) index->writeReference(writer, dictionary);
  indexes.writeReferences(writer, dictionary);
  writeEnd("CROSS_REFERENCES");
  writeEnd("TRAILER");
  return crossReferences;
}

// ---- export map and helpers

bool ZRExchangeOut::hasExportMapEntry(const ZR_API_String& goid) {
  // True for any entry, including one at offset 0 that the scan added and that is not yet written.
  ZR_ASSERT(goid.length() > 0, "No GOid identifier", kPath);
  return exportMap->contains(str(goid));
}

// Replacing an entry advances the progress by progressStep and leaves objectCount alone, while a
// new entry only increments objectCount. Example: a scan of 4 objects gives a step of 0.25, and
// each offset the outline writes moves the progress by 0.25. Lookups go by the parsed GOid and
// inserts by the text.
void ZRExchangeOut::setExportMapOffset(const ZR_API_String& goid, uint32_t offset) {
  ZR_ASSERT(goid.length() > 0, "No GOid identifier", kPath);
  GOid id;
  id.fromString(str(goid));
  ZRXIndexValuePtr old;
  if (exportMap->get(id, old)) {
    exportMap->remove(id, old);
    exportMap->insert(str(goid), ZRXIndexValuePtr(new ZRXNumberValue(offset)));
    if (progress != nullptr) progress->set(progress->fraction() + progressStep);
    return;
  }
  exportMap->insert(str(goid), ZRXIndexValuePtr(new ZRXNumberValue(offset)));
  ++objectCount;
}

// The cast relies on every export map value being a ZRXNumberValue, which the only inserts, in
// setExportMapOffset, guarantee.
bool ZRExchangeOut::hasExportMapOffset(const ZR_API_String& goid) {
  ZR_ASSERT(goid.length() > 0, "No GOid identifier", kPath);
  GOid id;
  id.fromString(str(goid));
  ZRXIndexValuePtr value;
  if (exportMap->get(id, value)) {
    ZR_ASSERT(value.ok(), "Pointer is NULL", kPath);
    return static_cast<ZRXNumberValue*>(value.ptr())->value() != 0;
  }
  setExportMapOffset(goid, 0);
  return false;
}

// An object is local only when its GOid parses and its high part equals serverId.
bool ZRExchangeOut::isLocalObject(const ZR_API_Object& o) const {
  const RString goid = zrxValue(o, "GOid");
  if (goid.length() == 0) return false;
  GOid id;
  if (!id.fromString(goid)) return false;
  return id.high == serverId;
}

// A substring match on Name, so any name containing the text counts.
bool ZRExchangeOut::isServerPool(const ZR_API_Object& o) {
  return strstr(zrxValue(o, "Name").chars(), "zr_server_pool") != nullptr;
}

// Fetches the identifiers in order, and the first failure returns that object's reasons while
// earlier objects stay in out. When the server gave no Sid, the first object's GOid sets serverId,
// so later locality checks are measured against that object's server.
ErrorPrivate ZRExchangeOut::fetchObjectsByIdentifier(const ZR_API_StringArray& identifiers,
                                                     ZR_API_ObjectArray& out) {
  for (int32_t i = 0; i < identifiers.count(); ++i) {
    ZR_API_object_In in;
    identifiers.string(i, in.object);
    ZR_API_object_Out o = api->object(in);
    if (o.error.error()) return apiReasons(o.error);
    out.insert(o.object);
    if (serverId == 0) {
      GOid id;
      if (id.fromString(zrxValue(o.object, "GOid"))) serverId = id.high;
    }
  }
  return ErrorPrivate();
}
