// The version, configuration, progress and directory-access requests of
// KvStub. Each traces its name, tests its protocol floor (error 37, which
// overwrites any error, and nothing sent), registers, writes its fields,
// waits and copies the entry's results; ids go out only on success.
#include <cstring>

#include "common/server/kvstub.h"
#include "common/utils/zrassert.h"

void KvStub::refuse37_() {
  // An error 7 left by begin_ (no buffer or lost connection) marks the connection lost before
  // error 37 replaces it. Later begin_ calls therefore still fail with error 7.
  if (error_ == 7) lost_ = true;
  error_ = 37;
}

PendingRequest* KvStub::vbegin_(const char* name, int32_t code, int32_t floor) {
  if (name) zr_tracef("KvStub::%s", name);
  // The floor test comes before begin_, so a refused request registers nothing and takes no
  // number. A floor of 0 lets any non-negative protocol version through.
  if (version_ < floor) {
    zr_tracef("KvStub: request %d needs protocol %d", int(code), int(floor));
    refuse37_();
    return nullptr;
  }
  return begin_(code);
}

PendingRequest* KvStub::vfinish_(const char* name, PendingRequest* registered) {
  // Number and code are read before sending, as in finish_. Traces are written only when a name is
  // given. putVersion, changeVersion, editVersion and InsertVersionAnchor pass null and stay
  // silent.
  const int32_t number = registered->number, code = registered->code;
  sendAndFlush_();
  if (name) zr_tracef("KvStub::%s: sent", name);
  PendingRequest* e = waitRequ(number, code);
  if (name) zr_tracef("KvStub::%s: received", name);
  return e;
}

// The result is the reply's ok flag alone.
bool KvStub::verrorOnly_(const char* name, PendingRequest* registered) {
  PendingRequest* e = vfinish_(name, registered);
  const bool ok = e->ok;
  delete e;
  return ok;
}

// out is written only on success. This lets saveConfiguration route the id to either of two
// outputs by passing a reference.
bool KvStub::vid_(const char* name, PendingRequest* registered, ObjectID& out) {
  PendingRequest* e = vfinish_(name, registered);
  const bool ok = e->ok;
  if (ok) out = e->firstId;
  delete e;
  return ok;
}

bool KvStub::vrecords_(const char* name, PendingRequest* registered, RStringArray& records) {
  PendingRequest* e = vfinish_(name, registered);
  // Records are cleared after the wait and cut only on success, so a failure leaves them empty.
  records.clear();
  const bool ok = e->ok;
  if (ok) cutRecords_(e, records);
  delete e;
  return ok;
}

// The length plus one, then the text and its NUL.
void KvStub::countedString_(const RString& text) {
  // strlen counts up to the first NUL, so the prefix covers only that part. For "abc" the prefix
  // is 4.
  const size_t n = std::strlen(text.chars());
  *buffer_ << KV_UL32(uint32_t(n + 1)) << text;
}

// ---- versions ----------------------------------------------------------

bool KvStub::checkInVersion(ObjectID version, uint32_t major, uint32_t minor,
                            const RString& attributes, bool revert) {
  // Needs protocol 718. The revert flag is appended only from 727, so older servers receive only
  // version, major, minor and the counted attributes.
  PendingRequest* r = vbegin_("checkInVersion", 50, 718);
  if (!r) return false;
  *buffer_ << KV_UL32(version.value()) << KV_UL32(major) << KV_UL32(minor);
  countedString_(attributes);
  if (version_ >= 727) *buffer_ << KV_UL32(revert ? 1 : 0);
  return verrorOnly_("checkInVersion", r);
}

bool KvStub::checkOutVersion(ObjectID document, ObjectID& version) {
  // This is the common shape of the version requests: floor check, fields, then vid_, so the id is
  // copied only on success.
  PendingRequest* r = vbegin_("checkOutVersion", 51, 718);
  if (!r) return false;
  *buffer_ << KV_UL32(document.value());
  return vid_("checkOutVersion", r, version);
}

bool KvStub::revertToVersion(ObjectID version, uint32_t major, uint32_t minor, ObjectID& id) {
  PendingRequest* r = vbegin_("revertToVersion", 52, 718);
  if (!r) return false;
  *buffer_ << KV_UL32(version.value()) << KV_UL32(major) << KV_UL32(minor);
  return vid_("revertToVersion", r, id);
}

