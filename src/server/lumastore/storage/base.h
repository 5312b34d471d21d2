// What the object soup needs of the object model: the typed record it
// stores and reads back (Base), the record in text form from which a typed
// record is made (BaseObject), and the index keys a record computes
// (IndexKeyMap).
//
// Base is abstract here: the object model derives its record classes from
// it and installs the function that turns a BaseObject into the record of
// the right class (Base::setMaker). The soup calls only what is declared
// below.
//
// Record text: the stored type lines of the record's class
// (storedTypeText, empty for the root class) followed by the attribute
// text, one "Name=value" line per attribute value, every line ended by
// "\n". The soup writes exactly these bytes into a frame and hands them
// back unchanged through BaseObject.
//
// Index keys: an IndexKeyMap holds, per index name (the attribute name of a
// soup definition entry), the set of keys of that index, sorted by name.
// getSystemKeys clears the map and fills the system-indexed attributes;
// getUserKeys adds the custom-indexed ones.
//
// Ownership: the soup never keeps a caller's record; records it makes
// (getObject, reorganisation) belong to the caller and are deleted through
// the virtual destructor. No locking: one thread.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_BASE_H
#define ZR_SERVER_LUMASTORE_STORAGE_BASE_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// The index keys of one record: (index name, key set) entries in ascending
// order of the name, no entry twice.
class IndexKeyMap {
 public:
  IndexKeyMap() {}

  int32_t count() const { return static_cast<int32_t>(entries_.size()); }
  bool empty() const { return entries_.empty(); }
  // REQUIRES: 0 <= i < count.
  const RString& name(int32_t i) const { return entries_[static_cast<size_t>(i)].name; }
  const RStringSet& keys(int32_t i) const { return entries_[static_cast<size_t>(i)].keys; }

  // The key set of name, null when the map has no entry of that name.
  const RStringSet* find(const RString& name) const {
    std::vector<Entry>::const_iterator it = lowerBound_(name);
    return it != entries_.end() && it->name == name ? &it->keys : nullptr;
  }
  // The key set of name, added empty when absent. Valid until the next
  // change of the map.
  RStringSet& keysOf(const RString& name) {
    std::vector<Entry>::iterator it =
        std::lower_bound(entries_.begin(), entries_.end(), name,
                         [](const Entry& e, const RString& n) { return e.name < n; });
    if (it == entries_.end() || it->name != name) it = entries_.insert(it, Entry(name));
    return it->keys;
  }
  // Adds key under name; false when it was there already.
  bool add(const RString& name, const RString& key) { return keysOf(name).insert(key); }

  // For every name in both maps, removes the keys that other holds under
  // it; entries left without keys are dropped.
  void subtract(const IndexKeyMap& other) {
    std::vector<Entry> kept;
    kept.reserve(entries_.size());
    for (Entry& e : entries_) {
      const RStringSet* theirs = other.find(e.name);
      if (theirs != nullptr) e.keys.subtract(*theirs);
      if (theirs == nullptr || e.keys.count() > 0) kept.push_back(e);
    }
    entries_.swap(kept);
  }
  void clear() { entries_.clear(); }
  // The total number of keys of all entries.
  int32_t keyCount() const {
    int32_t n = 0;
    for (const Entry& e : entries_) n += e.keys.count();
    return n;
  }

  bool operator==(const IndexKeyMap& o) const {
    if (entries_.size() != o.entries_.size()) return false;
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].name != o.entries_[i].name || !(entries_[i].keys == o.entries_[i].keys)) return false;
    return true;
  }

 private:
  struct Entry {
    Entry() {}
    explicit Entry(const RString& n) : name(n) {}
    Entry(const Entry& o) : name(o.name), keys(o.keys) {}
    Entry& operator=(const Entry& o) {
      name = o.name;
      keys = o.keys;
      return *this;
    }
    RString name;
    RStringSet keys;
  };
  std::vector<Entry>::const_iterator lowerBound_(const RString& name) const {
    return std::lower_bound(entries_.begin(), entries_.end(), name,
                            [](const Entry& e, const RString& n) { return e.name < n; });
  }

  std::vector<Entry> entries_;
};

// One record in text form, as the soup reads it from a frame.
class BaseObject {
 public:
  // text gets a final "\n" when it is not empty and lacks one. flag is
  // handed on to the object model (the soup passes 0).
  BaseObject(uint32_t objectId, const RString& text, int32_t flag) : id_(objectId), text_(text), flag_(flag) {
    if (text_.length() > 0 && text_[text_.length() - 1] != '\n') text_ += "\n";
  }

  uint32_t objectId() const { return id_; }
  const RString& text() const { return text_; }
  int32_t flag() const { return flag_; }

 private:
  uint32_t id_;
  RString text_;
  int32_t flag_;
};

// The typed object record.
class Base {
 public:
  // The function that makes the record of the right class from its text
  // form, or null when no class matches. Owned by the object model.
  typedef Base* (*Maker)(const BaseObject& object);

  Base() : objectId_(0) {}
  Base(uint32_t objectId, const RString& attributeText) : objectId_(objectId), attributeText_(attributeText) {}
  virtual ~Base() {}

  // 0 while no id is assigned; the soup writes a new id in at insert.
  uint32_t objectId() const { return objectId_; }
  void setObjectId(uint32_t id) { objectId_ = id; }
  // Attribute lines, each ended by "\n".
  const RString& attributeText() const { return attributeText_; }
  void setAttributeText(const RString& text) { attributeText_ = text; }

  // The stored type lines that precede the attribute text in the soup file;
  // empty for the root record class.
  virtual RString storedTypeText() const { return RString(); }
  // Clears keys, then fills it with the keys of the system-indexed
  // attributes, one entry per index name.
  virtual void getSystemKeys(IndexKeyMap& keys) const = 0;
  // Adds the keys of the custom-indexed attributes; returns the number of
  // keys added.
  virtual int32_t getUserKeys(IndexKeyMap& keys) const = 0;

  // Installs the maker (null removes it); returns the previous one.
  static Maker setMaker(Maker maker) {
    Maker old = maker_();
    maker_() = maker;
    return old;
  }
  // The typed record for object, owned by the caller; null when no maker
  // is installed or no class matches.
  static Base* create(const BaseObject& object) { return maker_() != nullptr ? maker_()(object) : nullptr; }

 protected:
  Base(const Base&) = default;
  Base& operator=(const Base&) = default;

 private:
  static Maker& maker_() {
    static Maker maker = nullptr;
    return maker;
  }

  uint32_t objectId_;
  RString attributeText_;
};

#endif
