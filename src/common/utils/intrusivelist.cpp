/*
 * Keeps a doubly linked chain between the two embedded sentinels. count_ changes only in link_ and
 * unlink_, which every insertion and removal goes through. at and insertAt walk the links to reach
 * a position. sort empties the list into a temporary array, orders it there and appends the nodes
 * back.
 */
#include "common/utils/intrusivelist.h"

// With this default no node is less than another, so sort finds any list already ordered and
// relinks it unchanged.
bool IntrusiveListNode::lessThan(const IntrusiveListNode*) const { return false; }

IntrusiveList::IntrusiveList() : count_(0) {
  // An empty list is the two sentinels pointing at each other, which first() and last() turn into
  // null.
  head_.next = &tail_;
  tail_.prev = &head_;
}

// prev and next must be neighbours in this list; otherwise the elements between them drop out of
// the chain while count_ still counts them.
void IntrusiveList::link_(IntrusiveListNode* node, IntrusiveListNode* prev,
                          IntrusiveListNode* next) {
  node->prev = prev;
  node->next = next;
  prev->next = node;
  next->prev = node;
  ++count_;
}

// node->next and node->prev are left as they were, so a removed node still points into the list.
void IntrusiveList::unlink_(IntrusiveListNode* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  --count_;
}

void IntrusiveList::prepend(IntrusiveListNode* node) { link_(node, &head_, head_.next); }

void IntrusiveList::append(IntrusiveListNode* node) { link_(node, tail_.prev, &tail_); }

void IntrusiveList::insertAfter(IntrusiveListNode* node, IntrusiveListNode* after) {
  link_(node, after, after->next);
}

void IntrusiveList::insertBefore(IntrusiveListNode* node, IntrusiveListNode* before) {
  link_(node, before->prev, before);
}

// i equal to count appends: with count 3 and i 3 the node becomes element 3, the new last one.
void IntrusiveList::insertAt(IntrusiveListNode* node, int32_t i) {
  if (i < 0) {
    prepend(node);
  } else if (i < count_) {
    insertBefore(node, at(i));
  } else {
    append(node);
  }
}

IntrusiveListNode* IntrusiveList::removeFirst() {
  if (count_ == 0) return nullptr;
  IntrusiveListNode* n = head_.next;
  unlink_(n);
  return n;
}

IntrusiveListNode* IntrusiveList::removeLast() {
  if (count_ == 0) return nullptr;
  IntrusiveListNode* n = tail_.prev;
  unlink_(n);
  return n;
}

void IntrusiveList::remove(IntrusiveListNode* node) { unlink_(node); }

IntrusiveListNode* IntrusiveList::at(int32_t i) const {
  if (i < 0 || i >= count_) return nullptr;
  IntrusiveListNode* n;
  // With count 5, i 2 walks two steps from the head; i 3 starts at the tail (element 4) and steps
  // back once.
  if (i <= count_ / 2) {
    n = head_.next;
    for (int32_t k = 0; k < i; ++k) n = n->next;
  } else {
    n = tail_.prev;
    for (int32_t k = count_ - 1; k > i; --k) n = n->prev;
  }
  return n;
}

// Each element is deleted, so every linked node must have been created with new.
void IntrusiveList::clear() {
  while (IntrusiveListNode* n = removeFirst()) delete n;
}

void IntrusiveList::sort() {
  const int32_t n = count_;
  if (n < 2) return;
  // heap[0] is unused so that positions count from 1.
  IntrusiveListNode** heap = new IntrusiveListNode*[n + 1];
  bool ordered = true;
  // Empties the list into heap[1..n]. ordered stays true only if no element is less than the one
  // before it, so equal neighbours count as ordered.
  for (int32_t k = 1; k <= n; ++k) {
    heap[k] = removeFirst();
    if (k > 1 && heap[k]->lessThan(heap[k - 1])) ordered = false;
  }
  if (ordered) {
    for (int32_t k = 1; k <= n; ++k) append(heap[k]);
  } else {
    // Builds the min-heap bottom-up from the last parent n / 2. Popping the minimum n times then
    // appends the nodes in ascending order.
    for (int32_t k = n / 2; k >= 1; --k) siftDown(heap, k, n);
    for (int32_t m = n; m >= 1; --m) append(popMin(heap, m));
  }
  delete[] heap;
}

void IntrusiveList::siftDown(IntrusiveListNode** heap, int32_t k, int32_t m) {
  while (2 * k <= m) {
    const int32_t l = 2 * k;
    const int32_t r = l < m ? l + 1 : 0;  // 0: no right child
    IntrusiveListNode* parent = heap[k];
    int32_t child;
    if (heap[l]->lessThan(parent)) {
      // Takes the smaller child that is less than the parent; when the children are equal, the
      // left one wins.
      child = (r && heap[r]->lessThan(parent) && heap[r]->lessThan(heap[l])) ? r : l;
    } else if (r && heap[r]->lessThan(parent)) {
      child = r;
    } else {
      return;  // in order
    }
    heap[k] = heap[child];
    heap[child] = parent;
    k = child;
  }
}

IntrusiveListNode* IntrusiveList::popMin(IntrusiveListNode** heap, int32_t m) {
  IntrusiveListNode* min = heap[1];
  // The last entry fills the root and sinks within the first m - 1 positions. Position m is no
  // longer part of the heap.
  heap[1] = heap[m];
  siftDown(heap, 1, m - 1);
  return min;
}
