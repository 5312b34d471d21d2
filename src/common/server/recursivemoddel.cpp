#include "common/server/recursivemoddel.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "common/errorhandler/errorcollector.h"
#include "common/kestova/recordtext.h"
#include "common/utils/strcontainers.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

const char RecursiveModDel::kSourceName[] = "RecursiveModDel";
const char RecursiveModDel::kTopic[] = "SERVER_RECMODDEL";

namespace {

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
  ErrorCollector::addWarningRecord(interfaceReason(error), Reason::kInterfaceSource,
                                   Reason::interfaceSourceName());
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

// One object of a tree walk: its record and where the walk stands in its
// children. The walks keep these on a stack of their own, as collection
// trees from the server may be deeper than any call stack.
struct Node {
  RString record;
  bool matches = false;
  float share = 0;
  ObjectID id;
  ObjectID parent;
  Children kids;
  int32_t next = 0;  // the next child: others first, then matching
  // The removal's state between reading the children and the object's own
  // step.
  ObjIdArray parents;
  float childShare = 0;
};

// What starting an object's step gives.
enum class Step { kStop, kDone, kChildren };

// The walk of a tree from the object of record (under parent), depth
// first, each object's children before its own step: enter(node) starts an
// object (kStop ends the run with false, kDone ends the object, true;
// kChildren: its children are walked, each a node with the record, match
// and share given, then finish(node) ends it). A false object ends the
// run; so does the cancelled progress after each child. Nodes left open
// have close(node) called, newest first.
template <class Enter, class Finish, class Close>
bool walkTree(const RString& record, bool matches, float share, ObjectID parent,
              RecursiveModDel::Progress* progress, Enter enter, Finish finish, Close close) {
  Node root;
  root.record = record;
  root.matches = matches;
  root.share = share;
  root.parent = parent;
  std::vector<Node> open;
  bool result = true;
  switch (enter(root)) {
    case Step::kStop:
      return false;
    case Step::kDone:
      return true;
    case Step::kChildren:
      open.push_back(std::move(root));
      break;
  }
  // After a child ended with ok: whether the walk goes on.
  auto goOn = [&](bool ok) { return ok && !(progress && progress->cancelled()); };
  while (!open.empty()) {
    Node& top = open.back();
    const int32_t others = top.kids.others.count();
    if (top.next < top.kids.count()) {
      const int32_t k = top.next++;
      Node child;
      child.matches = k >= others;
      child.record = child.matches ? top.kids.matching[k - others] : top.kids.others[k];
      child.share = top.childShare;
      child.parent = top.id;
      const Step step = enter(child);
      if (step == Step::kChildren) {
        open.push_back(std::move(child));
        continue;
      }
      if (!goOn(step == Step::kDone)) {
        result = false;
        break;
      }
      continue;
    }
    const bool ok = finish(top);
    close(top);
    open.pop_back();
    if (open.empty()) return ok;
    if (!goOn(ok)) {
      result = false;
      break;
    }
  }
  while (!open.empty()) {
    close(open.back());
    open.pop_back();
  }
  return result;
}

bool startRecord(KvStub* c, ObjectID object, const RString& filter, RString& record,
                 bool& matches) {
  if (!c->GetObject(object, record)) {
    ErrorCollector::addErrorRecord(interfaceReason(c->error()), Reason::kInterfaceSource,
                                   Reason::interfaceSourceName());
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
  // The collections whose children are being walked: one met again below
  // itself (a cycle, as through a dummy that holds its remote object) is
  // passed over like a visited one.
  std::unordered_set<uint32_t> onPath;
  // Up to the children: the parents (through the local dummy of a remote
  // object), then the unlink from the given parent, or the children.
  auto enter = [&](Node& node) {
    const RString& record = node.record;
    const float share = node.share;
    const ObjectID parent = node.parent;
    ObjectID id = idOf(record);
    auto passOver = [&](ObjectID id) {
      if (!visited.contains(id) && onPath.count(id.value()) == 0) return false;
      zr_tracef("RecursiveModDel::removeTree: %s already visited", id.toString().chars());
      advance(progress, share);
      return true;
    };
    if (passOver(id)) return Step::kDone;
    ObjIdArray& parents = node.parents;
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
        if (passOver(id)) return Step::kDone;
        known = c->parents(id, parents);
        parentsError = c->error();
        RECMODDEL_TRACE("orignal parent: " << parent.toString());
        RECMODDEL_TRACE(" parents: \n" << idsText(parents));
      }
    }
    node.id = id;
    if (!known) {
      // Without its parents the object could be deleted where it only had
      // to be unlinked: leave it, with its tree, as it is.
      failure(parentsError, kUnlinkFailed, record);
      advance(progress, share);
      return Step::kDone;
    }
    const int32_t n = parents.count();
    if (n <= 1 || deleteAll || !node.matches) {
      node.childShare = share;
      if (isCollection(record)) {
        readChildren(c, id, filter, node.kids);
        node.childShare = share / float(node.kids.count() + 1);
        onPath.insert(id.value());
      }
      return Step::kChildren;
    }
    if (parent == ObjectID(0u)) {
      ErrorCollector::addErrorRecord(report(kNoParent, record), kSource, kSourceName);
      return Step::kStop;
    }
    notice(kUnlinking, record);
    int32_t answer = 1;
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
    return answer != 0 ? Step::kDone : Step::kStop;
  };
  // After the children: the object's own removal path.
  auto finish = [&](Node& node) {
    const RString& record = node.record;
    const ObjectID id = node.id;
    const ObjIdArray& parents = node.parents;
    const int32_t n = parents.count();
    // An object outside the filter stays; only its matching content goes.
    if (!node.matches) {
      advance(progress, node.childShare);
      return true;
    }
    notice(kRemoving, record);
    const bool anchor = valueOf(record, "DocumentType=") == "Anchor";
    int32_t answer = 1;
    if (callback) answer = callback->question(record, anchor ? node.parent : ObjectID(0u));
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
          callback->removed(id, node.parent);
      }
    }
    advance(progress, node.childShare);
    return answer != 0;
  };
  return walkTree(record, matches, share, parent, progress, enter, finish,
                  [&](const Node& node) { onPath.erase(node.id.value()); });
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
// Each object is marked visited as it is entered: a cycle, or an object
// reached again after its request failed, is not walked again.
template <class Request>
bool modifyTree(KvStub* c, const RString& record, const RString& filter, bool matches,
                RecursiveModDel::Progress* progress, RecursiveModDel::Callback* callback,
                float share, ObjIdArray& visited, int32_t noticeNumber, int32_t warningNumber,
                Request request) {
  auto enter = [&](Node& node) {
    const ObjectID id = idOf(node.record);
    if (visited.contains(id) || isRemote(node.record)) {
      advance(progress, node.share);
      return Step::kDone;
    }
    visited.insert(id);
    node.id = id;
    readChildren(c, id, filter, node.kids);
    node.childShare = node.share / float(node.kids.count() + 1);
    return Step::kChildren;
  };
  auto finish = [&](Node& node) {
    int32_t answer = 1;
    if (node.matches) {
      notice(noticeNumber, node.record);
      if (callback) answer = callback->question(node.record, ObjectID(0u));
      if (answer == 1 && !request(node.id)) failure(c, warningNumber, node.record);
    }
    advance(progress, node.childShare);
    return answer != 0;
  };
  return walkTree(record, matches, share, ObjectID(0u), progress, enter, finish,
                  [](const Node&) {});
}

}  // namespace

bool RecursiveModDel::lockTree(KvStub* c, const RString& record, int32_t lockFlag,
                               const RString& filter, bool matches, Progress* progress,
                               Callback* callback, float share, ObjIdArray& visited) {
  const bool set = lockFlag == 1;
  return modifyTree(c, record, filter, matches, progress, callback, share, visited,
                    set ? kLocking : kReleasing, set ? kLockFailed : kReleaseFailed,
                    [&](ObjectID id) { return set ? c->setUserLock(id) : c->releaseUserLock(id); });
}

bool RecursiveModDel::changeTree(KvStub* c, const RString& record, const RString& command,
                                 const RString& filter, bool matches, Progress* progress,
                                 Callback* callback, float share, ObjIdArray& visited) {
  return modifyTree(c, record, filter, matches, progress, callback, share, visited, kChanging,
                    kChangeFailed, [&](ObjectID id) { return c->ChangeObject(id, command); });
}
