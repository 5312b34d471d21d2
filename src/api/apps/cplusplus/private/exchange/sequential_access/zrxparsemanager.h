// ZRXParseManager: the state and the decision interface of one import of an
// exchange file. The import driver and every element callback hold a
// pointer to it. The concrete managers (configuration restore and load)
// implement the pure virtual operations, which decide per user, group,
// object, version and anchor; the base holds the connection, the input
// stream, the applications' callback (in which failures and messages are
// recorded), an optional progress reporter, the maps and lists that the
// callbacks fill for the second phase, and two temporary object files of
// source anchors (file 1 to insert, file 2 to replace).
//
// Construction asks the server for its generation and id (ZR_API::
// serverStat: a "Version" of at most 2.39 is the older generation; a failed
// call leaves the id 0) and creates both temporary files of its own with
// mode 0600 under TMPDIR (ZRXTmpObjectWriter::openTemporary). When either
// cannot be created, ok() is false: the manager cannot serve an import and
// the application must end its run with a reason instead of parsing.
//
// Without a callback the manager makes a silent one (nothing shown, both
// ask slots answer 1, warning mode 1, error mode 2) and deletes it first in
// its destructor; then it destroys temporary file 2 and file 1, which
// removes both files from the disk, finished or not.
//
// The three GOid maps keep a key entered twice twice; lookupOidMap gives
// the first entry of a key, or the zero GOid. Single-threaded; traces under
// "DEB_ZRX_CORE" and "DEB_ZRX_TMPFILE".
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXPARSEMANAGER_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXPARSEMANAGER_H

