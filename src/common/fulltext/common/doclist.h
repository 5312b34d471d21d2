// FtDocList: the list of documents a full-text query yields, each an
// FtDocument (object id and Features). Filled from the full-text server's
// replies and from the client protocol's document-list replies, sent by
// the session's reply writer; normalised (duplicate ids folded, ascending
// id), sorted by id or by descending weight, restricted, truncated, united
// and intersected.
//
// Ownership: a list owns its nodes and each node owns its document; the
// list is reference counted (RefCounted). DocAction::doIt returns a new
// document owned by the caller, or null.
//
// Order: a process-wide document order (0 by unsigned id, 1 by descending
// weight) drives FtDocument's comparisons; it is 0 except while
// FtDocList::sort runs. Single-threaded.
//
// Wire form (both request stream kinds; integer fields as iostreamb.h,
// the weight as a float field, text in both encodings):
//   count n (signed), then n times: id (unsigned), weight, number of
//   positions k (signed), k positions (signed).
// Reading empties the list first; a negative count, or a count or k larger
// than the rest of the request can hold, fails the stream before anything
// is allocated (the list is left empty). A document whose weight is 0 or
// not finite is skipped with a trace line. Positions are kept ascending
// without repeats; read lists are marked unnormalised.
#ifndef ZR_COMMON_FULLTEXT_COMMON_DOCLIST_H
#define ZR_COMMON_FULLTEXT_COMMON_DOCLIST_H

#include <cstdint>

#include "common/Dispatch/iostreamb.h"
#include "common/Dispatch/rpcstream.h"
#include "common/Dispatch/tiorpcstream.h"
#include "common/fulltext/common/features.h"
#include "common/kestova/objid.h"
#include "common/utils/refcount.h"

class FtDocument {
 public:
  FtDocument(ObjectID id, const Features& features) : id(id), features(features) {}

  ObjectID id;
  Features features;

  // Under order 0 by unsigned id; under order 1 by weight, the greater
  // weight being the lesser document.
  bool operator<(const FtDocument& o) const;
  bool operator>(const FtDocument& o) const { return o < *this; }
  bool operator==(const FtDocument& o) const;
  bool operator!=(const FtDocument& o) const { return !(*this == o); }

  // The process-wide document order (0 or 1).
  static int32_t order();
};

class FtDocListNode {
 public:
  explicit FtDocListNode(FtDocument* doc = nullptr) : doc(doc), prev(nullptr), next(nullptr) {}
  virtual ~FtDocListNode() { delete doc; }
  FtDocListNode(const FtDocListNode&) = delete;
  FtDocListNode& operator=(const FtDocListNode&) = delete;

  FtDocument* doc;  // owned; null in the sentinels
  FtDocListNode* prev;
  FtDocListNode* next;
};

// Turns two matching documents into the one to keep. The base form needs
// both (same id) and returns their id with the sum of the weights and no
// positions.
class DocAction {
 public:
  explicit DocAction(float factor1 = 1.0f, float factor2 = 1.0f)
      : factor1_(factor1), factor2_(factor2) {}
  virtual ~DocAction() {}
  virtual FtDocument* doIt(const FtDocument* a, const FtDocument* b);

 protected:
  float factor1_;
  float factor2_;
};

class FtDocList : public virtual RefCounted {
 public:
  explicit FtDocList(float weight = 1.0f);
  // One document per id, weight 1.0 each, in array order.
  explicit FtDocList(const ObjIdArray& ids);
  FtDocList(const FtDocList& o);
  FtDocList& operator=(const FtDocList& o);
  ~FtDocList() override;

  void append(FtDocListNode* node);
  void append(FtDocument* doc) { append(new FtDocListNode(doc)); }
  void append(ObjectID id, const Features& f) { append(new FtDocument(id, f)); }
  // Marks the list unnormalised, then appends.
  void add(FtDocListNode* node);
  void insertBefore(FtDocListNode* node, FtDocListNode* position);
  FtDocListNode* popFirst();
  void unlink(FtDocListNode* node);
  void clear();

  FtDocListNode* first() const { return next(&head_); }
  FtDocListNode* next(const FtDocListNode* node) const {
    return node->next == &tail_ ? nullptr : node->next;
  }
  int32_t count() const { return count_; }
  float weight() const { return weight_; }
  void setWeight(float w) { weight_ = w; }
  int32_t sortOrder() const { return sortOrder_; }
  bool unnormalised() const { return unnormalised_; }

  void normalise();
  void sort(int32_t order);
  void restrictTo(const ObjIdArray& ids);
  void truncate(int32_t n);
  ObjIdArray ids() const;
  // Union: both must not be null; single may be. Both inputs end empty.
  FtDocList* merge(FtDocList& other, DocAction* both, DocAction* single);
  // Intersection. Both inputs end empty.
  FtDocList* merge(FtDocList& other, DocAction* action);

  // Called by the stream readers after reading.
  void markUnnormalised() { unnormalised_ = true; }

 private:
  void idOrder_();
  void appendOrMove_(FtDocListNode* node, DocAction* single, bool left);

  float weight_;
  FtDocListNode head_;
  FtDocListNode tail_;
  int32_t count_;
  bool unnormalised_;
  int32_t sortOrder_;
};

ostreamb& operator<<(ostreamb& s, const FtDocList& list);
rpcstream& operator>>(rpcstream& s, FtDocList& list);
TIOrpcstream& operator>>(TIOrpcstream& s, FtDocList& list);

#endif
