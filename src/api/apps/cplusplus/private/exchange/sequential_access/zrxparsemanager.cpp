/*
 * Implements the shared part of an exchange import's manager: setup, the bookkeeping that element
 * callbacks fill during the parse, server lookups and the second-phase runs. The constructor picks
 * a callback (the caller's, or an owned SilentCallback in abort mode), opens the two temporary
 * anchor files and reads the server's generation and id. During the parse, callbacks fill the GOid
 * multimaps, the no-name and group object lists and the anchor files, and query findName,
 * findParent and lookupOidMap. Afterwards handleAuthentication, shortcuts, removals and
 * insertNames each drain one collection in a progress run, reporting API failures through failed_
 * and stopping on an abort answer.
 */
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"

#include "api/apps/cplusplus/private/exchange/outin/zrexchangeout.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

// Location string passed to ZR_ASSERT.
const char* const kPath =
    "src/api/apps/cplusplus/private/exchange/sequential_access/ZRXParseManager";
// Trace tags for core decisions and for the temporary file names.
const char* const kCore = "DEB_ZRX_CORE";
const char* const kTmpFile = "DEB_ZRX_TMPFILE";

// The callback of a manager that was given none: shows nothing, ignores
// every warning and error it is asked about, and keeps the errors its
// abort slot was given (which the callback drops once decided), so that
// the import can still return them.
class SilentCallback : public ZR_API_APPS_Callback {
 public:
  // Hands the kept errors over once: the member is reset, so a second call returns an empty set.
  ErrorPrivate takeAborted() {
    ErrorPrivate out = aborted_;
    aborted_ = ErrorPrivate();
    return out;
  }

 protected:
  void messages() override {}
  // Both ask slots answer 1 without asking anyone.
  int32_t askWarnings() override { return 1; }
  void ignoreWarnings() override {}
  void abortWarnings() override {}
  int32_t askErrors() override { return 1; }
  void ignoreErrors() override {}
  // Each abort appends the base's errors_ to aborted_, so several aborts accumulate until
  // takeAborted.
  void abortErrors(bool) override { aborted_.add_error(errors_); }

 private:
  ErrorPrivate aborted_;
};

// Yields an entry stored under key, or a default GOid when the key was never added.
GOid firstOf(const ZRXParseManager::GOidMap& map, const GOid& key) {
  const auto it = map.find(key);
  return it == map.end() ? GOid() : it->second;
}

}  // namespace

ZRXParseManager::ZRXParseManager(ZR_API* api, const TransparentIOPtr& input,
                                 const RString& fileName, ZRXInputFileManager* files,
                                 ZR_API_APPS_Callback* callback)
    : oldServer_(true),
      intoRoot_(false),
      authImport_(false),
      timeCheck_(false),
      api_(api),
      callback_(callback),
      progress_(nullptr),
      serverId_(0),
      scope_(0),
      progressStep_(0.0f),
      objectCount_(0),
      inputFileManager_(files),
      ownCallback_(nullptr),
      ok_(false),
      inSecondParse_(false) {
  ZR_ASSERT(api != nullptr, "ZRXParseManager::ZRXParseManager(): ZR_API* not set", kPath);
  ZR_ASSERT(input.ptr() != nullptr, "ZRXParseManager::ZRXParseManager(): TransparentIOPtr not set",
            kPath);
  // Without a caller's callback the manager owns one in kAbort mode, which the destructor deletes.
  if (callback_ == nullptr) {
    ownCallback_ = new SilentCallback;
    ownCallback_->setErrorMode(ZR_API_APPS_Callback::kAbort);
    callback_ = ownCallback_;
  }
  input_ = input;
  fileName_ = fileName;
  // The && means tmp2 is not opened when tmp1 fails; either failure leaves ok_ false, and
  // construction still carries on.
  ok_ = srcAnchorsToInsert_.openTemporary("tmp1") && srcAnchorsToReplace_.openTemporary("tmp2");
  if (ok_) {
    ZR_VERBOSE(kTmpFile,
               "ZRXParseManager::ZRXParseManager(): tmp1: " << srcAnchorsToInsert_.fileName());
    ZR_VERBOSE(kTmpFile,
               "ZRXParseManager::ZRXParseManager(): tmp2: " << srcAnchorsToReplace_.fileName());
  } else {
    prog_warning("ZRXParseManager::ZRXParseManager(): Creation of tmp file failed");
  }
  // The server query runs even when ok_ is false; oldServer_ and serverId_ are overwritten from
  // its result.
  ZR_API_serverStat_Out stat = api_->serverStat(ZR_API_serverStat_In());
  oldServer_ = zrxOlderServer(stat.object, nullptr, nullptr);
  serverId_ = zrxServerId(stat.object);
  ZR_VERBOSE(kCore, "ZRXParseManager::ZRXParseManager(): server id "
                        << serverId_ << (oldServer_ ? " (older)" : ""));
}

