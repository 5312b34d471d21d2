// RecursiveModDel: one operation applied to an object and, for a
// collection, to the tree beneath it, over a client connection to a session
// server: removal (unlinking from a parent collection, or deletion), setting
// and releasing user locks, and changing attributes. A key query (the
// filter) selects the children that take part; the empty filter admits all.
//
// Children of an object: the ids of KvStub::children whose records satisfy
// the filter ("matching"), and the child collections of KvStub::childColls
// that children does not list ("others", read without filter). Others are
// handled first as non-matching, then the matching ones; children that do
// not satisfy the filter are not visited, nor anything beneath them.
// Removal looks at children only for a "collection"; lock and change for
// every object.
//
// Removal of one object by its parent count n: with n <= 1, the delete-all
// flag or a non-matching object, the removal path (an anchor is moved out
// of its document, a collection with one parent unlinked from it, an object
// without parent or under delete-all deleted, anything else unlinked from
// its first parent); otherwise it is unlinked from the given parent only.
// An object that does not satisfy the filter is never unlinked or deleted,
// only its matching content is handled. Lock and change pass over remote
// objects (a "RemoteID" or "Serv" value); removal looks for the local dummy
// of a remote object first.
//
// The visited set: lock and change mark an object as they enter it, so a
// cycle or an object reached again after its request failed is not walked
// again; removal marks the objects it deletes, and passes over an object
// met again below itself (a cycle, as through the dummy of a remote
// collection that holds it), while an object in several collections of the
// tree is handled under each (each time by the parent count it has then).
// The walks keep their own stack: a tree may be deeper than the call stack.
//
// Reporting: nothing is reported by results alone. Each step and failure is
// a record in the process-wide ErrorCollector, source 20000
// "RecursiveModDel", the message number as its code and as its quote the
// object text ("Title" without its three-character language prefix, "Name"
// and "GOid", joined by blanks). A failed request is followed by an
// interface record (source 1, "Orbelline Interface", the connection's last
// error as its code): a warning before the warning that reports it, an
// error when an entry cannot read its start object.
//
// Progress and callback hooks are optional (null) and owned by the caller;
// the connection too. The run blocks in the event loop for each request.
#ifndef ZR_COMMON_SERVER_RECURSIVEMODDEL_H
#define ZR_COMMON_SERVER_RECURSIVEMODDEL_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

class RecursiveModDel {
 public:
  static const int32_t kSource = 20000;
  static const char kSourceName[];
  // The debug topic of the removal's trace lines.
  static const char kTopic[];

  // Message numbers (the records' codes).
  enum Message {
    kChanging = 1,
    kChangeFailed = 2,
    kUnlinking = 3,
    kUnlinkFailed = 4,
    kRemoving = 5,
    kDeleteFailed = 6,
    kLinksFailed = 7,
    kLocking = 8,
    kLockFailed = 9,
    kReleasing = 10,
    kReleaseFailed = 11,
    kNoParent = 12
  };

  // Options bits of the client API's remove.
  static const uint32_t kDeleteAll = 1;
  static const uint32_t kRemoveLinks = 2;

  class Progress {
   public:
    virtual ~Progress() {}
    virtual float value() const = 0;
    virtual void setValue(float v) = 0;
    virtual bool cancelled() = 0;
  };

  class Callback {
   public:
    virtual ~Callback() {}
    // 1: go on; 0: stop the run; anything else: pass the object over.
    virtual int32_t question(const RString& record, ObjectID parent) = 0;
    // After each successful removal.
    virtual void removed(ObjectID object, ObjectID parent) = 0;
  };

  // Entries: false when the start object cannot be read. remove is true
  // otherwise; lock, unlock and change return ErrorCollector::ok().
  static bool remove(KvStub* c, ObjectID object, ObjectID parent, const RString& filter,
                     bool deleteAll, bool removeLinks, Progress* progress, float share,
                     Callback* callback);
  static bool lock(KvStub* c, ObjectID object, const RString& filter, Progress* progress,
                   float share, Callback* callback);
  static bool unlock(KvStub* c, ObjectID object, const RString& filter, Progress* progress,
                     float share, Callback* callback);
  static bool change(KvStub* c, ObjectID object, const RString& command, const RString& filter,
                     Progress* progress, float share, Callback* callback);

  // Tree operations: false when the run is to stop (no parent given where
  // one is needed, the callback answered 0, the progress was cancelled).
  static bool removeTree(KvStub* c, const RString& record, const RString& filter, bool matches,
                         bool deleteAll, bool removeLinks, ObjectID parent, Progress* progress,
                         Callback* callback, float share, ObjIdArray& visited);
  // lockFlag 1: set the user lock; 0: release it.
  static bool lockTree(KvStub* c, const RString& record, int32_t lockFlag, const RString& filter,
                       bool matches, Progress* progress, Callback* callback, float share,
                       ObjIdArray& visited);
  static bool changeTree(KvStub* c, const RString& record, const RString& command,
                         const RString& filter, bool matches, Progress* progress,
                         Callback* callback, float share, ObjIdArray& visited);
  // Deletes the source anchors of links that point at the object, those of
  // links to its destination anchors, and destinations of its own source
  // anchors that nothing else uses; false when one of the deletions failed.
  static bool removeLinks(KvStub* c, ObjectID object, Callback* callback);

  // "Title" without its first three characters, "Name" and "GOid", joined
  // by blanks.
  static RString objectText(const RString& record);
};

#endif