bool KvStub::getVersion(ObjectID document, uint32_t major, uint32_t minor, ObjectID& version) {
  PendingRequest* r = vbegin_("getVersion", 53, 718);
  if (!r) return false;
  *buffer_ << KV_UL32(document.value()) << KV_UL32(major) << KV_UL32(minor);
  return vid_("getVersion", r, version);
}

bool KvStub::getCommittedVersion(ObjectID document, ObjectID& version) {
  PendingRequest* r = vbegin_("getCommittedVersion", 54, 718);
  if (!r) return false;
  *buffer_ << KV_UL32(document.value());
  return vid_("getCommittedVersion", r, version);
}

bool KvStub::getExperimentalVersion(ObjectID object, ObjectID& experimental) {
  PendingRequest* r = vbegin_("getExperimentalVersion", 55, 718);
  if (!r) return false;
  *buffer_ << KV_UL32(object.value());
  return vid_("getExperimentalVersion", r, experimental);
}

bool KvStub::getVersionHistory(ObjectID document, ObjIdArray& ids) {
  // ids are cleared after the wait and filled only on success.
  PendingRequest* r = vbegin_("getVersionHistory", 56, 718);
  if (!r) return false;
  *buffer_ << KV_UL32(document.value());
  PendingRequest* e = vfinish_("getVersionHistory", r);
  ids.clear();
  const bool ok = e->ok;
  if (ok) ids = e->ids;
  delete e;
  return ok;
}

bool KvStub::getActualVersion(ObjectID document, ObjectID& version) {
  PendingRequest* r = vbegin_("getActualVersion", 57, 718);
  if (!r) return false;
  *buffer_ << KV_UL32(document.value());
  return vid_("getActualVersion", r, version);
}

bool KvStub::getFinalVersion(ObjectID document, ObjectID& version) {
  // Codes 60 and 61 need protocol 722.
  PendingRequest* r = vbegin_("getFinalVersion", 60, 722);
  if (!r) return false;
  *buffer_ << KV_UL32(document.value());
  return vid_("getFinalVersion", r, version);
}

bool KvStub::commitVersion(ObjectID version, uint32_t major, uint32_t minor, ObjectID& id) {
  PendingRequest* r = vbegin_("commitVersion", 61, 722);
  if (!r) return false;
  *buffer_ << KV_UL32(version.value()) << KV_UL32(major) << KV_UL32(minor);
  return vid_("commitVersion", r, id);
}

bool KvStub::userInGroups(const RString& user, const RString& groups) {
  // Both strings go out counted. The answer is only whether the reply reports success.
  PendingRequest* r = vbegin_("userInGroups", 62, 722);
  if (!r) return false;
  countedString_(user);
  countedString_(groups);
  return verrorOnly_("userInGroups", r);
}

bool KvStub::linkDocumentVersion(ObjectID document, uint32_t major, uint32_t minor,
                                 ObjectID version) {
  // Needs protocol 723 and sends four words and no strings.
  PendingRequest* r = vbegin_("linkDocumentVersion", 63, 723);
  if (!r) return false;
  *buffer_ << KV_UL32(document.value()) << KV_UL32(major) << KV_UL32(minor)
           << KV_UL32(version.value());
  return verrorOnly_("linkDocumentVersion", r);
}

bool KvStub::insertVersion(ObjectID document, uint32_t major, uint32_t minor, const RString& record,
                           const RString& versionAttributes, ObjectID& newVersion) {
  // Needs protocol 727. The record and the version attributes both go out as counted strings.
  PendingRequest* r = vbegin_("insertVersion", 65, 727);
  if (!r) return false;
  *buffer_ << KV_UL32(document.value()) << KV_UL32(major) << KV_UL32(minor);
  countedString_(record);
  countedString_(versionAttributes);
  return vid_("insertVersion", r, newVersion);
}

bool KvStub::deleteVersion(ObjectID document, uint32_t major, uint32_t minor, ObjectID& id) {
  PendingRequest* r = vbegin_("deleteVersion", 66, 727);
  if (!r) return false;
  *buffer_ << KV_UL32(document.value()) << KV_UL32(major) << KV_UL32(minor);
  return vid_("deleteVersion", r, id);
}