ErrorPrivate ZRXParseManager::takeAbortedErrors() {
  // Only a manager-owned SilentCallback keeps aborted errors; with the application's callback
  // there is nothing to hand over.
  if (ownCallback_ == nullptr) return ErrorPrivate();
  return static_cast<SilentCallback*>(ownCallback_)->takeAborted();
}

ZRXParseManager::~ZRXParseManager() {
  // Deleting ownCallback_ and then nulling callback_ leaves no pointer to the freed object.
  delete ownCallback_;
  ownCallback_ = nullptr;
  callback_ = nullptr;
  fileName_ = RString();
  input_ = TransparentIOPtr();
  // The two writers are members: file 2 is declared after file 1 and so
  // goes first, each removing its file.
}

void ZRXParseManager::initProgress(uint32_t objects) {
  objectCount_ = objects;
  if (progress_ != nullptr) progress_->set(0.0f);
  // Each incrProgress adds this step, so 4 objects give 0.25 per object; 0 objects give 0 and the
  // bar does not move.
  progressStep_ = objects == 0 ? 0.0f : 1.0f / static_cast<float>(objects);
}

void ZRXParseManager::incrProgress() {
  // Without a reporter the call does nothing.
  if (progress_ != nullptr) progress_->set(progress_->fraction() + progressStep_);
}

void ZRXParseManager::addToOidMap(const GOid& exported, const GOid& here) {
  oidMap_.emplace(exported, here);
}

GOid ZRXParseManager::lookupOidMap(const GOid& exported) const {
  return firstOf(oidMap_, exported);
}

void ZRXParseManager::addToLinkedMap(const GOid& object, const GOid& collection) {
  linkedMap_.emplace(object, collection);
}

void ZRXParseManager::addToDeleteMap(const GOid& object, const GOid& collection) {
  deleteMap_.emplace(object, collection);
}

void ZRXParseManager::addSrcAnchorToInsert(const RString& documentId, const ZR_API_Object& anchor,
                                           bool versionControl) {
  ZR_API_Object copy(anchor);
  copy.insert(ZR_API_Attribute(ZR_API_String("ZR_DocID"), ZR_API_String(documentId)));
  if (versionControl)
    copy.insert(ZR_API_Attribute(ZR_API_String("ZR_AccessMode"), ZR_API_String("VersionControl")));
  ZR_VERBOSE("DEB_ZRX_TMP", "ZRXParseManager::addSrcAnchorToInsert(): " << documentId);
  // The copy with its added attribute goes into temporary file 1; closeSrcAnchorsToInsert finishes
  // that file.
  srcAnchorsToInsert_.append(copy);
}

void ZRXParseManager::addSrcAnchorToReplace(const RString& anchorId, const ZR_API_Object& anchor) {
  ZR_API_Object copy(anchor);
  copy.insert(ZR_API_Attribute(ZR_API_String("ZR_AnchorID"), ZR_API_String(anchorId)));
  ZR_VERBOSE("DEB_ZRX_TMP", "ZRXParseManager::addSrcAnchorToReplace(): " << anchorId);
  srcAnchorsToReplace_.append(copy);
}

