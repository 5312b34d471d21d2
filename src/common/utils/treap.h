// Treap: an ordered map kept as a binary search tree on the key whose nodes
// carry a random priority (random(), never seeded here) in rough heap order,
// so the tree stays balanced in expectation.
//
// Invariants: keys are unique; left subtree < node < right subtree. Insertion
// and lookup restore heap order along their path (a successful find may raise
// the node's priority, so frequently used keys drift towards the root);
// removal sinks the node by position without consulting priorities, so heap
// order is a tendency, not a guarantee.
//
// Ownership: a treap owns its nodes; deleting a node deletes its subtrees, so
// destroying the treap frees every node. Values given again for a stored key
// are combined through Traits::mergeDataList(given, stored).
//
// Treap<K, V, Traits>: Traits supplies compare(a, b) (<0, 0, >0) and
// mergeDataList(given, stored) returning the new stored value. The default
// compares with operator< and keeps the given value.
#ifndef ZR_COMMON_UTILS_TREAP_H
#define ZR_COMMON_UTILS_TREAP_H

#include <iosfwd>

class TreapNode {
 public:
  TreapNode();           // draws the priority, clears both children
  virtual ~TreapNode();  // deletes both subtrees
  TreapNode(const TreapNode&) = delete;
  TreapNode& operator=(const TreapNode&) = delete;

  int priority;
  TreapNode* left;
  TreapNode* right;
};

// The non-template part of every treap: the tree, the statistics scratch
// table and the library functions working on links.
class TreapBase {
 public:
  TreapBase() : root(nullptr), levelCounts(), ownsNodes(true) {}
  virtual ~TreapBase();
  TreapBase(const TreapBase&) = delete;
  TreapBase& operator=(const TreapBase&) = delete;

  // The left child of the node at link moves up; returns the node moved down.
  static TreapNode* rotateRight(TreapBase& treap, TreapNode*& link);
  // The right child of the node at link moves up; returns the node moved down.
  static TreapNode* rotateLeft(TreapBase& treap, TreapNode*& link);
  static TreapNode* first(TreapNode* root);  // leftmost, or null
  static TreapNode* last(TreapNode* root);   // rightmost, or null

  static const int kLevels = 100;

 protected:
  friend void printStatistics(std::ostream& os, TreapBase& treap);
  TreapNode* root;
  int levelCounts[kLevels];  // nodes per depth, scratch of printStatistics
  bool ownsNodes;
};

// Nodes per depth, the total and the mean number of compares. Depths of 100
// and more are not counted (the table has 100 levels).
void printStatistics(std::ostream& os, TreapBase& treap);

// Called at every node of a depth-first walk: on arrival, after the left
// subtree and after the right subtree. The defaults do nothing.
template <class K, class V>
class TreapVisitor {
 public:
  virtual ~TreapVisitor() {}
  virtual void preorder(const K&, const V&) {}
  virtual void inorder(const K&, const V&) {}
  virtual void postorder(const K&, const V&) {}
};

template <class K, class V>
struct TreapTraits {
  static int compare(const K& a, const K& b) { return a < b ? -1 : (b < a ? 1 : 0); }
  static V mergeDataList(const V& given, const V& /*stored*/) { return given; }
};

template <class K, class V, class Traits = TreapTraits<K, V>>
class Treap : public TreapBase {
 public:
  class Node : public TreapNode {
   public:
    Node(const K& k, const V& v) : TreapNode(), key(k), value(v) {}
    K key;
    V value;
  };

  Treap() {}

  // The node with key k, or null; raises its priority and restores heap
  // order along the path.
  Node* find(const K& k) { return find_(root, k); }
  bool get(const K& k, V& out) {
    Node* n = find(k);
    if (!n) return false;
    out = n->value;
    return true;
  }
  void insert(const K& k, const V& v) { insert_(root, k, v); }
  bool remove(const K& k, V& out) {
    Node* n = remove_(root, k);
    if (!n) return false;
    out = n->value;
    delete n;
    return true;
  }
  bool removeFirst(K& k, V& out) {
    Node* n = cast_(first(root));
    if (!n) return false;
    k = n->key;
    return remove(K(k), out);
  }
  bool removeLast(K& k, V& out) {
    Node* n = cast_(last(root));
    if (!n) return false;
    k = n->key;
    return remove(K(k), out);
  }
  bool firstPair(K& k, V& out) const { return copyPair_(first(root), k, out); }
  bool lastPair(K& k, V& out) const { return copyPair_(last(root), k, out); }
  void traverse(TreapVisitor<K, V>& visitor) const {
    if (root) traverse_(cast_(root), visitor);
  }

 private:
  static Node* cast_(TreapNode* n) { return static_cast<Node*>(n); }

  static bool copyPair_(TreapNode* t, K& k, V& out) {
    if (!t) return false;
    k = cast_(t)->key;
    out = cast_(t)->value;
    return true;
  }

  Node* find_(TreapNode*& link, const K& k) {
    if (!link) return nullptr;
    Node* n = cast_(link);
    int c = Traits::compare(k, n->key);
    if (c == 0) {
      int r = static_cast<int>(random_());
      if (n->priority < r) n->priority = r;
      return n;
    }
    if (c < 0) {
      if (!n->left) return nullptr;
      Node* found = find_(n->left, k);
      if (n->left->priority > n->priority) rotateRight(*this, link);
      return found;
    }
    if (!n->right) return nullptr;
    Node* found = find_(n->right, k);
    if (n->right->priority > n->priority) rotateLeft(*this, link);
    return found;
  }

  void insert_(TreapNode*& link, const K& k, const V& v) {
    if (!link) {
      link = new Node(k, v);
      return;
    }
    Node* n = cast_(link);
    int c = Traits::compare(k, n->key);
    if (c < 0) {
      insert_(n->left, k, v);
      if (n->left->priority > n->priority) rotateRight(*this, link);
    } else if (c == 0) {
      n->value = Traits::mergeDataList(v, n->value);
    } else {
      insert_(n->right, k, v);
      if (n->right->priority > n->priority) rotateLeft(*this, link);
    }
  }

  // Unlinks and returns the node with key k: it sinks by rotations (right
  // child up when there is one) until it is a leaf.
  Node* remove_(TreapNode*& link, const K& k) {
    if (!link) return nullptr;
    Node* n = cast_(link);
    int c = Traits::compare(k, n->key);
    if (c < 0) return remove_(n->left, k);
    if (c > 0) return remove_(n->right, k);
    if (!n->left && !n->right) {
      link = nullptr;
      return n;
    }
    if (n->right) {
      rotateLeft(*this, link);
      return remove_(link->left, k);
    }
    rotateRight(*this, link);
    return remove_(link->right, k);
  }

  static void traverse_(Node* n, TreapVisitor<K, V>& visitor) {
    visitor.preorder(n->key, n->value);
    if (n->left) traverse_(cast_(n->left), visitor);
    visitor.inorder(n->key, n->value);
    if (n->right) traverse_(cast_(n->right), visitor);
    visitor.postorder(n->key, n->value);
  }

  static long random_();
};

// The C library's random(), kept out of this header.
long treap_random();

template <class K, class V, class Traits>
long Treap<K, V, Traits>::random_() {
  return treap_random();
}

#endif
