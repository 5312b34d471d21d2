// The root of the typed object records, and what the object soup needs of
// them.
//
// A stored record (baseobject.h) is parsed into a record class of a tree
// rooted in Base, one class per layer of the stored form. Each layer takes
// the attributes it knows into typed fields, leaves every other line in the
// remainder pers_ (all layers' remainders, outermost first) and hands the
// rest of the text to the registered subclass that its type line names. The
// record writes itself back in stored form (storedText: storedHeader, then
// pers_) and in client form (clientText), and computes its index keys for
// the soup's attribute indexes (getKeys for the typed fields, getUserKeys
// for the user-defined indexes found in pers_).
//
// Registry: every class below Base keeps a prototype (empty fields) in the
// PrototypeList of its parent class and one factory, the function that makes
// its database object; a class registers both with registerFactory. Until
// then a record of that kind parses as its nearest registered ancestor, so
// before any registration every record is a plain Base, which makes no
// database object. Prototypes live until the program ends; the lists and
// factories are function-local statics, ready whatever the order of static
// initialisation.
//
// The soup calls only Base::create, storedText, getKeys, getUserKeys and
// the id accessors. A maker installed with setMaker replaces the parse
// (record classes of the storage tests).
//
// Ownership: Base::create's result belongs to the caller (the database
// object that holds it); records are deleted through the virtual
// destructor. No locking: one thread.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_BASE_H
#define ZR_SERVER_LUMASTORE_STORAGE_BASE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "common/kestova/objid.h"
#include "common/kestova/recordtext.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"
#include "server/lumastore/storage/baseobject.h"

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

  // Whether name has an entry; pos is its position, or where it would go.
  bool find(const RString& name, int32_t& pos) const {
    std::vector<Entry>::const_iterator it = lowerBound_(name);
    pos = static_cast<int32_t>(it - entries_.begin());
    return it != entries_.end() && it->name == name;
  }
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
  // name's keys become the union with keys; a new name is inserted in order.
  void insertOrUnite(const RString& name, const RStringSet& keys) { keysOf(name).unite(keys); }
  // The same, taking keys over when name is new (keys is left empty then).
  void insertOrTake(const RString& name, RStringSet& keys) {
    RStringSet& mine = keysOf(name);
    if (mine.count() == 0) {
      mine.swap(keys);
    } else {
      mine.unite(keys);
    }
  }
  // Adds key under name; false when it was there already.
  bool add(const RString& name, const RString& key) { return keysOf(name).insert(key); }

  // For every name in both maps, removes the keys that other holds under
  // it; entries left without keys are dropped; other is not changed.
  void subtractKeys(const IndexKeyMap& other) {
    std::vector<Entry> kept;
    kept.reserve(entries_.size());
    for (Entry& e : entries_) {
      const RStringSet* theirs = other.find(e.name);
      if (theirs != nullptr) e.keys.subtract(*theirs);
      if (theirs == nullptr || e.keys.count() > 0) kept.push_back(std::move(e));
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
      if (entries_[i].name != o.entries_[i].name || !(entries_[i].keys == o.entries_[i].keys))
        return false;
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
    // Moving takes the key set without copying it (entries shift on insert).
    Entry(Entry&& o) noexcept : name(o.name) { keys.swap(o.keys); }
    Entry& operator=(Entry&& o) noexcept {
      name = o.name;
      keys.swap(o.keys);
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

class Base;
class DBObject;

// Makes the database object of a typed record, or null.
typedef DBObject* (*RecordFactory)(Base* record);

// The registered subclasses of one record class: prototypes sorted by class
// name (byte order), no name twice.
class PrototypeList {
 public:
  // False, inserting nothing, when a prototype of that name is present.
  bool insert(Base* prototype);
  // The prototype named name, or null.
  Base* find(const RString& name) const { return find(name.chars(), name.length()); }
  Base* find(const char* name, int32_t length) const;
  int32_t count() const { return static_cast<int32_t>(items_.size()); }
  Base* at(int32_t i) const { return items_[static_cast<size_t>(i)]; }

 private:
  std::vector<Base*> items_;
};

class Base {
 public:
  Base();
  Base(ObjectID id, const RString& pers);
  virtual ~Base();

  // The class's name ("Base", "Link", "Document", ...).
  virtual const RString& className() const;
  // Whether name is the class's name or an ancestor's.
  virtual bool isA(const RString& name) const;
  // The stored-form lines of the typed fields, type lines included.
  virtual RString storedHeader() const;
  // The client-form lines of the typed fields.
  virtual RString clientHeader() const;
  // Passes the time fields through expandYear.
  virtual void expandYears();
  // Parses bo's text from position as this class's layer; the result is new
  // and belongs to the caller.
  virtual Base* makeObject(const BaseObject* bo, int32_t position) const;
  // Empties keys, adds the index keys of the typed fields; returns the
  // number of entries.
  virtual int32_t getKeys(IndexKeyMap& keys) const;
  // The database object made by the class's factory, or null.
  virtual DBObject* makeDBObject();

  // storedHeader then pers_: the record in stored form, without ObjectID.
  RString storedText() const;
  // "ObjectID=<id>\n", clientHeader, then pers_.
  RString clientText() const;
  // Adds the keys of the user-defined indexes found in pers_; returns the
  // number of entries.
  int32_t getUserKeys(IndexKeyMap& keys) const;

  ObjectID objectId() const { return objectId_; }
  void setObjectId(ObjectID id) { objectId_ = id; }
  // The lines no layer took, outermost layer first.
  const RString& pers() const { return pers_; }
  void setPers(const RString& pers) { pers_ = pers; }

  // The typed record of a stored-form record; never null.
  static Base* create(const BaseObject* bo);
  static const RString& name();
  // Base's registered subclasses.
  static PrototypeList& prototypes();
  // Stores Base's factory (no prototype); null puts the default back.
  static void registerFactory(RecordFactory factory);

  // A maker that replaces the parse in Base::create (null removes it);
  // returns the previous one.
  typedef Base* (*Maker)(const BaseObject& object);
  static Maker setMaker(Maker maker);

 protected:
  Base(const Base&) = default;
  Base& operator=(const Base&) = default;

  // One attribute line of a record's text, as a view into the text: the
  // name before the first "=", the value after it.
  struct Line {
    const char* name;
    int32_t nameLength;
    const char* valueBytes;
    int32_t valueLength;

    // Whether the name is the literal (length first, then the bytes).
    template <int N>
    bool is(const char (&literal)[N]) const {
      return nameLength == N - 1 && std::memcmp(name, literal, N - 1) == 0;
    }
    RString value() const { return RString(valueBytes, valueLength); }
  };
  // What one line of a layer is.
  enum LineKind { kRemainder, kTaken, kHandOver };
  // Reads a layer from position: line(Line, prototype) sorts each line; a
  // hand-over calls prototype->makeObject just after the line and returns
  // its result. Without one the result is null. Lines sorted as remainder
  // are appended to remainder. Lines are read as nextAttribute reads them
  // (empty lines skipped, the first non-empty line without "=" ends the
  // text).
  template <class Sort>
  static Base* readLayer(const BaseObject* bo, int32_t position, RString& remainder, Sort sort) {
    const char* text = bo->rest().chars();
    const int32_t n = bo->rest().length();
    int32_t p = position < 0 ? 0 : position;
    for (;;) {
      while (p < n && text[p] == '\n') ++p;
      if (p >= n) return nullptr;
      const char* start = text + p;
      const char* lf =
          static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(n - p)));
      const int32_t end = lf == nullptr ? n : static_cast<int32_t>(lf - text);
      const char* eq =
          static_cast<const char*>(std::memchr(start, '=', static_cast<size_t>(end - p)));
      if (eq == nullptr) return nullptr;
      const Line line = {start, static_cast<int32_t>(eq - start), eq + 1,
                         static_cast<int32_t>(text + end - eq - 1)};
      const Base* prototype = nullptr;
      switch (sort(line, prototype)) {
        case kTaken:
          break;
        case kHandOver:
          if (prototype != nullptr) return prototype->makeObject(bo, end);
          break;
        case kRemainder:
          if (remainder.length() == 0) remainder.reserve(n - p + 1);
          remainder.append(start, end - p);
          remainder += '\n';
          break;
      }
      p = end;
    }
  }
  // readLayer, then the result as a C (a new one when no line handed over)
  // with the layer's remainder in front of its pers_.
  template <class C, class Line>
  static C* parseLayer(const BaseObject* bo, int32_t position, Line line) {
    RString remainder;
    Base* deeper = readLayer(bo, position, remainder, line);
    C* result = deeper != nullptr ? static_cast<C*>(deeper) : new C;
    result->prependPers(remainder);
    return result;
  }
  // Puts a layer's remainder in front of pers_.
  void prependPers(const RString& remainder);
  // A field takes what its layer read: a value when not empty, a set when
  // it has members.
  static void mergeValue(RString& field, const RString& layer) {
    if (layer.length() > 0) field = layer;
  }
  static void mergeSet(RStringSet& field, RStringSet& layer) {
    if (layer.count() > 0) field.swap(layer);  // the layer is spent
  }

  // "name=value\n" appended; the helpers for optional values and sets skip
  // an empty value and write one line per member.
  static void appendLine(RString& out, const RString& name, const RString& value);
  static void appendValue(RString& out, const RString& name, const RString& value);
  static void appendSet(RString& out, const RString& name, const RStringSet& values);
  // The same for a literal name, which then needs no string of its own.
  static void appendLine(RString& out, const char* name, const RString& value);
  static void appendValue(RString& out, const char* name, const RString& value) {
    if (value.length() > 0) appendLine(out, name, value);
  }
  static void appendSet(RString& out, const char* name, const RStringSet& values) {
    for (int32_t i = 0; i < values.count(); ++i) appendLine(out, name, values[i]);
  }
  // The birth place of an object copied from another server:
  // ZR_BirthPlaceID, ZR_BirthPlaceHint, ZR_BirthTimeCreated, read, written
  // back and indexed alike by every class that has them.
  struct BirthPlace {
    RString id, hint, timeCreated;
    // Takes a line of the three; false for any other.
    bool take(const Line& line);
    // Empties the value of the attribute name of the three; false for any
    // other name.
    bool clear(const RString& name);
    // Writes the values a layer read over these (when not empty).
    void mergeFrom(const BirthPlace& layer);
    // Appends the lines of the values that are not empty.
    void append(RString& out) const;
    void addKeys(IndexKeyMap& keys) const;
  };
  // What a header is given to grow in before it must move.
  static const int kHeaderRoom = 256;
  // Key entries through DbConst (system fields, sets, user fields); each
  // adds the entry only when the preparation makes keys, and skips an empty
  // value or set.
  static void addKeys(IndexKeyMap& keys, const RString& attribute, const RString& value);
  static void addKeys(IndexKeyMap& keys, const RString& attribute, const RStringSet& values);
  static void addUserKeys(IndexKeyMap& keys, const RString& attribute, const RString& value);
  // Registers prototype in list (deleting it when the name is taken).
  static void registerPrototype(PrototypeList& list, Base* prototype);

 private:
  static RecordFactory& factory_();

  ObjectID objectId_;
  RString pers_;
};

// Declares the class-wide members every record class has.
#define ZR_RECORD_CLASS(Class)                                 \
 public:                                                       \
  static const RString& name();                                \
  static PrototypeList& prototypes();                          \
  static void registerFactory(RecordFactory factory);          \
  const RString& className() const override { return name(); } \
  DBObject* makeDBObject() override;                           \
                                                               \
 private:                                                      \
  static RecordFactory& factory_();

// Defines those members for Class, a subclass of Parent named text.
#define ZR_RECORD_CLASS_DEFINE(Class, Parent, text)     \
  const RString& Class::name() {                        \
    static const RString n(text);                       \
    return n;                                           \
  }                                                     \
  PrototypeList& Class::prototypes() {                  \
    static PrototypeList* list = new PrototypeList;     \
    return *list;                                       \
  }                                                     \
  RecordFactory& Class::factory_() {                    \
    static RecordFactory f = nullptr;                   \
    return f;                                           \
  }                                                     \
  void Class::registerFactory(RecordFactory factory) {  \
    factory_() = factory;                               \
    registerPrototype(Parent::prototypes(), new Class); \
  }                                                     \
  DBObject* Class::makeDBObject() { return factory_() != nullptr ? factory_()(this) : nullptr; }

#endif