namespace {

RString textOf(const ZR_API_Object& o, const char* key) { return zrxValue(o, key); }

// Returns all values of key in order; a missing attribute gives an empty list.
std::vector<RString> valuesOf(const ZR_API_Object& o, const char* key) {
  std::vector<RString> out;
  ZR_API_Attribute a;
  if (!o.attribute_by_key(ZR_API_String(key), a)) return out;
  const ZR_API_StringArray values = a.values();
  ZR_API_String v;
  // The loop ends at the first index that string() cannot fill.
  for (int i = 0; values.string(i, v); ++i) out.push_back(v.rstring_());
  return out;
}

// Linear search over an object's names or groups.
bool contains(const std::vector<RString>& list, const RString& s) {
  for (const RString& x : list)
    if (x == s) return true;
  return false;
}

ZR_API_String apiString(const RString& s) { return ZR_API_String(s); }

}  // namespace

// Every caller returns early on an empty collection, so n is at least 1 and 1/n is finite; n = 4
// gives a step of 0.25.
float ZRXParseManager::startRun_(int32_t code, int32_t n, bool priority) {
  // The priority message is pushed even without a reporter; handleAuthentication passes false and
  // shows none.
  if (priority) callback_->pushRecordedPriorityMessages(make_apps_error(kSource, code));
  // With no reporter the step is 0, and stepRun_ does nothing anyway.
  if (progress_ == nullptr) return 0.0f;
  progress_->set(0.0f);
  const float step = 1.0f / static_cast<float>(n);
  progress_->messages = toApiError(make_apps_error(kSource, code));
  progress_->set(progress_->fraction());
  return step;
}

void ZRXParseManager::stepRun_(float step) {
  if (progress_ != nullptr) progress_->set(progress_->fraction() + step);
}

bool ZRXParseManager::failed_(const ZR_API_Error& error, int32_t code, const RString& text,
                              bool warning) {
  // A warning records the API reasons as warnings and pushes the reason with its text, even an
  // empty one.
  if (warning) {
    callback_->recordWarnings(*error.impl_());
    // Only the answer 2 counts as abort and returns false.
    return callback_->pushWarnings(make_apps_error_text(kSource, code, text)) != 2;
  }
  callback_->recordErrors(*error.impl_());
  // An empty text gives a reason without text.
  const ErrorPrivate reason = text.length() > 0 ? make_apps_error_text(kSource, code, text)
                                                : make_apps_error(kSource, code);
  return callback_->pushErrors(reason) != 2;
}

int ZRXParseManager::findName(ZR_API_Object& object, ZR_API_Object& candidate,
                              ZRXObjectPtr& versions) {
  // Example: with names a and b and a candidate holding a, a counts as matched and only b is
  // searched.
  const std::vector<RString> names = valuesOf(object, "Name");
  std::vector<RString> matched;
  bool found = false;
  // A non-empty candidate takes precedence; the versions are looked at only when the candidate is
  // empty.
  if (candidate.count() > 0) {
    const std::vector<RString> held = valuesOf(candidate, "Name");
    for (const RString& n : names)
      if (contains(held, n)) matched.push_back(n);
  } else if (versions.ptr() != nullptr) {
    const RVector<ZRXVersion*>& list = versions->versions();
    for (int32_t i = 0; i < list.count(); ++i) {
      const ZRXVersion* version = list[i];
      const ZRXAttribute* goid = version->attribute("GOid");
      const RVector<ZRXAttribute*>& attributes = version->attributes();
      for (int32_t j = 0; j < attributes.count(); ++j) {
        const ZRXAttribute* a = attributes[j];
        // Only Name attributes whose value is one of the object's names count.
        if (a->name() != RString("Name") || !contains(names, a->value())) continue;
        matched.push_back(a->value());
        found = true;
        // A repeated name overwrites the earlier holder; a record without GOid stores an empty
        // holder text.
        nameMap_[a->value()] = goid != nullptr ? goid->value() : RString();
      }
    }
  }
  // Names already matched are not searched.
  for (const RString& name : names) {
    if (contains(matched, name)) continue;
    ZR_API_find_In in;
    in.keyQuery = apiString("Name=" + name);
    in.languages.insert(ZR_API_String("en"));
    ZR_API_find_Out out = api_->find(in);
    ZR_API_Reason last;
    // A successful search that returns no object leaves found as it was for this name.
    if (!out.error.error_reason(last)) {
      ZR_API_Object first;
      if (out.objects.object(0, first)) {
        found = true;
        nameMap_[name] = textOf(first, "GOid");
      }
    } else if (last.source() == 1 && last.code() == 1) {
      found = true;
    } else {
      callback_->recordErrors(*out.error.impl_());
      // The first other failure ends the loop, leaving later names unsearched and nameMap_ with
      // what was filled so far.
      return ZRX_NAME_ERROR;
    }
  }
  ZR_VERBOSE("DEB_ZRX", "ZRXParseManager::findName(): " << (found ? "found" : "not found"));
  return found ? ZRX_NAME_FOUND : ZRX_NAME_NOTFOUND;
}