bool KvStub::purgeVersions(ObjectID document, uint32_t major, uint32_t minor) {
  PendingRequest* r = vbegin_("purgeVersions", 67, 727);
  if (!r) return false;
  *buffer_ << KV_UL32(document.value()) << KV_UL32(major) << KV_UL32(minor);
  return verrorOnly_("purgeVersions", r);
}

// The session server of this system never answers codes 68 and 69: a wait
// for them would never end, so they are not offered.
bool KvStub::checkOutFromParent(ObjectID object, ObjectID parent, ObjectID& id) {
  (void)object;
  (void)parent;
  (void)id;
  // Nothing is registered or sent. The call fails with error 37, like a request below its floor.
  zr_trace("KvStub::checkOutFromParent: not offered");
  refuse37_();
  return false;
}

bool KvStub::checkAccessRights(const RString& query, RString& result) {
  (void)query;
  (void)result;
  zr_trace("KvStub::checkAccessRights: not offered");
  refuse37_();
  return false;
}

bool KvStub::duplicate(ObjectID object, ObjectID parent, ObjectID& newId) {
  // The ids are traced before vbegin_ traces the name, so even a refused duplicate leaves them in
  // the trace.
  zr_tracef("KvStub::duplicate(): oid: %s, parent: %s", object.toString().chars(),
            parent.toString().chars());
  PendingRequest* r = vbegin_("duplicate", 58, 719);
  if (!r) return false;
  *buffer_ << KV_UL32(object.value()) << KV_UL32(parent.value());
  return vid_("duplicate", r, newId);
}

// ---- configurations ----------------------------------------------------

bool KvStub::insertConfiguration(ObjectID root, uint32_t major, uint32_t minor,
                                 const RString& comment, ObjectID& newId) {
  PendingRequest* r = vbegin_("insertConfiguration", 70, 726);
  if (!r) return false;
  *buffer_ << KV_UL32(root.value()) << KV_UL32(major) << KV_UL32(minor);
  // The comment field goes out only from protocol 733.
  if (version_ >= 733) countedString_(comment);
  return vid_("insertConfiguration", r, newId);
}

bool KvStub::deleteConfiguration(ObjectID root, uint32_t major, uint32_t minor, ObjectID& id) {
  PendingRequest* r = vbegin_("deleteConfiguration", 71, 726);
  if (!r) return false;
  *buffer_ << KV_UL32(root.value()) << KV_UL32(major) << KV_UL32(minor);
  return vid_("deleteConfiguration", r, id);
}

bool KvStub::getConfigurationHistory(ObjectID root, RStringArray& records) {
  PendingRequest* r = vbegin_("getConfigurationHistory", 72, 726);
  if (!r) return false;
  *buffer_ << KV_UL32(root.value());
  // The reply's records are cut by their lengths and returned only on success.
  return vrecords_("getConfigurationHistory", r, records);
}

bool KvStub::putVersion(const RString& address, int32_t port, ObjectID version,
                        const RString& parameters) {
  // Floor 0 and no name mean no trace and no version test, only begin_'s own checks.
  PendingRequest* r = vbegin_(nullptr, 73, 0);
  if (!r) return false;
  *buffer_ << KV_UL32(version.value()) << KV_L32(port) << address << parameters;
  return verrorOnly_(nullptr, r);
}

bool KvStub::changeVersion(ObjectID version, const RString& command) {
  // Changing and editing versions need protocol 728 and pass no name, so they are not traced.
  PendingRequest* r = vbegin_(nullptr, 74, 728);
  if (!r) return false;
  *buffer_ << KV_UL32(version.value()) << command;
  return verrorOnly_(nullptr, r);
}

bool KvStub::editVersion(ObjectID version, const RString& path, const RString& text,
                         const RString& text2) {
  PendingRequest* r = vbegin_(nullptr, 75, 728);
  if (!r) return false;
  *buffer_ << KV_UL32(version.value()) << path << text << text2;
  return verrorOnly_(nullptr, r);
}

