// ZRSoupIndexRegistry: which attribute indexes a soup had, kept between runs
// of the server in the text file base + "_REGISTRY.inf" (for the object soup
// "ZRObjectSoup_REGISTRY.inf" in the database directory).
//
// At start the engine reads the registry the last run wrote, builds one from
// the current soup definition (addDefinition), and when the two differ
// (sameIndexes false) deletes the files of dropped indexes and reorganises,
// which rebuilds every index; then it writes the new registry. A registry
// that cannot be read forces the reorganisation too.
//
// File layout (text):
//   "# " + path + " (system-maintained file, do not edit)\n\n"
//   one line per entry, in registry order, eight fields joined by single
//   blanks and ended by "\n":
//     id "0x%08x" | name | extraText | extraFlag | isSystem | key type name
//     ("ZRUnsigned32" ... "ZRVarCharHash", empty for an unknown id) | kind
//     ("Keyword", "LangKeyword", ...) | unique
//   the flags as "true" / "false". The server writes extraText empty and
//   extraFlag false, so two blanks follow the name. There is no quoting: a
//   field holding a blank or a newline cannot be written (write refuses it).
//
// write() replaces the file whole: the text goes to path + ".new", is synced
// and renamed over path, so a crash leaves either the old or the new file.
// read() loads a file (the descriptor is closed again) and registers its
// entries after the existing ones; it checks no duplicates, so a file that
// names an attribute twice yields two entries of that name. A line with
// fewer than eight fields registers nothing; a field 0, 3, 4 or 7 that does
// not parse is reported and keeps its default (id 0, false).
//
// Ownership: the registry owns every registered entry and deletes it on
// remove() and at destruction; an entry that add() refused stays the
// caller's. Failures are false results, with the "ERROR: " / "WARNING: "
// lines below on standard error. No locking: one thread.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_ZRINDEXREGISTRY_H
#define ZR_SERVER_LUMASTORE_STORAGE_ZRINDEXREGISTRY_H

#include <cstdint>
#include <map>

#include "common/utils/intrusivelist.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class ZRSoupDefinition;

class ZRSoupIndexRegistryEntry : public IntrusiveListNode {
 public:
  ZRSoupIndexRegistryEntry()
      : id(0), extraFlag(false), isSystem(false), keyType(0), unique(false), registered(false) {}
  ~ZRSoupIndexRegistryEntry() override {}

  // Every field but registered is equal.
  bool sameAs(const ZRSoupIndexRegistryEntry& o) const;

  uint32_t id;        // the index order of the soup definition
  RString name;       // attribute name
  RString extraText;  // kept by the format, unused (empty)
  bool extraFlag;     // kept by the format, unused (false)
  bool isSystem;
  int32_t keyType;  // ZRType id of the keys, 0 unknown
  RString kind;     // index field kind name
  bool unique;
  bool registered;  // in the list and both maps
};

class ZRSoupIndexRegistry : public virtual RefCounted {
 public:
  // path = base + "_REGISTRY.inf"; nothing is read.
  explicit ZRSoupIndexRegistry(const RString& base);
  ~ZRSoupIndexRegistry() override;
  ZRSoupIndexRegistry(const ZRSoupIndexRegistry&) = delete;
  ZRSoupIndexRegistry& operator=(const ZRSoupIndexRegistry&) = delete;

  // Loads the file and registers its entries. False with
  //   "ERROR: Could not open index registry file"
  //   "ERROR: Could not read full index registry (<got>/<size>)"
  //   "ERROR: Index registry header incorrect"
  // and "WARNING: Incorrect attribute in soup index registry: <field>" for
  // each unreadable field (the read goes on).
  bool read();
  // Writes the header and every entry; true only when the file was written
  // whole, synced and renamed into place.
  bool write();
  // A file with the header only.
  bool createEmpty();
  // Unlinks the file; true when the unlink succeeded.
  bool removeFile();

  // Registers entry under name and id (overwriting both fields). False,
  // entry still the caller's, when entry is null, the name is registered
  // already, or the name holds a blank or a newline.
  bool add(const RString& name, uint32_t id, ZRSoupIndexRegistryEntry* entry);
  // One entry per definition entry, in definition order: id = order, name,
  // isSystem, keyType, kind, unique; extraText empty, extraFlag false. False
  // when an add was refused (the rest is still added).
  bool addDefinition(const ZRSoupDefinition& definition);
  // Unregisters and deletes the (first) entry of that name; false if none.
  bool remove(const RString& name);

  // The first entry registered under name / id, or null.
  ZRSoupIndexRegistryEntry* entryByName(const RString& name) const;
  ZRSoupIndexRegistryEntry* entryById(uint32_t id) const;
  // Registry order; null past the end.
  ZRSoupIndexRegistryEntry* first() const;
  ZRSoupIndexRegistryEntry* next(const ZRSoupIndexRegistryEntry* entry) const;
  int32_t count() const { return entries_.count(); }

  // True when both registries hold the same entries in the same order,
  // field by field: no index was added, removed or redefined.
  bool sameIndexes(const ZRSoupIndexRegistry& other) const;

  const RString& base() const { return base_; }
  const RString& path() const { return path_; }
  // "# " + path + " (system-maintained file, do not edit)\n\n".
  RString header() const;

 private:
  // Registers entry (appends, maps by name and id).
  void register_(ZRSoupIndexRegistryEntry* entry);
  // Replaces the file by text (temporary file, sync, rename).
  bool writeText_(const RString& text);
  // Reads one line's fields into a new entry and registers it when the
  // line held all eight.
  void readLine_(const char* line, int32_t length);

  RString base_;
  RString path_;
  IntrusiveList entries_;
  std::multimap<uint32_t, ZRSoupIndexRegistryEntry*> byId_;
  std::multimap<RString, ZRSoupIndexRegistryEntry*> byName_;
};

typedef SmartPtr<ZRSoupIndexRegistry> ZRSoupIndexRegistryPtr;

#endif