int ZRXParseManager::findParent(ZR_API_Object& object, ZR_API_Object& exportedParent,
                                ZR_API_ObjectArray& parents, GOid& mapped) {
  ZR_API_parents_In in;
  in.object = apiString(textOf(object, "GOid"));
  ZR_API_parents_Out out = api_->parents(in);
  if (out.error.error()) {
    callback_->recordErrors(*out.error.impl_());
    return ZRX_PARENT_ERROR;
  }
  // parents is filled before the mapping check, so callers get the server parents even when the
  // parent is unmapped.
  parents = out.objects;
  GOid exported;
  exported.fromString(textOf(exportedParent, "GOid"));
  mapped = lookupOidMap(exported);
  // A zero GOid from lookupOidMap means the exported parent was never mapped; nothing is recorded
  // for this case.
  if (mapped == GOid()) return ZRX_PARENT_ERROR;
  const RString text = mapped.toString();
  ZR_API_Object parent;
  for (int i = 0; parents.object(i, parent); ++i)
    if (textOf(parent, "GOid") == text) return ZRX_PARENT_FOUND;
  return ZRX_PARENT_NOTFOUND;
}

bool ZRXParseManager::checkTime(ZR_API_Object& first, ZR_API_Object& second) {
  // With the time check off the answer is false for any pair.
  if (!timeCheck_) return false;
  const RString m1 = textOf(first, "TimeModified"), m2 = textOf(second, "TimeModified");
  // When only one object has TimeModified the pair differs, whatever TimeCreated says.
  if (m1.length() > 0 && m2.length() > 0) return m1 == m2;
  if (m1.length() == 0 && m2.length() == 0)
    return textOf(first, "TimeCreated") == textOf(second, "TimeCreated");
  return false;
}

bool ZRXParseManager::handleAuthentication() {
  const int n = groupObjects_.count();
  // With no imported user or group objects, no search is sent.
  if (n == 0) return true;
  // No priority message here, unlike the second-phase runs.
  const float step = startRun_(41, n, false);
  ZR_API_find_In in;
  in.keyQuery = ZR_API_String("UGroup=*");
  in.languages.insert(ZR_API_String("en"));
  ZR_API_find_Out out = api_->find(in);
  std::vector<RString> existing;
  if (out.error.error()) {
    // If the group search fails and the answer is not abort, existing stays empty, so every object
    // loses its Group attribute below and no replace is sent.
    if (!failed_(out.error, 6, RString(), false)) return false;
  } else {
    ZR_API_Object group;
    for (int i = 0; out.objects.object(i, group); ++i)
      for (const RString& g : valuesOf(group, "UGroup")) existing.push_back(g);
  }
  ZR_API_Object object;
  for (int i = 0; groupObjects_.object(i, object); ++i) {
    ZR_API_StringArray valid;
    for (const RString& g : valuesOf(object, "Group"))
      if (contains(existing, g)) valid.insert(apiString(g));
    // Group is removed first and set again only with the groups that exist, so unknown groups are
    // dropped.
    object.remove(ZR_API_String("Group"));
    // An object with no remaining group is not replaced on the server.
    if (valid.count() > 0) {
      object.insert(ZR_API_Attribute(ZR_API_String("Group"), valid));
      ZR_API_replace_In replace;
      replace.object = apiString(textOf(object, "GOid"));
      replace.attributes = object;
      ZR_API_replace_Out result = api_->replace(replace);
      // Replace failures carry the object's GOid as text; each object steps progress whether it
      // was replaced or not.
      if (result.error.error() && !failed_(result.error, 7, textOf(object, "GOid"), false))
        return false;
    }
    stepRun_(step);
  }
  return true;
}