bool KvStub::saveConfiguration(ObjectID root, bool blocking, uint32_t major, uint32_t minor,
                               const RString& comment, ObjectID& configuration,
                               ObjectID& progress) {
  // blocking is sent as 1 or 0 before the version numbers. The reply's id goes to configuration
  // when blocking and to progress otherwise, and the other output keeps its old value.
  PendingRequest* r = vbegin_("saveConfiguration", 76, 728);
  if (!r) return false;
  *buffer_ << KV_UL32(root.value()) << KV_UL32(blocking ? 1 : 0) << KV_UL32(major)
           << KV_UL32(minor);
  countedString_(comment);
  return vid_("saveConfiguration", r, blocking ? configuration : progress);
}

bool KvStub::loadConfiguration(ObjectID root, bool blocking, uint32_t major, uint32_t minor,
                               ObjectID& id) {
  // Same field order as saveConfiguration, but one output receives the id in both modes.
  PendingRequest* r = vbegin_("loadConfiguration", 77, 728);
  if (!r) return false;
  *buffer_ << KV_UL32(root.value()) << KV_UL32(blocking ? 1 : 0) << KV_UL32(major)
           << KV_UL32(minor);
  return vid_("loadConfiguration", r, id);
}

bool KvStub::restoreConfiguration(ObjectID root, bool blocking, uint32_t major, uint32_t minor,
                                  ObjectID& id) {
  PendingRequest* r = vbegin_("restoreConfiguration", 78, 728);
  if (!r) return false;
  *buffer_ << KV_UL32(root.value()) << KV_UL32(blocking ? 1 : 0) << KV_UL32(major)
           << KV_UL32(minor);
  return vid_("restoreConfiguration", r, id);
}

bool KvStub::retrieveChildren(ObjectID collection, RStringArray& records) {
  // Needs protocol 729, like freeVersion.
  PendingRequest* r = vbegin_("retrieveChildren", 81, 729);
  if (!r) return false;
  *buffer_ << KV_UL32(collection.value());
  return vrecords_("retrieveChildren", r, records);
}

bool KvStub::freeVersion(ObjectID document, uint32_t major, uint32_t minor, ObjectID& id) {
  PendingRequest* r = vbegin_("freeVersion", 82, 729);
  if (!r) return false;
  *buffer_ << KV_UL32(document.value()) << KV_UL32(major) << KV_UL32(minor);
  return vid_("freeVersion", r, id);
}

bool KvStub::InsertVersionAnchor(const RString& record, const RString& parameters,
                                 ObjectID& newId) {
  PendingRequest* r = vbegin_(nullptr, 85, 0);
  if (!r) return false;
  *buffer_ << record << parameters;
  return vid_(nullptr, r, newId);
}

// ---- progress and directory access -------------------------------------

bool KvStub::startProgress(ObjectID& progress) {
  // Code 86 carries no fields after the header. The reply's first id becomes the progress id.
  PendingRequest* r = vbegin_("startProgress", 86, 731);
  if (!r) return false;
  return vid_("startProgress", r, progress);
}

bool KvStub::endProgress(ObjectID progress) {
  PendingRequest* r = vbegin_("endProgress", 87, 731);
  if (!r) return false;
  *buffer_ << KV_UL32(progress.value());
  return verrorOnly_("endProgress", r);
}

bool KvStub::updateProgressStatus(ObjectID progress, const RString& status) {
  PendingRequest* r = vbegin_("updateProgressStatus", 88, 731);
  if (!r) return false;
  *buffer_ << KV_UL32(progress.value());
  // The status text goes out as a counted string.
  countedString_(status);
  return verrorOnly_("updateProgressStatus", r);
}

bool KvStub::getProgressStatus(ObjectID progress, RString& status) {
  PendingRequest* r = vbegin_("getProgressStatus", 89, 731);
  if (!r) return false;
  *buffer_ << KV_UL32(progress.value());
  PendingRequest* e = vfinish_("getProgressStatus", r);
  const bool ok = e->ok;
  // The status comes from the reply's record field and is set only on success.
  if (ok) status = e->record;
  delete e;
  return ok;
}

bool KvStub::executeZRDAP(const RString& request, RString& response) {
  // Needs protocol 734. The request goes out counted, and the response is taken from the reply's
  // text field only on success.
  PendingRequest* r = vbegin_("executeZRDAP", 92, 734);
  if (!r) return false;
  countedString_(request);
  PendingRequest* e = vfinish_("executeZRDAP", r);
  const bool ok = e->ok;
  if (ok) response = e->text;
  delete e;
  return ok;
}
