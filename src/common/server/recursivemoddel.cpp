#include "common/server/recursivemoddel.h"

#include "common/errorhandler/errorcollector.h"
#include "common/kestova/recordtext.h"
#include "common/utils/strcontainers.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

const char RecursiveModDel::kSourceName[] = "RecursiveModDel";
const char RecursiveModDel::kTopic[] = "SERVER_RECMODDEL";

namespace {

const char kInterfaceName[] = "Orbelline Interface";

#define RECMODDEL_TRACE(text) ZR_VERBOSE(RecursiveModDel::kTopic, "recmoddel " << text)

bool traceOn() {
  Verbose* v = Verbose::instance();
  return !v->off() && v->isOn(RecursiveModDel::kTopic, verbose_flag);
}

Reason report(int32_t number, const RString& record) {
  Reason r(number);
  r.quote = RecursiveModDel::objectText(record);
  return r;
}

void notice(int32_t number, const RString& record) {
  ErrorCollector::addNoticeRecord(report(number, record), RecursiveModDel::kSource,
                                  RecursiveModDel::kSourceName);
}

// The interface record carrying the request's error, then the warning.
void failure(int32_t error, int32_t number, const RString& record) {
  ErrorCollector::addWarningRecord(Reason(error), 1, kInterfaceName);
  ErrorCollector::addWarningRecord(report(number, record), RecursiveModDel::kSource,
                                   RecursiveModDel::kSourceName);
}

// The same with the connection's last error.
void failure(KvStub* c, int32_t number, const RString& record) {
  failure(c->error(), number, record);
}

void advance(RecursiveModDel::Progress* progress, float amount) {
  if (progress) progress->setValue(progress->value() + amount);
}

bool isCollection(const RString& record) {
  return valueOf(record, "DocumentType=") == "collection";
}

bool isRemote(const RString& record) {
  return valueOf(record, "RemoteID=").length() > 0 || valueOf(record, "Serv=").length() > 0;
}

// A global id text ("0x... 0x..."), the only form pasted into the dummy
// query: anything else could add terms of its own to the query.
bool isIdText(const RString& text) {
  if (text.length() == 0) return false;
  for (int i = 0; i < text.length(); ++i) {
    const char ch = text[i];
    const bool hex =
        (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if (!hex && ch != 'x' && ch != ' ') return false;
  }
  return true;
}

RString idsText(const ObjIdArray& ids) {
  RString out;
  for (int32_t i = 0; i < ids.count(); ++i) {
    out += ids[i].toString();
    out += " ";
  }
  return out;
}

// The children of one object, each with its record, in the order they are
// handled: others (not matching) first, then the matching ones.
struct Children {
  RStringArray others;
  RStringArray matching;
  int32_t count() const { return others.count() + matching.count(); }
};

void readChildren(KvStub* c, ObjectID id, const RString& filter, Children& out) {
  ObjIdArray children;
  c->children(id, children);
  if (children.count() > 0) {
    ObjIdArray ids(children);
    c->ObjectByIdQuery(ids, filter, out.matching, 0);
  }
  ObjIdArray colls;
  c->childColls(id, colls);
  colls.subtract(children);
  if (colls.count() > 0) c->ObjectByIdQuery(colls, RString(""), out.others, 0);
}

// Runs handle over the children; false as soon as a child asks to stop or
// the progress is cancelled.
template <class Handle>
bool walkChildren(const Children& kids, RecursiveModDel::Progress* progress, Handle handle) {
  for (int32_t i = 0; i < kids.others.count(); ++i) {
    if (!handle(kids.others[i], false)) return false;
    if (progress && progress->cancelled()) return false;
  }
  for (int32_t i = 0; i < kids.matching.count(); ++i) {
    if (!handle(kids.matching[i], true)) return false;
    if (progress && progress->cancelled()) return false;
  }
  return true;
}

bool startRecord(KvStub* c, ObjectID object, const RString& filter, RString& record,
                 bool& matches) {
  if (!c->GetObject(object, record)) {
    ErrorCollector::addErrorRecord(Reason(c->error()), 1, kInterfaceName);
    return false;
  }
  ObjIdArray ids;
  ids.insert(object);
  RStringArray records;
  c->ObjectByIdQuery(ids, filter, records, 0);
  matches = records.count() > 0;
  return true;
}

ObjectID idOf(const RString& record) {
  ObjectID id;
  objectIDOf(record, id);
  return id;
}

// Deletes one object for removeLinks.
bool deleteLinked(KvStub* c, ObjectID id, RecursiveModDel::Callback* callback) {
  if (!c->DeleteObject(id)) return false;
  if (callback) callback->removed(id, ObjectID(0u));
  return true;
}

// Deletes every source anchor among the anchors that link to dest.
bool deleteSources(KvStub* c, ObjectID dest, RecursiveModDel::Callback* callback) {
  bool ok = true;
  ObjIdArray sources;
  c->srcsOfDst(dest, sources);
  for (int32_t i = 0; i < sources.count(); ++i) {
    RString record;
    if (!c->GetObject(sources[i], record)) continue;
    if (valueOf(record, "TAnchor=") != "Src") continue;
    if (!deleteLinked(c, sources[i], callback)) ok = false;
  }
  return ok;
}

}  // namespace

RString RecursiveModDel::objectText(const RString& record) {
  RString text = valueOf(record, "Title=").substrFrom(3);
  text += " ";
  text += valueOf(record, "Name=");
  text += " ";
  text += valueOf(record, "GOid=");
  return text;
}

// ---- entries -------------------------------------------------------------

bool RecursiveModDel::remove(KvStub* c, ObjectID object, ObjectID parent, const RString& filter,
                             bool deleteAll, bool removeLinks, Progress* progress, float share,
                             Callback* callback) {
  ZR_ASSERT(c != nullptr, "RecursiveModDel::remove: no connection",
            "src/common/server/recursivemoddel");
  RString record;
  bool matches = false;
  if (!startRecord(c, object, filter, record, matches)) return false;
  ObjIdArray visited;
  removeTree(c, record, filter, matches, deleteAll, removeLinks, parent, progress, callback, share,
             visited);
  return true;
}

bool RecursiveModDel::lock(KvStub* c, ObjectID object, const RString& filter, Progress* progress,
                           float share, Callback* callback) {
  ZR_ASSERT(c != nullptr, "RecursiveModDel::lock: no connection",
            "src/common/server/recursivemoddel");
  RString record;
  bool matches = false;
  if (!startRecord(c, object, filter, record, matches)) return false;
  ObjIdArray visited;
  lockTree(c, record, 1, filter, matches, progress, callback, share, visited);
  return ErrorCollector::ok();
}

bool RecursiveModDel::unlock(KvStub* c, ObjectID object, const RString& filter, Progress* progress,
                             float share, Callback* callback) {
  ZR_ASSERT(c != nullptr, "RecursiveModDel::unlock: no connection",
            "src/common/server/recursivemoddel");
  RString record;
  bool matches = false;
  if (!startRecord(c, object, filter, record, matches)) return false;
  ObjIdArray visited;
  lockTree(c, record, 0, filter, matches, progress, callback, share, visited);
  return ErrorCollector::ok();
}

bool RecursiveModDel::change(KvStub* c, ObjectID object, const RString& command,
                             const RString& filter, Progress* progress, float share,
                             Callback* callback) {
  ZR_ASSERT(c != nullptr, "RecursiveModDel::change: no connection",
            "src/common/server/recursivemoddel");
  RString record;
  bool matches = false;
  if (!startRecord(c, object, filter, record, matches)) return false;
  ObjIdArray visited;
  changeTree(c, record, command, filter, matches, progress, callback, share, visited);
  return ErrorCollector::ok();
}

// ---- removal -------------------------------------------------------------

bool RecursiveModDel::removeTree(KvStub* c, const RString& record, const RString& filter,
                                 bool matches, bool deleteAll, bool removeLinks, ObjectID parent,
                                 Progress* progress, Callback* callback, float share,
                                 ObjIdArray& visited) {
  ObjectID id = idOf(record);
  if (visited.contains(id)) {
    zr_tracef("RecursiveModDel::removeTree: %s already visited", id.toString().chars());
    advance(progress, share);
    return true;
  }
  ObjIdArray parents;
  bool known = c->parents(id, parents);
  int32_t parentsError = c->error();
  RECMODDEL_TRACE("orignal id: " << id.toString());
  RECMODDEL_TRACE(" remove it from original parent: " << parent.toString());
  RECMODDEL_TRACE(" found parents: \n" << idsText(parents));
  if (traceOn() && parents.count() > 0) {
    ObjIdArray ids(parents);
    RStringArray records;
    c->ObjectByIdQuery(ids, RString(""), records, 0);
    RString all;
    for (int32_t i = 0; i < records.count(); ++i) all += records[i];
    RECMODDEL_TRACE("fetched parents:\n" << all);
  }

  if (isRemote(record) && (!known || !parents.contains(parent))) {
    RECMODDEL_TRACE("this is a remoteID document: id" << id.toString());
    RECMODDEL_TRACE("the parents are not okay");
    RString key = valueOf(record, "RemoteID=");
    if (key.length() > 0) {
      RECMODDEL_TRACE("it has a REMOTEID field");
    } else {
      key = valueOf(record, "GOid=");
      RECMODDEL_TRACE("it has a Serv field");
    }
    ObjIdArray dummies;
    if (isIdText(key)) c->getObjByQuery(RString("RemoteID=") + key, dummies);
    if (dummies.count() > 0) {
      id = dummies[0];
      RECMODDEL_TRACE("I found the dummy object: " << id.toString());
      known = c->parents(id, parents);
      parentsError = c->error();
      RECMODDEL_TRACE("orignal parent: " << parent.toString());
      RECMODDEL_TRACE(" parents: \n" << idsText(parents));
    }
  }
  if (!known) {
    // Without its parents the object could be deleted where it only had
    // to be unlinked: leave it, with its tree, as it is.
    failure(parentsError, kUnlinkFailed, record);
    advance(progress, share);
    return true;
  }
  const int32_t n = parents.count();
  int32_t answer = 1;

  if (n <= 1 || deleteAll || !matches) {
    float childShare = share;
    if (isCollection(record)) {
      Children kids;
      readChildren(c, id, filter, kids);
      childShare = share / float(kids.count() + 1);
      const bool go = walkChildren(kids, progress, [&](const RString& child, bool childMatches) {
        return removeTree(c, child, filter, childMatches, deleteAll, removeLinks, id, progress,
                          callback, childShare, visited);
      });
      if (!go) return false;
    }
    // An object outside the filter stays; only its matching content goes.
    if (!matches) {
      advance(progress, childShare);
      return true;
    }
    notice(kRemoving, record);
    const bool anchor = valueOf(record, "DocumentType=") == "Anchor";
    if (callback) answer = callback->question(record, anchor ? parent : ObjectID(0u));
    if (answer == 1) {
      if (removeLinks && !RecursiveModDel::removeLinks(c, id, callback))
        failure(c, kLinksFailed, record);
      ObjIdArray one;
      one.insert(id);
      bool moved = false, ok = false;
      if (anchor) {
        RECMODDEL_TRACE("unlinking anchor: " << id.toString());
        moved = true;
        ok = c->MvCpDocsColl(true, ObjectID(0u), ObjectID(0u), one);
      } else if (isCollection(record) && n == 1 && !deleteAll) {
        RECMODDEL_TRACE("unlinking collection: " << id.toString());
        moved = true;
        ok = c->MvCpCollsColl(true, parents[0], ObjectID(0u), one);
      } else if (n == 0 || deleteAll) {
        RECMODDEL_TRACE("deleting object: " << id.toString());
        if (c->DeleteObject(id)) {
          visited.insert(id);
          if (callback) callback->removed(id, ObjectID(0u));
        } else {
          failure(c, kDeleteFailed, record);
        }
      } else {
        RECMODDEL_TRACE("unlinking document: " << id.toString());
        moved = true;
        ok = c->MvCpDocsColl(true, parents[0], ObjectID(0u), one);
      }
      if (moved) {
        if (!ok)
          failure(c, kUnlinkFailed, record);
        else if (callback)
          callback->removed(id, parent);
      }
    }
    advance(progress, childShare);
  } else {
    if (parent == ObjectID(0u)) {
      ErrorCollector::addErrorRecord(report(kNoParent, record), kSource, kSourceName);
      return false;
    }
    notice(kUnlinking, record);
    if (callback) answer = callback->question(record, parent);
    if (answer == 1) {
      RECMODDEL_TRACE("unlinking: " << id.toString() << " from :" << parent.toString());
      ObjIdArray one;
      one.insert(id);
      const bool ok = isCollection(record) ? c->MvCpCollsColl(true, parent, ObjectID(0u), one)
                                           : c->MvCpDocsColl(true, parent, ObjectID(0u), one);
      if (!ok)
        failure(c, kUnlinkFailed, record);
      else if (callback)
        callback->removed(id, parent);
    }
    advance(progress, share);
  }
  return answer != 0;
}

bool RecursiveModDel::removeLinks(KvStub* c, ObjectID object, Callback* callback) {
  bool ok = deleteSources(c, object, callback);
  ObjIdArray anchors;
  c->anchors(object, anchors);
  for (int32_t i = 0; i < anchors.count(); ++i) {
    RString record;
    if (!c->GetObject(anchors[i], record)) continue;
    const RString kind = valueOf(record, "TAnchor=");
    if (kind.length() == 0) continue;
    if (kind == "Dest") {
      if (!deleteSources(c, anchors[i], callback)) ok = false;
      continue;
    }
    const ObjectID dest(valueOf(record, "Dest="));
    if (dest == ObjectID(0u)) continue;
    ObjIdArray sources, parents;
    if (!c->srcsOfDst(dest, sources) || sources.count() != 1 || sources[0] != anchors[i]) continue;
    if (!c->parents(dest, parents) || parents.count() != 0) continue;
    if (!deleteLinked(c, dest, callback)) ok = false;
  }
  return ok;
}

// ---- lock and change -----------------------------------------------------

namespace {

// The shared walk of lockTree and changeTree; request sends the operation.
template <class Request, class Tree>
bool modifyTree(KvStub* c, const RString& record, const RString& filter, bool matches,
                RecursiveModDel::Progress* progress, RecursiveModDel::Callback* callback,
                float share, ObjIdArray& visited, int32_t noticeNumber, int32_t warningNumber,
                Request request, Tree tree) {
  const ObjectID id = idOf(record);
  if (visited.contains(id) || isRemote(record)) {
    advance(progress, share);
    return true;
  }
  Children kids;
  readChildren(c, id, filter, kids);
  const float childShare = share / float(kids.count() + 1);
  const bool go = walkChildren(kids, progress, [&](const RString& child, bool childMatches) {
    return tree(child, childMatches, childShare);
  });
  if (!go) return false;
  int32_t answer = 1;
  if (matches) {
    notice(noticeNumber, record);
    if (callback) answer = callback->question(record, ObjectID(0u));
    if (answer == 1) {
      if (request(id))
        visited.insert(id);
      else
        failure(c, warningNumber, record);
    }
  }
  advance(progress, childShare);
  return answer != 0;
}

}  // namespace

bool RecursiveModDel::lockTree(KvStub* c, const RString& record, int32_t lockFlag,
                               const RString& filter, bool matches, Progress* progress,
                               Callback* callback, float share, ObjIdArray& visited) {
  const bool set = lockFlag == 1;
  return modifyTree(
      c, record, filter, matches, progress, callback, share, visited, set ? kLocking : kReleasing,
      set ? kLockFailed : kReleaseFailed,
      [&](ObjectID id) { return set ? c->setUserLock(id) : c->releaseUserLock(id); },
      [&](const RString& child, bool childMatches, float childShare) {
        return lockTree(c, child, lockFlag, filter, childMatches, progress, callback, childShare,
                        visited);
      });
}

bool RecursiveModDel::changeTree(KvStub* c, const RString& record, const RString& command,
                                 const RString& filter, bool matches, Progress* progress,
                                 Callback* callback, float share, ObjIdArray& visited) {
  return modifyTree(
      c, record, filter, matches, progress, callback, share, visited, kChanging, kChangeFailed,
      [&](ObjectID id) { return c->ChangeObject(id, command); },
      [&](const RString& child, bool childMatches, float childShare) {
        return changeTree(c, child, command, filter, childMatches, progress, callback, childShare,
                          visited);
      });
}
