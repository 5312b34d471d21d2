// ZRXRestoreConfManager: the import manager of a configuration restore. It
// brings the server back to the state of a saved configuration: an object of
// the file that exists here (found by "GOid", "ZR_BirthPlaceID" and
// "TimeCreated") is replaced, a version that exists in the server's history
// is matched, newer versions and members that the file does not hold are
// removed, and what is missing is inserted. It takes every decision of the
// import (the element callbacks carry them out) and, after the parse, runs
// the second pass over the source anchors parked in the two temporary object
// files (zrxsrcanchorcallbacks.h).
//
// All state lives in the ZRXParseManager base; this class adds none. The
// api, the callback and the progress reporter belong to the caller; the
// manager lives for one import. Reasons and messages carry source 30016
// (kRestoreSource). Nothing is rolled back: a failing step leaves what the
// steps before it wrote.
//
// findID, the identity lookup:
//   - by id only for this server's ids (the GOid's server part is the
//     server id); an object found there counts when checkTime is off, when
//     its "TimeCreated" equals the record's, or when the record carries no
//     "TimeCreated" at all (a record of a bare "GOid", as the second pass
//     looks a destination up with);
//   - otherwise by birth place: the key query "ZR_BirthPlaceID=<id>" (plus
//     "&&TimeCreated=<time>" with checkTime), the id being the record's
//     "ZR_BirthPlaceID" or else its "GOid", every blank written as "_"
//     (the form in which the database server's GOid index matches a birth
//     place stored with its blank; the time keeps its blanks). A birth id
//     or time holding "|", "&",
//     "!", "(" or ")" would change the meaning of the query: then no query
//     is made and the answer is not found. An object found by id whose
//     "TimeCreated" differs is never taken: it only shares the number.
//
// handleSrcAnchors ends a pass at the first parser error (reasons 13 and 9,
// or 12, recorded and pushed once), at a callback's stop (the user aborted)
// and at a failed read, and answers false in each case and when the file
// ended before the end tag of TMP_OBJECTS. The files are read straight from
// their paths; the import's input stream is not touched.
//
// Single-threaded; traces under "DEB_ZRX", "DEB_ZRX_CORE", "DEB_ZRX_QUERY",
// "DEB_ZRX_ANCHOR" and "DEB_API_PROGRESS".
#ifndef ZR_API_APPS_CPLUSPLUS_ZRRESTORECONF_ZRXRESTORECONFMANAGER_H
#define ZR_API_APPS_CPLUSPLUS_ZRRESTORECONF_ZRXRESTORECONFMANAGER_H

#include <cstdint>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"

class ZRXRestoreConfManager : public ZRXParseManager {
 public:
  // Answers of findID.
  enum ZRXIdResult {
    ZRX_ID_FOUND = 0,
    ZRX_ID_NOTFOUND = 1,
    ZRX_ID_ACCESSDENIED = 2,
    ZRX_ID_ERROR = 3
  };
  static const int32_t kRestoreSource = 30016;

  // Arguments as ZRXParseManager's; the restore application passes an empty
  // file name and no file manager.
  ZRXRestoreConfManager(ZR_API* api, const TransparentIOPtr& input, const RString& fileName,
                        ZRXInputFileManager* files, ZR_API_APPS_Callback* callback);
  ~ZRXRestoreConfManager() override;

  // The decision for one version (message 50 "- GOid Name" first). object
  // is the version's adapted record; destAnchors its destination anchors
  // from the file; history the object's versions on this server (filled by
  // handleVersions); target receives the server object a replacing
  // decision works on. srcAnchors is not read.
  int getState(ZR_API_Object& parent, ZR_API_Object& object, ZR_API_Object& srcAnchors,
               ZR_API_ObjectArray& destAnchors, ZRXObjectPtr& history,
               ZR_API_Object& target) override;
  // Users and groups are left alone: ZRX_AUTH_IGNORE.
  int authObjectState(ZR_API_Object& object, ZR_API_Object& existing) override;
  // "GOid" gets this server's id as its server part, and so does a "GDest"
  // in the saved tree's id space (the same server part as the record's
  // "GOid"; a link out of the tree keeps its server); "ZR_Configuration
  // Version" and "ZR_Configuration" go. True.
  bool adaptObject(ZR_API_Object& object) override;
  // "ZR_BirthPlaceID" := "GOid" unless set. True.
  bool setBirthPlace(ZR_API_Object& object) override;
  // The same when object's "GOid" differs from serverObject's. True.
  bool setBirthPlaceIfMoved(ZR_API_Object& object, const ZR_API_Object& serverObject) override;

  // A replaced document's anchors made equal to the file's: destination
  // anchors updated, deleted and inserted at once (OID-map entries for
  // each), source anchors deleted at once and their replacements and new
  // ones queued in the temporary files. A server source anchor that the
  // server turned into a hint when its destination went (a "Hint" that the
  // file's anchor, which has a "GDest", lacks) cannot be replaced: it is
  // deleted and the file's anchor queued for inserting.
  bool handleAnchors(ZR_API_Object& document, ZR_API_ObjectArray& srcAnchors,
                     ZR_API_ObjectArray& destAnchors) override;
  // Per OBJECT with a version history: a server object without version
  // control that holds a version's identity is deleted; the server's
  // history of the object is appended to history and the object is moved
  // toward the file's parent.
  bool handleVersions(ZR_API_Object& parent, ZRXObjectPtr& versions,
                      ZRXObjectPtr& history) override;
  // With exactly one exported version E: every server version newer than E
  // (numbers compared unsigned, so the experimental one is the newest) and
  // not among versions is removed, and taken out of history. False when
  // versions holds not exactly one version or a removal fails.
  bool checkVersionToDelete(ZRXObjectPtr& exported, ZRXObjectPtr& history,
                            ZRXObjectPtr& versions) override;
  // The mapped container's members that listed does not hold go to the
  // delete map. An unmapped container: "---> No parent specifies or no
  // access" on standard error, false.
  bool checkObjectsToDelete(ZR_API_Object& container, const std::vector<GOid>& listed) override;
  // The second pass over the two temporary files (file 1, then file 2; an
  // empty one is not read). True when every pass read its file to the end.
  bool handleSrcAnchors() override;

  // The identity lookup (see above). found holds the server's record with
  // ZRX_ID_FOUND and is emptied otherwise.
  virtual int findID(ZR_API_Object& object, ZR_API_Object& found, bool checkTime);
  // For a version identical here: its GOid and those of its destination
  // anchors into the OID map (an exported anchor matching several server
  // anchors gives several entries, one matching none goes to the unmatched
  // list). False, nothing entered, when the server's anchors cannot be read.
  virtual bool updateObjectMap(ZR_API_Object& object, ZRXVersion& serverVersion,
                               ZR_API_ObjectArray& destAnchors);
  // Same "TimeCreated" and one of: same "GOid"; a's "GOid" is b's birth
  // place; a's birth place is b's "GOid"; the same non-empty birth place.
  virtual bool isSameObject(ZR_API_Object& a, ZR_API_Object& b);

  // Exported destination anchors without a counterpart here.
  const std::vector<GOid>& unmatchedAnchors() const { return unmatchedAnchors_; }

 protected:
  // findName's answer as plain, noname or ZRX_ERROR.
  int nameTest_(ZR_API_Object& object, ZR_API_Object& serverObject, bool withHistory,
                ZRXObjectPtr& history, int plain, int noname);

 private:
  // One pass of handleSrcAnchors over a finished temporary file.
  bool srcAnchorPass_(const ZRXTmpObjectWriter& file, bool insert, float step);
};

#endif
