// ZRVersionControl: the version-control rules for documents, over one
// KvStub connection. It locks a document for editing and unlocks it,
// checking versions out and in as its settings demand, and checks in,
// checks out or reverts a document or a whole collection tree filtered by
// a key query. It stores nothing: every effect is a client request.
//
// Model seen through the protocol: a controlled document has a committed
// version (an object whose "ZR_Version=" is "major.minor") and at most one
// experimental version (the checked-out working copy). Check-out acts on
// the document's id; check-in, revert and locking on the version's id.
//
// Reporting: every failure and step is a record in the process-wide
// ErrorCollector, source 30006 "ZRVersionControl", with its code and, where
// given, a text (an id in its "0x%08x" form, or "major.minor"); a failed
// stub request is followed by an interface record (source 1, "Orbelline
// Interface", the stub's error as its code). Nothing throws.
//
// Tree walks visit each object once (the caller's visited set), read a
// collection's children and then their records in slices of at most 100
// ids filtered by the query on the server, and pass over anything that is
// neither a collection nor a document without a record. They keep their
// own stack of open collections, so a tree may be deeper than the call
// stack.
//
// Ownership: the stub is the caller's and must outlive the object; the
// object is built per operation and keeps no state besides its settings.
#ifndef ZR_COMMON_SERVER_VERSIONCONTROL_H
#define ZR_COMMON_SERVER_VERSIONCONTROL_H

#include <cstdint>
#include <vector>

#include "common/kestova/objid.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

struct VersionNumber {
  uint32_t major = 0;
  uint32_t minor = 0;
  bool operator==(const VersionNumber& o) const { return major == o.major && minor == o.minor; }
  bool operator<(const VersionNumber& o) const {
    return major < o.major || (major == o.major && minor < o.minor);
  }
};

class ZRVersionControl {
 public:
  static const int32_t kSource = 30006;
  static const uint32_t kAnyNumber = 0xFFFFFFFFu;
  // Children per filtered record request.
  static const int32_t kSlice = 100;

  ZRVersionControl(KvStub* stub, bool automatic_checkout, bool forced_control, bool commit_version,
                   bool revert_if_not_changed);

  bool ZRVersionGetAndLock(ObjectID id, RString& record);
  bool ZRVersionUnlock(ObjectID id);
  // Tree operations from one object: true when its record could be read.
  bool checkIn(ObjectID id, const RString& query, ObjIdArray& visited, uint32_t major,
               uint32_t minor, const RString& comment, bool recursive);
  bool checkOut(ObjectID id, const RString& query, ObjIdArray& visited, bool recursive);
  bool revert(ObjectID id, const RString& query, ObjIdArray& visited, uint32_t major,
              uint32_t minor, bool recursive);
  // On success id names the experimental version when there is one, else
  // the committed one when controlled, else is unchanged; major and minor
  // are the committed version's.
  bool versionState(ObjectID& id, bool& controlled, bool& experimental, uint32_t& major,
                    uint32_t& minor);

  void recCheckIn(ObjectID id, const RString& record, const RString& query, ObjIdArray& visited,
                  uint32_t major, uint32_t minor, const RString& comment, bool recursive);
  void recCheckOut(ObjectID id, const RString& record, const RString& query, ObjIdArray& visited,
                   bool recursive);
  void recRevertToVersion(ObjectID id, const RString& record, const RString& query,
                          ObjIdArray& visited, uint32_t major, uint32_t minor, bool recursive);

  bool versionsSupported() const { return versionsSupported_; }

  // "major.minor" split at the first "."; each part an unsigned decimal.
  static VersionNumber parseVersion(const RString& text);

 private:
  enum Operation { kCheckIn, kCheckOut, kRevert };
  struct Walk {
    Operation op;
    const RString& query;
    ObjIdArray& visited;
    uint32_t major;
    uint32_t minor;
    const RString& comment;
    bool recursive;
  };

  // A collection whose children the walk is in: the children not visited
  // when it was opened, the slice of them read last with its records (the
  // first count of them are walked, each paired with the slice's id at its
  // position) and the next to walk.
  struct OpenCollection {
    ObjectID id;
    ObjIdArray children;
    int32_t start = 0;
    ObjIdArray slice;
    RStringArray records;
    int32_t count = 0;
    int32_t next = 0;
  };

  void walk_(ObjectID id, const RString& record, Walk& w);
  // One object: marks it visited and handles a document; true for a
  // collection whose children are to be walked.
  bool step_(ObjectID id, const RString& record, Walk& w);
  // Reads the children and their first slice; the collection is pushed
  // when there is a slice to walk (a failure is reported).
  void openCollection_(ObjectID id, Walk& w, std::vector<OpenCollection>& open);
  // Reads the slice at c.start; false at the end or on a failure (then
  // reported).
  bool readSlice_(OpenCollection& c, Walk& w);
  static int32_t collectionError_(const Walk& w) { return w.op == kRevert ? 12 : 6; }
  // What a document step knows of its document once it has started: the
  // version to act on and the committed version's number.
  struct DocumentState {
    ObjectID v;
    bool controlled = false;
    bool experimental = false;
    uint32_t major = 0;
    uint32_t minor = 0;
  };

  // The first part of every document step: false when the step ends.
  bool documentStart_(ObjectID id, const RString& record, Walk& w, DocumentState& d);
  void checkInDocument_(ObjectID id, const RString& record, Walk& w);
  void checkOutDocument_(ObjectID id, const RString& record, Walk& w);
  void revertDocument_(ObjectID id, const RString& record, Walk& w);
  bool checkOut_(ObjectID document, ObjectID& v, int32_t code);

  static void error_(int32_t code, const RString& text);
  static void notice_(int32_t code, const RString& text);
  void interface_();

  KvStub* stub_;
  bool automatic_checkout_;
  bool forced_control_;
  bool commit_version_;
  bool revert_if_not_changed_;
  bool versionsSupported_;
};

#endif
