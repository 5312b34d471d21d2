/*
 * Keeps index entries in red-black trees keyed by string, GOid or number, each entry a shared
 * value record, and writes a tree into the exchange file as an INDEX element of node lines. The
 * lines go out in post-order, so each line can carry the file offsets of its children's lines, and
 * the root line comes last. write stores the element's offset, root offset and size, and
 * writeReference later emits a REFERENCE carrying them, so write must come first. ZRXIndexMap
 * holds one index per attribute name and runs both steps over all of them.
 */
#include "api/apps/cplusplus/private/exchange/outin/zrxindex.h"

#include <string>

#include "common/exchange/utils/zrxul32.h"
#include "common/utils/zrassert.h"
#include "common/utils/zrtype.h"

namespace {

// Source path text that ZR_ASSERT reports when a check fails.
const char* const kPath = "src/api/apps/cplusplus/private/exchange/outin/ZRXIndex";
// Eight lower-case hex digits at out (the exchange number text).
void hex8(uint32_t value, char* out) { ZRXUL32::print(value, out); }

// The key text must parse as a GOid; otherwise ZR_ASSERT reports "Wrong format".
GOid goidKey(const RString& key) {
  GOid id;
  ZR_ASSERT(id.fromString(key), "Wrong format", kPath);
  return id;
}

// The key text must parse as the ZRUnsigned32 display form; otherwise ZR_ASSERT reports "Wrong
// format".
uint32_t numberKey(const RString& key) {
  ZRUnsigned32 n;
  ZR_ASSERT(n.setDisplay(key), "Wrong format", kPath);
  return n.value();
}

// The key of a node line, appended to line.
void appendKey(std::string& line, const RString& key) {
  // Appends the raw characters, with the length taken from key.length(), and no terminator.
  line.append(key.chars(), static_cast<size_t>(key.length()));
}
void appendKey(std::string& line, const GOid& key) {
  // Holds 8 digits, ':' and 8 digits; all 17 bytes are appended, and no NUL is written into the
  // line.
  char text[17];
  zrxGOidText(key, text);
  line.append(text, sizeof(text));
}

void appendValue(std::string& line, const ZRXIndexValue& value) {
  // GOid values are written in the same text as GOid keys; any other kind is written as a number
  // of eight hex digits, e.g. 255 becomes "000000ff".
  if (value.kind() == ZRXIndexValue::kGOid) {
    appendKey(line, static_cast<const ZRXGOidValue&>(value).value());
  } else {
    char text[8];
    hex8(static_cast<const ZRXNumberValue&>(value).value(), text);
    line.append(text, sizeof(text));
  }
}

}  // namespace

// out needs 17 chars and gets no terminating NUL; e.g. high 1 and low 0x2a give
// "00000001:0000002a".
void zrxGOidText(const GOid& id, char out[17]) {
  // The same text as ZRXUL64 writes, without a string per node line.
  hex8(id.high, out);
  out[ZRXUL32::kDigits] = ':';
  hex8(id.low, out + ZRXUL32::kDigits + 1);
}

namespace zrxindex_detail {

// A red-black tree with a sentinel (nil_) for every missing child and for
// the root's parent. Equal keys go right on insertion; rotations keep the
// in-order sequence, so the entries of one key stay together in it.
template <class Key>
class Tree {
 public:
  // value is a shared record that also receives the offset of its node line when written; left,
  // right and parent point at the tree's sentinel when absent.
  struct Node {
    Key key;
    ZRXIndexValuePtr value;
    bool red;
    Node* left;
    Node* right;
    Node* parent;
  };

