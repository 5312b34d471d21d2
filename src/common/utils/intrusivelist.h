// A doubly linked list whose elements carry their own links.
//
// An element is an object of a class derived from IntrusiveListNode, so
// linking and unlinking are constant time and never allocate. The list sits
// between two embedded sentinels (head.next is the first element, tail.prev
// the last), so no operation tests for an empty neighbour.
//
// Ownership: the list does not own linked elements, except that clear()
// deletes them; destroying the list leaves them alone. A node is in at most
// one list at a time, and only linked nodes may be removed or used as a
// position; the list does not check either (breaking it corrupts the list).
// An unlinked node keeps stale links, which nobody may use.
//
// sort() orders by the elements' virtual lessThan: an already ordered list is
// left untouched after one pass, anything else goes through a min-heap.
// No locking: a list belongs to one thread of control.
#ifndef ZR_COMMON_UTILS_INTRUSIVELIST_H
#define ZR_COMMON_UTILS_INTRUSIVELIST_H

#include <cstdint>

class IntrusiveListNode {
 public:
  IntrusiveListNode() : next(nullptr), prev(nullptr) {}
  virtual ~IntrusiveListNode() {}
  // The order used by IntrusiveList::sort; by default nothing is less.
  virtual bool lessThan(const IntrusiveListNode* other) const;

  IntrusiveListNode* next;
  IntrusiveListNode* prev;
};

class IntrusiveList {
 public:
  IntrusiveList();
  IntrusiveList(const IntrusiveList&) = delete;
  IntrusiveList& operator=(const IntrusiveList&) = delete;

  void prepend(IntrusiveListNode* node);
  void append(IntrusiveListNode* node);
  // after / before must be linked in this list.
  void insertAfter(IntrusiveListNode* node, IntrusiveListNode* after);
  void insertBefore(IntrusiveListNode* node, IntrusiveListNode* before);
  // i < 0 prepends, i >= count appends, otherwise node becomes element i.
  void insertAt(IntrusiveListNode* node, int32_t i);

  // Null when the list is empty.
  IntrusiveListNode* removeFirst();
  IntrusiveListNode* removeLast();
  void remove(IntrusiveListNode* node);

  // Element i (0 is the first), walking from the nearer end; null when i is
  // outside 0..count-1.
  IntrusiveListNode* at(int32_t i) const;
  // Walking: null past either end.
  IntrusiveListNode* first() const { return element_(head_.next); }
  IntrusiveListNode* last() const { return element_(tail_.prev); }
  IntrusiveListNode* next(const IntrusiveListNode* node) const { return element_(node->next); }
  IntrusiveListNode* prev(const IntrusiveListNode* node) const { return element_(node->prev); }

  int32_t count() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Unlinks and deletes every element, first to last.
  void clear();
  // Ascending by lessThan; stable only when the list is already in order.
  void sort();

 private:
  // Heap helpers; heap positions count from 1 (children of k: 2k, 2k + 1).
  static void siftDown(IntrusiveListNode** heap, int32_t k, int32_t m);
  static IntrusiveListNode* popMin(IntrusiveListNode** heap, int32_t m);

  // The sentinels stand for "no element" to callers.
  IntrusiveListNode* element_(IntrusiveListNode* n) const {
    return (n == &head_ || n == &tail_) ? nullptr : n;
  }
  void link_(IntrusiveListNode* node, IntrusiveListNode* prev, IntrusiveListNode* next);
  void unlink_(IntrusiveListNode* node);

  IntrusiveListNode head_;
  IntrusiveListNode tail_;
  int32_t count_;
};

#endif