#include <cstdint>
#include <map>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxtmpobjectwriter.h"
#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"
#include "api/cplusplus/public/zr_api.h"
#include "api/cplusplus/public/zr_api_object.h"
#include "api/cplusplus/public/zrprogress.h"
#include "common/Dispatch/transparentio.h"
#include "common/exchange/utils/zrxinputfile.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/kestova/goid.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class ZRXParseManager : public RefCounted {
 public:
  // Decisions of getState. Members of the class, as the parser's status
  // ZRX_ERROR (zrxcallback.h) holds the name outside it; inside a manager
  // the decision is meant.
  enum ZRXDecision {
    ZRX_INSERT = 0,
    ZRX_INSERT_NONAME = 1,
    ZRX_INSERT_INITIALVERSION = 2,
    ZRX_INSERT_INITIALVERSION_NONAME = 3,
    ZRX_INSERT_LINK_INITIALVERSION = 4,
    ZRX_INSERT_LINK_INITIALVERSION_NONAME = 5,
    ZRX_INSERT_VERSION = 6,
    ZRX_INSERT_VERSION_NONAME = 7,
    ZRX_LINK_VERSION = 8,
    ZRX_INSERT_LINK_VERSION = 9,
    ZRX_INSERT_LINK_VERSION_NONAME = 10,
    ZRX_REPLACE = 11,
    ZRX_REPLACE_NONAME = 12,
    ZRX_REPLACE_VERSION = 13,
    ZRX_REPLACE_VERSION_NONAME = 14,
    ZRX_IGNORE = 15,
    ZRX_ERROR = 16,
    ZRX_IGNORE_VERSION = 17
  };

  // Answers of authObjectState.
  enum ZRXAuthDecision {
    ZRX_AUTH_INSERT = 0,
    ZRX_AUTH_REPLACE = 1,
    ZRX_AUTH_IGNORE = 2,
    ZRX_AUTH_ERROR = 3
  };

  enum ZRXNameResult { ZRX_NAME_FOUND = 0, ZRX_NAME_NOTFOUND = 1, ZRX_NAME_ERROR = 2 };
  enum ZRXParentResult { ZRX_PARENT_FOUND = 0, ZRX_PARENT_NOTFOUND = 1, ZRX_PARENT_ERROR = 2 };
  // Source number of the reasons and messages of the lookups and the
  // second phase.
  static const int32_t kSource = 30013;

  typedef std::multimap<GOid, GOid> GOidMap;

  // REQUIRES: api not null ("ZRXParseManager::ZRXParseManager(): ZR_API*
  // not set") and input set ("... TransparentIOPtr not set"). files and
  // callback may be null.
  ZRXParseManager(ZR_API* api, const TransparentIOPtr& input, const RString& fileName,
                  ZRXInputFileManager* files, ZR_API_APPS_Callback* callback);
  ~ZRXParseManager() override;
  ZRXParseManager(const ZRXParseManager&) = delete;
  ZRXParseManager& operator=(const ZRXParseManager&) = delete;

  // False when a temporary file could not be created: no import may run.
  bool ok() const { return ok_; }
  // With the manager's own callback: the errors that its abort decisions
  // dropped, in order, handed over once (empty afterwards). Empty with a
  // callback of the application's, which shows them itself.
  ErrorPrivate takeAbortedErrors();

  // The decisions, implemented by the concrete managers.
  virtual int getState(ZR_API_Object& parent, ZR_API_Object& object, ZR_API_Object& unused,
                       ZR_API_ObjectArray& anchors, ZRXObjectPtr& history,
                       ZR_API_Object& serverObject) = 0;
  virtual int authObjectState(ZR_API_Object& object, ZR_API_Object& existing) = 0;
  virtual bool adaptObject(ZR_API_Object& object) = 0;
  virtual bool setBirthPlace(ZR_API_Object& object) = 0;
  virtual bool setBirthPlaceIfMoved(ZR_API_Object& object, const ZR_API_Object& other) = 0;
  virtual bool handleAnchors(ZR_API_Object& object, ZR_API_ObjectArray& srcAnchors,
                             ZR_API_ObjectArray& destAnchors) = 0;
  virtual bool handleVersions(ZR_API_Object& parent, ZRXObjectPtr& history,
                              ZRXObjectPtr& current) = 0;
  virtual bool checkVersionToDelete(ZRXObjectPtr& history, ZRXObjectPtr& current,
                                    ZRXObjectPtr& versions) = 0;
  virtual bool checkObjectsToDelete(ZR_API_Object& collection,
                                    const std::vector<GOid>& members) = 0;
  virtual bool handleSrcAnchors() = 0;

  // Progress: a step of 1/n per object (0 for no objects, so that the
  // reporter stays where it is); nothing is clamped.
  void initProgress(uint32_t objects);
  void incrProgress();

  void addToOidMap(const GOid& exported, const GOid& here);
  GOid lookupOidMap(const GOid& exported) const;
  void addToLinkedMap(const GOid& object, const GOid& collection);
  void addToDeleteMap(const GOid& object, const GOid& collection);
  void addNoNameObject(const ZR_API_Object& object) { noNameObjects_.insert(object); }
  void addGroupObject(const ZR_API_Object& object) { groupObjects_.insert(object); }

  // A copy of the anchor with "ZR_DocID" (and "ZR_AccessMode" =
  // "VersionControl" when versionControl) goes to file 1; one with
  // "ZR_AnchorID" to file 2.
  void addSrcAnchorToInsert(const RString& documentId, const ZR_API_Object& anchor,
                            bool versionControl);
  void addSrcAnchorToReplace(const RString& anchorId, const ZR_API_Object& anchor);
  // Finish file 1 or 2 (end tag written, flushed); false when it failed.
  bool closeSrcAnchorsToInsert() { return srcAnchorsToInsert_.finish(); }
  bool closeSrcAnchorsToReplace() { return srcAnchorsToReplace_.finish(); }

  // Lookups. findName: whether one of the object's "Name" values is held by
  // another object (names the candidate holds do not count; with no
  // candidate, names of the versions' records count without a search;
  // the rest is searched, "access denied" counting as held); the holders
  // go to nameMap_; a failed search is recorded: ZRX_NAME_ERROR.
  int findName(ZR_API_Object& object, ZR_API_Object& candidate, ZRXObjectPtr& versions);
  // parents: the server parents of object; mapped: the OID-map entry of the
  // exported parent's "GOid". ZRX_PARENT_ERROR for a failed request (its
  // reasons recorded) or an unmapped parent (nothing recorded).
  int findParent(ZR_API_Object& object, ZR_API_Object& exportedParent, ZR_API_ObjectArray& parents,
                 GOid& mapped);
  // With the time check on: equal non-empty "TimeModified" values, or none
  // on both and equal "TimeCreated" values.
  bool checkTime(ZR_API_Object& first, ZR_API_Object& second);

  // The group memberships of the imported users and groups, reduced to the
  // groups that exist, written after the authentication section.
  bool handleAuthentication();
  // The second phase: link the linked map's objects (message 43), remove
  // the delete map's (44), give the deferred names back (45; a versioned
  // object through replaceVersion with the plain option 1). Each answers
  // false when the callback decided to abort.
  bool shortcuts();
  bool removals();
  bool insertNames();

  ZRProgress* progress() const { return progress_; }
  void setProgress(ZRProgress* progress) { progress_ = progress; }
  int scope() const { return scope_; }
  void setScope(int scope) { scope_ = scope; }
  uint32_t serverId() const { return serverId_; }
  void setServerId(uint32_t id) { serverId_ = id; }
  bool authImport() const { return authImport_; }
  void setAuthImport(bool on) { authImport_ = on; }
  bool intoRoot() const { return intoRoot_; }
  void setIntoRoot(bool on) { intoRoot_ = on; }
  const TransparentIOPtr& input() const { return input_; }
  void setInput(const TransparentIOPtr& input) { input_ = input; }
  void setTimeCheck(bool on) { timeCheck_ = on; }
  bool oldServer() const { return oldServer_; }
  ZRXInputFileManager* inputFileManager() const { return inputFileManager_; }
  const RString& fileName() const { return fileName_; }
  ZR_API* api() const { return api_; }
  ZR_API_APPS_Callback* callback() const { return callback_; }
  // True while a LINKED member is imported by a second parse from its
  // offset in the file (ZRXChildrenCallback), which starts no other.
  bool inSecondParse() const { return inSecondParse_; }
  void setInSecondParse(bool on) { inSecondParse_ = on; }

  // The names held on this server (name to the holder's GOid text):
  // findName fills it, the version callback's name conflict handlers clear
  // it.
  std::map<RString, RString>& nameMap() { return nameMap_; }
  const GOidMap& oidMap() const { return oidMap_; }
  const GOidMap& linkedMap() const { return linkedMap_; }
  const GOidMap& deleteMap() const { return deleteMap_; }
  const ZR_API_ObjectArray& noNameObjects() const { return noNameObjects_; }
  const ZR_API_ObjectArray& groupObjects() const { return groupObjects_; }
  const ZRXTmpObjectWriter& srcAnchorsToInsert() const { return srcAnchorsToInsert_; }
  const ZRXTmpObjectWriter& srcAnchorsToReplace() const { return srcAnchorsToReplace_; }
  uint32_t objectCount() const { return objectCount_; }
  float progressStep() const { return progressStep_; }

 protected:
  std::map<RString, RString> nameMap_;
  std::vector<GOid> unmatchedAnchors_;
  bool oldServer_;
  bool intoRoot_;
  bool authImport_;
  bool timeCheck_;
  ZR_API* api_;
  ZR_API_APPS_Callback* callback_;
  ZRProgress* progress_;
  uint32_t serverId_;
  int scope_;
  float progressStep_;
  uint32_t objectCount_;
  GOidMap oidMap_;
  GOidMap linkedMap_;
  GOidMap deleteMap_;
  ZR_API_StringArray tempLinked_;
  ZR_API_ObjectArray noNameObjects_;
  ZR_API_ObjectArray groupObjects_;
  ZRXTmpObjectWriter srcAnchorsToInsert_;
  ZRXTmpObjectWriter srcAnchorsToReplace_;
  TransparentIOPtr input_;
  RString fileName_;
  ZRXInputFileManager* inputFileManager_;
  ZR_API_APPS_Callback* ownCallback_;

 private:
  // A progress run over n entries: the priority message (unless 0), the
  // reporter's message and fraction 0; returns the step.
  float startRun_(int32_t code, int32_t n, bool priority);
  void stepRun_(float step);
  // Records the API's reasons, then pushes reason code with text; false
  // when the decision is abort.
  bool failed_(const ZR_API_Error& error, int32_t code, const RString& text, bool warning);

  bool ok_;
  bool inSecondParse_;
};

#endif
