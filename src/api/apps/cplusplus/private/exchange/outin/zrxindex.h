// Trailer indexes: the search trees at the end of an exchange file, through
// which a reader goes from a key (a global id, or an escaped attribute
// value) to a value (a file offset or a global id) by reading a few lines.
//
// While the outline is written, the exporter inserts (key, value record)
// entries; in the trailer each index writes itself once as an INDEX element
// whose text is one line per node of a red-black tree:
//   key " " value " " left " " right "\n"
// where left and right are the file offsets of the children's lines (8
// lower-case hexadecimal digits, "00000000" for none). Lines are written in
// post-order, right subtree first, so each line follows its children's and
// the root's line is the last one. GOid keys and values are written as 8
// hex digits, ":", 8 hex digits (high word first); numbers as 8 hex digits;
// string keys as given (they must hold no blank, and a line must stay
// below 256 bytes, for the readers). Then writeReference writes the
// REFERENCE element (NAME = key word "_" value word "_INDEX", INDEX_OFFSET,
// ROOT_OFFSET, INDEX_SIZE) that tells a reader where the tree lies.
//
// Trees keep duplicates: keys below a node's key lie left, keys equal or
// above right; each entry keeps its own record. Ownership: indexes and
// records are counted (Ref); an index holds its records, the exporter holds
// its indexes (directly, or through a ZRXIndexMap keyed by the name of the
// attribute that feeds each index). Single-threaded.
//
// A GOid or number key that does not read is a fatal assertion "Wrong
// format" (keys come from the server's records: a bad one is a bug).
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_OUTIN_ZRXINDEX_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_OUTIN_ZRXINDEX_H

#include <cstdint>
#include <map>

#include "common/exchange/utils/ref.h"
#include "common/exchange/utils/zrxelement.h"
#include "common/exchange/utils/zrxwriter.h"
#include "common/kestova/goid.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

// The value of one entry. offset is 0 until the entry's node line is
// written, then the file offset of that line.
class ZRXIndexValue : public virtual RefCounted {
 public:
  enum Kind { kNumber = 0, kGOid = 1 };
  ~ZRXIndexValue() override {}
  uint32_t offset() const { return offset_; }
  void setOffset(uint32_t offset) { offset_ = offset; }
  int32_t kind() const { return kind_; }

 protected:
  explicit ZRXIndexValue(int32_t kind) : offset_(0), kind_(kind) {}

 private:
  uint32_t offset_;
  int32_t kind_;
};

class ZRXNumberValue : public ZRXIndexValue {
 public:
  explicit ZRXNumberValue(uint32_t value) : ZRXIndexValue(kNumber), value_(value) {}
  uint32_t value() const { return value_; }

 private:
  uint32_t value_;
};

class ZRXGOidValue : public ZRXIndexValue {
 public:
  explicit ZRXGOidValue(const GOid& value) : ZRXIndexValue(kGOid), value_(value) {}
  const GOid& value() const { return value_; }

 private:
  GOid value_;
};

typedef Ref<ZRXIndexValue> ZRXIndexValuePtr;

class ZRXIndex : public virtual RefCounted {
 public:
  ~ZRXIndex() override {}

  // Adds one entry; true when it was added.
  virtual bool insert(const RString& key, const ZRXIndexValuePtr& value) = 0;
  // True when at least one entry has this key.
  virtual bool contains(const RString& key) = 0;
  // Writes the INDEX element (start tag, node lines, end tag) and notes
  // the index offset, root offset and size; true on success.
  virtual bool write(ZRXWriter& writer, ZRXElementDictionary& dictionary) = 0;
  // Writes the REFERENCE element with what the last write noted.
  void writeReference(ZRXWriter& writer, ZRXElementDictionary& dictionary);

  const RString& attribute() const { return attribute_; }
  const RString& keyWord() const { return keyWord_; }
  const RString& valueWord() const { return valueWord_; }
  int32_t indexSize() const { return indexSize_; }
  int32_t indexOffset() const { return indexOffset_; }
  int32_t rootOffset() const { return rootOffset_; }

 protected:
  ZRXIndex(const RString& attribute, const RString& keyWord, const RString& valueWord);
  // Writes the INDEX element around the node lines that lines writes
  // (nothing to write for an empty tree).
  template <class WriteLines>
  bool writeElement_(ZRXWriter& writer, ZRXElementDictionary& dictionary, bool empty,
                     WriteLines lines);

  int32_t indexSize_;
  int32_t indexOffset_;
  int32_t rootOffset_;

 private:
  RString attribute_;
  RString keyWord_;
  RString valueWord_;
};

typedef Ref<ZRXIndex> ZRXIndexPtr;

namespace zrxindex_detail {
template <class Key>
class Tree;
}

// Keys are any text, compared byte-wise (a proper prefix first), written
// unchanged.
class ZRXStringIndex : public ZRXIndex {
 public:
  ZRXStringIndex(const RString& attribute, const RString& keyWord, const RString& valueWord);
  ~ZRXStringIndex() override;
  bool insert(const RString& key, const ZRXIndexValuePtr& value) override;
  bool contains(const RString& key) override;
  bool write(ZRXWriter& writer, ZRXElementDictionary& dictionary) override;

 private:
  zrxindex_detail::Tree<RString>* tree_;
};

// Keys are GOid texts ("0x%08x 0x%08x", high word first, blank or "_"),
// ordered by high word then low word, written in the exchange form.
class ZRXGOidIndex : public ZRXIndex {
 public:
  ZRXGOidIndex(const RString& attribute, const RString& keyWord, const RString& valueWord);
  ~ZRXGOidIndex() override;
  bool insert(const RString& key, const ZRXIndexValuePtr& value) override;
  bool contains(const RString& key) override;
  bool write(ZRXWriter& writer, ZRXElementDictionary& dictionary) override;

  // The record of the first entry with this key met walking down from the
  // root; false when there is none.
  bool get(const GOid& key, ZRXIndexValuePtr& value);
  // Removes the entry with this key and this very record (nothing when
  // there is none); the tree stays balanced.
  void remove(const GOid& key, const ZRXIndexValuePtr& value);

 private:
  zrxindex_detail::Tree<GOid>* tree_;
};

// Keys are "0x" and 8 hexadecimal digits. Writes nothing at all.
class ZRXNumberIndex : public ZRXIndex {
 public:
  ZRXNumberIndex(const RString& attribute, const RString& keyWord, const RString& valueWord);
  ~ZRXNumberIndex() override;
  bool insert(const RString& key, const ZRXIndexValuePtr& value) override;
  bool contains(const RString& key) override;
  bool write(ZRXWriter& writer, ZRXElementDictionary& dictionary) override;

 private:
  zrxindex_detail::Tree<uint32_t>* tree_;
};

// The attribute-fed indexes of an export, by attribute name (byte order).
class ZRXIndexMap {
 public:
  // False, nothing changed, when an index is already there under the
  // index's attribute name.
  bool add(const ZRXIndexPtr& index);
  bool contains(const RString& attribute) const;
  // The index, or null.
  ZRXIndexPtr get(const RString& attribute) const;
  // ZRXIndex::write of every index in ascending attribute-name order; the
  // results are not looked at.
  void writeIndexes(ZRXWriter& writer, ZRXElementDictionary& dictionary);
  void writeReferences(ZRXWriter& writer, ZRXElementDictionary& dictionary);

 private:
  std::map<RString, ZRXIndexPtr> indexes_;
};

// The exchange text of a global id: high word, ":", low word, each as 8
// lower-case hex digits (17 characters), written at out.
void zrxGOidText(const GOid& id, char out[17]);

#endif
