/*
 * Implements the non-template parts of the treap: nodes drawing a random priority, recursive
 * deletion of subtrees, link rotations, the leftmost and rightmost searches and a report of nodes
 * per depth. Rotations rewrite the caller's link in place, so the templates in the header can
 * restructure the tree through the root or any child pointer.
 */
#include "common/utils/treap.h"

#include <cstdint>
#include <cstdlib>
#include <ostream>

long treap_random() { return random(); }

// random() yields values from 0 to 2^31 - 1, so the cast to int keeps them.
TreapNode::TreapNode() : priority(static_cast<int>(random())), left(nullptr), right(nullptr) {}

// Deleting any node frees its whole subtree, so Treap::remove() deletes a node only after
// remove_() has made it a leaf.
TreapNode::~TreapNode() {
  delete left;
  delete right;
}

TreapBase::~TreapBase() {
  // With ownsNodes false the nodes are left to someone else.
  if (ownsNodes) delete root;
}

TreapNode* TreapBase::rotateRight(TreapBase& /*treap*/, TreapNode*& link) {
  TreapNode* n = link;
  TreapNode* l = n->left;
  n->left = l->right;
  l->right = n;
  link = l;
  return n;
}

TreapNode* TreapBase::rotateLeft(TreapBase& /*treap*/, TreapNode*& link) {
  TreapNode* n = link;
  TreapNode* r = n->right;
  n->right = r->left;
  r->left = n;
  link = r;
  return n;
}

TreapNode* TreapBase::first(TreapNode* root) {
  if (!root) return nullptr;
  while (root->left) root = root->left;
  return root;
}

TreapNode* TreapBase::last(TreapNode* root) {
  if (!root) return nullptr;
  while (root->right) root = root->right;
  return root;
}

namespace {

// Depths from kLevels on are walked but not counted.
void countLevels(const TreapNode* n, int depth, int* counts) {
  if (depth < TreapBase::kLevels) counts[depth]++;
  if (n->left) countLevels(n->left, depth + 1, counts);
  if (n->right) countLevels(n->right, depth + 1, counts);
}

}  // namespace

void printStatistics(std::ostream& os, TreapBase& treap) {
  for (int& c : treap.levelCounts) c = 0;
  if (treap.root) countLevels(treap.root, 0, treap.levelCounts);

  os << "\nTreapNodes per Level\n====================\n";
  os << "\n     Level"
     << "   Maximum"
     << "    Actual\n";
  std::ios_base::fmtflags flags = os.flags();
  char fill = os.fill(' ');
  os << std::dec;
  long total = 0;
  long compares = 0;
  // Stops at the first empty depth; a tree has a node at every depth down to its deepest.
  for (int d = 0; d < TreapBase::kLevels && treap.levelCounts[d] != 0; d++) {
    os.width(10);
    os << d;
    os.width(10);
    // Depth d can hold at most 2^d nodes; shifting by 64 or more is undefined, so deeper levels
    // multiply long doubles, e.g. depth 70 as 2^63 * 2^7.
    if (d < 64) {
      os << (static_cast<uint64_t>(1) << d);
    } else {
      os << static_cast<long double>(1) * static_cast<long double>(1ULL << 63) *
                static_cast<long double>(1ULL << (d - 63));
    }
    os.width(10);
    os << treap.levelCounts[d] << '\n';
    total += treap.levelCounts[d];
    // Finding a node at depth d takes d + 1 compares: a root with two children gives 5 compares
    // over 3 nodes, a mean of 1.67.
    compares += static_cast<long>(d + 1) * treap.levelCounts[d];
  }
  os << "\nTotal:";
  os.width(24);
  os << total << '\n';
  // An empty tree has no compares to average: its mean is 0.
  os << "\nMean # of compares:"
     << (total ? static_cast<double>(compares) / static_cast<double>(total) : 0.0) << '\n';
  os.fill(fill);
  os.flags(flags);
}