  // The sentinel is black and links to itself, so the fixups can read the colours of missing
  // children without null checks.
  Tree() : nil_(new Node()) {
    nil_->red = false;
    nil_->left = nil_->right = nil_->parent = nil_;
    root_ = nil_;
  }
  ~Tree() {
    destroy_(root_);
    delete nil_;
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  bool empty() const { return root_ == nil_; }
  Node* root() const { return root_; }
  Node* nil() const { return nil_; }

  // Duplicates are kept: an equal key descends right, so a later entry follows earlier ones in
  // order. The new node starts red, and insertFixup_ repairs any red-red pair.
  void insert(const Key& key, const ZRXIndexValuePtr& value) {
    Node* parent = nil_;
    Node* at = root_;
    while (at != nil_) {
      parent = at;
      at = key < at->key ? at->left : at->right;
    }
    Node* z = new Node{key, value, true, nil_, nil_, parent};
    if (parent == nil_) {
      root_ = z;
    } else if (key < parent->key) {
      parent->left = z;
    } else {
      parent->right = z;
    }
    insertFixup_(z);
  }

  // The first node with an equal key met walking down from the root.
  Node* find(const Key& key) const {
    Node* at = root_;
    while (at != nil_) {
      if (key < at->key) {
        at = at->left;
      } else if (at->key < key) {
        at = at->right;
      } else {
        return at;
      }
    }
    // Absence is reported as nullptr, not as the sentinel, so callers test against nullptr.
    return nullptr;
  }

  // Removes the entry with key and this record; false when there is none.
  bool remove(const Key& key, const ZRXIndexValue* value) {
    // The leftmost node whose key is not below key, then its successors.
    Node* first = nullptr;
    // A smaller node sends the walk right; any other node is remembered and the walk goes left, so
    // the loop ends at the leftmost node with a key not below key.
    for (Node* at = root_; at != nil_;) {
      if (at->key < key) {
        at = at->right;
      } else {
        first = at;
        at = at->left;
      }
    }
    // Stops at the first greater key or at the end; records match by pointer identity. E.g.
    // entries K→A, K→B, K→C with remove(K, &B) start at the leftmost K and stop on B.
    for (Node* at = first; at != nullptr && !(key < at->key); at = successor_(at)) {
      if (at->value.ptr() == value) {
        erase_(at);
        return true;
      }
    }
    return false;
  }

 private:
  // Frees in post-order; the recursion depth is bounded by the tree's height.
  void destroy_(Node* n) {
    if (n == nil_) return;
    destroy_(n->left);
    destroy_(n->right);
    delete n;
  }

  // Leftmost node of the right subtree if there is one, else the first ancestor reached from a
  // left child; the sentinel at the top becomes nullptr.
  Node* successor_(Node* n) const {
    if (n->right != nil_) {
      n = n->right;
      while (n->left != nil_) n = n->left;
      return n;
    }
    Node* p = n->parent;
    while (p != nil_ && n == p->right) {
      n = p;
      p = p->parent;
    }
    return p == nil_ ? nullptr : p;
  }

  // Requires x->right to be a real node; the in-order sequence is unchanged, and the root is
  // replaced when x was the root.
  void rotateLeft_(Node* x) {
    Node* y = x->right;
    x->right = y->left;
    if (y->left != nil_) y->left->parent = x;
    y->parent = x->parent;
    if (x->parent == nil_) {
      root_ = y;
    } else if (x == x->parent->left) {
      x->parent->left = y;
    } else {
      x->parent->right = y;
    }
    y->left = x;
    x->parent = y;
  }

  void rotateRight_(Node* x) {
    Node* y = x->left;
    x->left = y->right;
    if (y->right != nil_) y->right->parent = x;
    y->parent = x->parent;
    if (x->parent == nil_) {
      root_ = y;
    } else if (x == x->parent->right) {
      x->parent->right = y;
    } else {
      x->parent->left = y;
    }
    y->right = x;
    x->parent = y;
  }

  // The root is black, so a red parent always has a real grandparent. A red uncle means
  // recolouring and moving z up two levels; otherwise at most two rotations end the loop.
  void insertFixup_(Node* z) {
    // The sentinel is black, so the loop stops once z is the root.
    while (z->parent->red) {
      Node* g = z->parent->parent;
      if (z->parent == g->left) {
        Node* uncle = g->right;
        if (uncle->red) {
          z->parent->red = uncle->red = false;
          g->red = true;
          z = g;
          continue;
        }
        if (z == z->parent->right) {
          z = z->parent;
          rotateLeft_(z);
        }
        z->parent->red = false;
        z->parent->parent->red = true;
        rotateRight_(z->parent->parent);
      } else {
        Node* uncle = g->left;
        if (uncle->red) {
          z->parent->red = uncle->red = false;
          g->red = true;
          z = g;
          continue;
        }
        if (z == z->parent->left) {
          z = z->parent;
          rotateRight_(z);
        }
        z->parent->red = false;
        z->parent->parent->red = true;
        rotateLeft_(z->parent->parent);
      }
    }
    // Recolouring may have reached the root and made it red; a black root keeps the black heights.
    root_->red = false;
  }

  // Sets v->parent even when v is the sentinel, so eraseFixup_ can climb from a sentinel x.
  void transplant_(Node* u, Node* v) {
    if (u->parent == nil_) {
      root_ = v;
    } else if (u == u->parent->left) {
      u->parent->left = v;
    } else {
      u->parent->right = v;
    }
    v->parent = u->parent;
  }

  // y is the node that actually leaves its position (z itself, or z's in-order successor when z
  // has two children), and x takes y's place. Removing a black y shortens the black height along
  // x's path, which eraseFixup_ repairs.
  void erase_(Node* z) {
    Node* y = z;
    bool yWasRed = y->red;
    Node* x;
    if (z->left == nil_) {
      x = z->right;
      transplant_(z, z->right);
    } else if (z->right == nil_) {
      x = z->left;
      transplant_(z, z->left);
    } else {
      y = z->right;
      while (y->left != nil_) y = y->left;
      yWasRed = y->red;
      x = y->right;
      // x may be the sentinel; its parent must be y for the fixup to climb.
      if (y->parent == z) {
        x->parent = y;
      } else {
        transplant_(y, y->right);
        y->right = z->right;
        y->right->parent = y;
      }
      transplant_(z, y);
      y->left = z->left;
      y->left->parent = y;
      y->red = z->red;
    }
    delete z;
    if (!yWasRed) eraseFixup_(x);
    // transplant_ or the step above may have pointed the sentinel's parent at a real node; this
    // restores the constructor's self-link.
    nil_->parent = nil_;
  }

  // x carries an extra black; the four mirrored cases either push it up or remove it with
  // rotations, and x is blackened at the end.
  void eraseFixup_(Node* x) {
    while (x != root_ && !x->red) {
      if (x == x->parent->left) {
        Node* w = x->parent->right;
        if (w->red) {
          w->red = false;
          x->parent->red = true;
          rotateLeft_(x->parent);
          w = x->parent->right;
        }
        if (!w->left->red && !w->right->red) {
          w->red = true;
          x = x->parent;
        } else {
          if (!w->right->red) {
            w->left->red = false;
            w->red = true;
            rotateRight_(w);
            w = x->parent->right;
          }
          w->red = x->parent->red;
          x->parent->red = false;
          w->right->red = false;
          rotateLeft_(x->parent);
          x = root_;
        }
      } else {
        Node* w = x->parent->left;
        if (w->red) {
          w->red = false;
          x->parent->red = true;
          rotateRight_(x->parent);
          w = x->parent->left;
        }
        if (!w->right->red && !w->left->red) {
          w->red = true;
          x = x->parent;
        } else {
          if (!w->left->red) {
            w->right->red = false;
            w->red = true;
            rotateLeft_(w);
            w = x->parent->left;
          }
          w->red = x->parent->red;
          x->parent->red = false;
          w->left->red = false;
          rotateRight_(x->parent);
          x = root_;
        }
      }
    }
    x->red = false;
  }

  Node* root_;
  Node* nil_;
};

// Writes the lines of the subtree at n in post-order, right subtree first:
// each line after its children's, whose offsets it carries.
template <class Key>
bool handleNode(ZRXWriter& writer, const Tree<Key>& tree, typename Tree<Key>::Node* n,
                std::string& line) {
  // Right subtree first, then left, then the node itself, so both child lines exist before the
  // parent line. E.g. root B with children A and C is written C, A, B, and B's line holds A's
  // offset as left and C's as right.
  if (n->right != tree.nil() && !handleNode(writer, tree, n->right, line)) return false;
  if (n->left != tree.nil() && !handleNode(writer, tree, n->left, line)) return false;
  // A child offset of 0 means no child; a written child's offset cannot be 0 because the INDEX
  // start tag comes first.
  uint32_t left = 0, right = 0;
  if (n->left != tree.nil()) {
    left = n->left->value->offset();
    ZR_ASSERT(left != 0, "handleNode offset failure(left)", kPath);
  }
  if (n->right != tree.nil()) {
    right = n->right->value->offset();
    ZR_ASSERT(right != 0, "handleNode offset failure(right)", kPath);
  }
  n->value->setOffset(static_cast<uint32_t>(writer.offset()));
  line.clear();
  appendKey(line, n->key);
  line += ' ';
  appendValue(line, *n->value);
  // ' ', eight hex digits, ' ', eight hex digits, '\n': 19 bytes.
  char children[19];
  children[0] = ' ';
  hex8(left, children + 1);
  children[9] = ' ';
  hex8(right, children + 10);
  children[18] = '\n';
  line.append(children, sizeof(children));
  // The same string buffer is reused for every node line.
  writer.write(line.data(), static_cast<int32_t>(line.size()));
  return true;
}

}  // namespace zrxindex_detail

using zrxindex_detail::Tree;

ZRXIndex::ZRXIndex(const RString& attribute, const RString& keyWord, const RString& valueWord)
    : indexSize_(0),
      indexOffset_(0),
      rootOffset_(0),
      attribute_(attribute),
      keyWord_(keyWord),
      valueWord_(valueWord) {}

// Writes the INDEX element and records its start offset. indexSize_ counts from that offset to the
// end of the last node line, start tag included; an empty tree gets size 0 and keeps the previous
// root offset. A failed line write returns false before the end tag.
template <class WriteLines>
bool ZRXIndex::writeElement_(ZRXWriter& writer, ZRXElementDictionary& dictionary, bool empty,
                             WriteLines lines) {
  ZRXElement e(dictionary.find("INDEX"));
  e.setAttribute("KEY", keyWord_);
  e.setAttribute("VALUE", valueWord_);
  e.setAttribute("TYPE", "BINARYTREE");
  indexOffset_ = writer.offset();
  writer.write(e.startTag());
  indexSize_ = 0;
  if (!empty) {
    uint32_t root = 0;
    if (!lines(root)) return false;
    rootOffset_ = static_cast<int32_t>(root);
    indexSize_ = writer.offset() - indexOffset_;
  }
  writer.write(e.endTag());
  return true;
}

// Emits the values recorded by the last write; before any write they are all 0.
void ZRXIndex::writeReference(ZRXWriter& writer, ZRXElementDictionary& dictionary) {
  ZRXElement e(dictionary.find("REFERENCE"));
  e.setAttribute("NAME", keyWord_ + "_" + valueWord_ + "_INDEX");
  e.setAttribute("INDEX_OFFSET", ZRXUL32::text(static_cast<uint32_t>(indexOffset_)));
  e.setAttribute("ROOT_OFFSET", ZRXUL32::text(static_cast<uint32_t>(rootOffset_)));
  e.setAttribute("INDEX_SIZE", ZRXUL32::text(static_cast<uint32_t>(indexSize_)));
  writer.write(e.startTag());
}

// The node lines of a non-empty tree; root: the root line's offset.
template <class Key>
static bool writeTree(ZRXWriter& writer, const Tree<Key>& tree, uint32_t& root) {
  std::string line;
  if (!zrxindex_detail::handleNode(writer, tree, tree.root(), line)) return false;
  root = tree.root()->value->offset();
  return true;
}

ZRXStringIndex::ZRXStringIndex(const RString& attribute, const RString& keyWord,
                               const RString& valueWord)
    : ZRXIndex(attribute, keyWord, valueWord), tree_(new Tree<RString>) {}

ZRXStringIndex::~ZRXStringIndex() { delete tree_; }

// Always succeeds; duplicate keys become extra entries.
bool ZRXStringIndex::insert(const RString& key, const ZRXIndexValuePtr& value) {
  tree_->insert(key, value);
  return true;
}

bool ZRXStringIndex::contains(const RString& key) { return tree_->find(key) != nullptr; }

bool ZRXStringIndex::write(ZRXWriter& writer, ZRXElementDictionary& dictionary) {
  return writeElement_(writer, dictionary, tree_->empty(),
                       [&](uint32_t& root) { return writeTree(writer, *tree_, root); });
}

ZRXGOidIndex::ZRXGOidIndex(const RString& attribute, const RString& keyWord,
                           const RString& valueWord)
    : ZRXIndex(attribute, keyWord, valueWord), tree_(new Tree<GOid>) {}

ZRXGOidIndex::~ZRXGOidIndex() { delete tree_; }

// The key text must parse as a GOid (see goidKey).
bool ZRXGOidIndex::insert(const RString& key, const ZRXIndexValuePtr& value) {
  tree_->insert(goidKey(key), value);
  return true;
}

bool ZRXGOidIndex::contains(const RString& key) { return tree_->find(goidKey(key)) != nullptr; }

bool ZRXGOidIndex::write(ZRXWriter& writer, ZRXElementDictionary& dictionary) {
  return writeElement_(writer, dictionary, tree_->empty(),
                       [&](uint32_t& root) { return writeTree(writer, *tree_, root); });
}

// With duplicate keys, this is the first equal node met walking down from the root.
bool ZRXGOidIndex::get(const GOid& key, ZRXIndexValuePtr& value) {
  Tree<GOid>::Node* n = tree_->find(key);
  if (n == nullptr) return false;
  value = n->value;
  return true;
}

// Removes only the entry whose record is this same object; other entries under the key stay.
void ZRXGOidIndex::remove(const GOid& key, const ZRXIndexValuePtr& value) {
  tree_->remove(key, value.ptr());
}

ZRXNumberIndex::ZRXNumberIndex(const RString& attribute, const RString& keyWord,
                               const RString& valueWord)
    : ZRXIndex(attribute, keyWord, valueWord), tree_(new Tree<uint32_t>) {}

ZRXNumberIndex::~ZRXNumberIndex() { delete tree_; }

bool ZRXNumberIndex::insert(const RString& key, const ZRXIndexValuePtr& value) {
  tree_->insert(numberKey(key), value);
  return true;
}

bool ZRXNumberIndex::contains(const RString& key) { return tree_->find(numberKey(key)) != nullptr; }

bool ZRXNumberIndex::write(ZRXWriter&, ZRXElementDictionary&) { return true; }

// The index is dereferenced for its attribute name; when that name is already present, the first
// index stays and the result is false.
bool ZRXIndexMap::add(const ZRXIndexPtr& index) {
  return indexes_.emplace(index->attribute(), index).second;
}

bool ZRXIndexMap::contains(const RString& attribute) const {
  return indexes_.find(attribute) != indexes_.end();
}

ZRXIndexPtr ZRXIndexMap::get(const RString& attribute) const {
  auto it = indexes_.find(attribute);
  return it == indexes_.end() ? ZRXIndexPtr() : it->second;
}

// Sets the offsets that writeReferences reads, so it must run first.
void ZRXIndexMap::writeIndexes(ZRXWriter& writer, ZRXElementDictionary& dictionary) {
  for (auto& entry : indexes_) entry.second->write(writer, dictionary);
}

void ZRXIndexMap::writeReferences(ZRXWriter& writer, ZRXElementDictionary& dictionary) {
  for (auto& entry : indexes_) entry.second->writeReference(writer, dictionary);
}
