// Anchor comparison: whether two documents of the local database server
// carry the same anchors (for HTML documents the anchors belong to the
// content, so two versions whose anchors differ count as different).
//
// Each anchor is taken as four values of its record, the first value of
// "Position", "Dest", "Hint" and "Fragment" (empty when absent); every other
// attribute is ignored, and so is the order in which the server lists the
// anchors: both lists are sorted by those four values before they are
// walked in step. Different numbers of anchor ids decide at once, without
// fetching any record.
//
// Ownership: an AnchorList owns its entries and deletes them when cleared
// or destroyed; it borrows the stub, which must outlive it. The comparison
// runs synchronous requests on the stub (DBStub's rules on nesting apply).
#ifndef ZR_SERVER_KVSERVER_ANCHORCOMPARE_H
#define ZR_SERVER_KVSERVER_ANCHORCOMPARE_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"

class DBStub;

class AnchorEntry : public IntrusiveListNode {
 public:
  // The four values of one anchor record.
  explicit AnchorEntry(const RString& record);
  AnchorEntry(const RString& position, const RString& destination, const RString& hint,
              const RString& fragment);

  // By position, then destination, hint and fragment (byte order, a proper
  // prefix first).
  bool operator<(const AnchorEntry& o) const;
  bool sameValues(const AnchorEntry& o) const;
  bool lessThan(const IntrusiveListNode* other) const override;

  RString position;
  RString destination;
  RString hint;
  RString fragment;
};

class AnchorList {
 public:
  // Asks the server for the document's anchor ids; valid when that request
  // got its answer.
  AnchorList(DBStub& stub, const ObjectID& document);
  ~AnchorList() { clear(); }
  AnchorList(const AnchorList&) = delete;
  AnchorList& operator=(const AnchorList&) = delete;

  bool valid() const { return valid_; }
  int32_t numAnchors() const { return ids_.count(); }
  // Fetches all anchor records in one request and keeps one sorted entry a
  // record; true at once without anchors, false when the records could not
  // be fetched.
  bool load();
  void clear() { entries_.clear(); }
  const IntrusiveList& entries() const { return entries_; }

 private:
  DBStub& stub_;
  ObjIdArray ids_;
  bool valid_;
  IntrusiveList entries_;
};

// Sets differ; false (differ false) when the anchors of either document
// cannot be fetched.
bool compareAnchors(DBStub& stub, const ObjectID& first, const ObjectID& second, bool& differ);

#endif
