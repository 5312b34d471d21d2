// ZRXLoadConfManager: the import manager of a configuration load. A load
// adds what a saved configuration holds and the server lacks, and never
// replaces or removes anything: an object of the file that exists here is
// left alone (ZRX_IGNORE; when it is not yet a member of the import parent
// its GOid and the mapped parent go to the link map, so that the second
// phase links it), a missing one is inserted, and a version is inserted or
// linked where the server's version history lacks it. A version that exists
// here is ignored, or linked when the file links it.
//
// It derives from the restore manager and keeps its identity lookup
// (findID, isSameObject, updateObjectMap), its adapting operations and its
// source-anchor pass; it replaces getState, handleVersions, handleAnchors
// (nothing to do: no object is replaced) and the two deletion checks (they
// delete nothing; under the global verbose flag each writes its name to
// standard error).
//
// handleVersions walks the file's version history of an object up to the
// first entry found here with a version and notes two cases that getState
// then refuses (ZRX_ERROR):
//   - alreadyLinked(): that object is already a member of the import parent
//     while the file links a version; every decision that would link one;
//   - unversionedFound(): an entry exists here as an object without a
//     version; a version-controlled object without a history here.
// Both are reset at every handleVersions and kept until the next.
//
// Reasons and messages carry source 30015 (kLoadSource): 1 the fetched
// history is empty (the object's GOid), 2 adaptObject refused a history
// entry (its GOid), 30 "- " and the GOid, one message per decided version.
// Traces under "DEB_ZRX".
#ifndef ZR_API_APPS_CPLUSPLUS_ZRLOADCONF_ZRXLOADCONFMANAGER_H
#define ZR_API_APPS_CPLUSPLUS_ZRLOADCONF_ZRXLOADCONFMANAGER_H

#include <cstdint>
#include <vector>

#include "api/apps/cplusplus/zrrestoreconf/zrxrestoreconfmanager.h"

class ZRXLoadConfManager : public ZRXRestoreConfManager {
 public:
  static const int32_t kLoadSource = 30015;

  // The restore manager with an empty file name and no file manager.
  ZRXLoadConfManager(ZR_API* api, const TransparentIOPtr& input, ZR_API_APPS_Callback* callback);
  ~ZRXLoadConfManager() override;

  int getState(ZR_API_Object& parent, ZR_API_Object& object, ZR_API_Object& srcAnchors,
               ZR_API_ObjectArray& destAnchors, ZRXObjectPtr& history,
               ZR_API_Object& target) override;
  // True; nothing is touched.
  bool handleAnchors(ZR_API_Object& document, ZR_API_ObjectArray& srcAnchors,
                     ZR_API_ObjectArray& destAnchors) override;
  // The server's history of the first entry of versions found here with a
  // version is appended to history; that object without membership in
  // the import parent goes to the link map unless the file links a
  // version. False (reasons recorded) when a lookup, the history or the
  // parent check fails.
  bool handleVersions(ZR_API_Object& parent, ZRXObjectPtr& versions,
                      ZRXObjectPtr& history) override;
  // True; nothing is deleted.
  bool checkVersionToDelete(ZRXObjectPtr& exported, ZRXObjectPtr& history,
                            ZRXObjectPtr& versions) override;
  bool checkObjectsToDelete(ZR_API_Object& container, const std::vector<GOid>& listed) override;

  bool alreadyLinked() const { return alreadyLinked_; }
  bool unversionedFound() const { return unversionedFound_; }

 private:
  bool alreadyLinked_;
  bool unversionedFound_;
};

#endif