bool ZRXParseManager::shortcuts() {
  if (linkedMap_.empty()) return true;
  const float step = startRun_(43, static_cast<int32_t>(linkedMap_.size()), true);
  for (const auto& entry : linkedMap_) {
    // Entries that map an object to itself, or whose collection has low 0, are skipped but still
    // count for progress.
    if (entry.first != entry.second && entry.second.low != 0) {
      const RString object = entry.first.toString(), collection = entry.second.toString();
      // Code 40 with "- object -> collection" is recorded before the link is tried.
      callback_->pushRecordedMessages(
          make_apps_error_text(kSource, 40, "- " + object + " -> " + collection));
      ZR_API_link_In in;
      in.object = apiString(object);
      in.destination = apiString(collection);
      ZR_API_link_Out out = api_->link(in);
      // A failed link is reported with code 4; the run goes on unless the answer is abort.
      if (out.error.error() && !failed_(out.error, 4, object, false)) return false;
    }
    stepRun_(step);
  }
  return true;
}

bool ZRXParseManager::removals() {
  if (deleteMap_.empty()) return true;
  const float step = startRun_(44, static_cast<int32_t>(deleteMap_.size()), true);
  for (const auto& entry : deleteMap_) {
    // Entries whose collection has low 0 or 2 are skipped; the rest are removed from that
    // collection.
    if (entry.second.low != 0 && entry.second.low != 2) {
      const RString object = entry.first.toString(), collection = entry.second.toString();
      callback_->pushRecordedMessages(
          make_apps_error_text(kSource, 40, "- " + object + " -> " + collection));
      ZR_API_remove_In in;
      in.object = apiString(object);
      in.parent = apiString(collection);
      ZR_API_remove_Out out = api_->remove(in);
      // A failed removal is reported with code 5; the run goes on unless the answer is abort.
      if (out.error.error() && !failed_(out.error, 5, object, false)) return false;
    }
    stepRun_(step);
  }
  return true;
}

bool ZRXParseManager::insertNames() {
  const int n = noNameObjects_.count();
  if (n == 0) return true;
  const float step = startRun_(45, n, true);
  ZR_API_Object object;
  for (int i = 0; noNameObjects_.object(i, object); ++i) {
    const RString goid = textOf(object, "GOid");
    const std::vector<RString> names = valuesOf(object, "Name");
    callback_->pushRecordedMessages(make_apps_error_text(
        kSource, 40, "- " + goid + " " + (names.empty() ? RString() : names[0])));
    const RString version = textOf(object, "ZR_Version");
    ZR_API_Error error;
    // Objects without ZR_Version get a plain replace; versioned ones replace that version.
    if (version.length() == 0) {
      ZR_API_replace_In in;
      in.object = apiString(goid);
      in.attributes = object;
      error = api_->replace(in).error;
    } else {
      ZR_API_replaceVersion_In in;
      in.object = apiString(goid);
      in.version = apiString(version);
      in.attributes = object;
      // The plain flag: the version replace refuses every call without it,
      // which would leave each versioned object without its name.
      in.options = 1;
      error = api_->replaceVersion(in).error;
    }
    // Name failures are warnings (code 22); unless the answer is abort, the remaining objects
    // still get their names.
    if (error.error() && !failed_(error, 22, goid, true)) return false;
    stepRun_(step);
  }
  return true;
}
