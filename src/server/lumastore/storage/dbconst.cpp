// The database server's name table, system index fields, user index field
// registry, stop-list table and key entry points.
#include "server/lumastore/storage/dbconst.h"

#include <strings.h>

#include <cstring>
#include <iostream>
#include <ostream>

#include "common/utils/zrassert.h"
#include "server/lumastore/storage/dblangkeyword.h"
#include "server/lumastore/storage/zrhint.h"

namespace {

// The location text handed to every ZR_ASSERT in this file.
const char kPath[] = "src/server/lumastore/storage/dbconst";

// ZR_DBCONST_NAMES is an X-macro of (accessor, text) pairs; this expansion keeps only each text,
// so kNames follows the macro's order and is indexed by name id.
#define ZR_DBCONST_TEXT(accessor, text) text,
const char* const kNames[] = {ZR_DBCONST_NAMES(ZR_DBCONST_TEXT)};
#undef ZR_DBCONST_TEXT

// Attribute names copied into the table's reserved set; DbConst::reservedNames() exposes them.
const char* const kReserved[] = {
    "TType",     "TLink",       "TUserLock",      "TLinkDest",    "TUser",   "TServer",
    "TGroup",    "TCollMember", "TCollection",    "TDocument",    "TAnchor", "TCluster",
    "TServColl", "Type",        "CollectionType", "DocumentType", "GOid",    "ObjectID",
    "Account",   "Passwd",      "Host",           "Group"};

// The system index fields by their fixed order number.
const struct {
  // The index field's attribute name, matched exactly and case-sensitively by systemField.
  const char* attribute;
  // One of the DBIndexField kind constants; DBIndexField::create turns it into a field object.
  int32_t kind;
} kSystemFields[] = {
    {"Hint", DBIndexField::kHint},
    {"UName", DBIndexField::kNameKey},
    {"UGroup", DBIndexField::kNameKey},
    {"UServer", DBIndexField::kNameKey},
    {"Host", DBIndexField::kNameKey},
    {"Group", DBIndexField::kNameKey},
    {"Title", DBIndexField::kLangKeyword},
    {"Name", DBIndexField::kNameKey},
    {"TimeCreated", DBIndexField::kTime},
    {"TimeModified", DBIndexField::kTime},
    {"RemoteID", DBIndexField::kGOID},
    {"Repl", DBIndexField::kGOID},
    {"Author", DBIndexField::kNameKey},
    {"Keyword", DBIndexField::kLangKeyword},
    {"ZR_LockedObject", DBIndexField::kObjectRef},
    {"ZR_Subscriber", DBIndexField::kNameKey},
    {"ZR_DC_ClassName", DBIndexField::kNameKey},
    {"ZR_BirthPlaceID", DBIndexField::kGOID},
    {"ZR_BirthPlaceHint", DBIndexField::kGOID},
    {"ZR_BirthTimeCreated", DBIndexField::kTime},
    {"ZR_DC_InstanceOf", DBIndexField::kNameKey},
};
// 21 entries. The table's constructor asserts that all 21 names stay distinct.
const int32_t kSystemFieldCount =
    static_cast<int32_t>(sizeof kSystemFields / sizeof kSystemFields[0]);

// kindName and kindOfName index this by kind number from kKeyword to kGOID, so its order must
// follow those constants' values. Entry 0 is never matched.
const char* const kKindNames[] = {"",     "Keyword", "LangKeyword", "NameKey",
                                  "Time", "Hint",    "ObjectRef",   "DB_GOID"};

// A language's stop list in the table; ordered and compared by the code.
struct StopListEntry {
  // The list pointer is owned by DbConstTable, which deletes it in its destructor.
  StopListEntry() : list(nullptr) {}
  StopListEntry(const RString& c, DBStopList* l) : code(c), list(l) {}
  // Equality and order use only code, so an entry with a null list finds the stored one for the
  // same language.
  bool operator==(const StopListEntry& o) const { return code == o.code; }
  bool operator<(const StopListEntry& o) const { return code < o.code; }

  RString code;
  DBStopList* list;
};

// Folds a copy, so the caller's value stays as it is.
RString folded(const RString& value) {
  RString copy(value);
  copy.foldToAscii();
  return copy;
}

// A process-wide object made on first use and freed when its last holder
// lets go. Constant-initialised, so usable during static initialisation.
template <class T>
class SharedInstance {
 public:
  // Creates the object on first use, even with no holder. After a release to zero, the next call
  // builds a fresh one.
  T& get() {
    if (p_ == nullptr) p_ = new T;
    return *p_;
  }
  // The first holder forces creation; later holders only count.
  void hold() {
    if (users_++ == 0) get();
  }
  // The last holder's release frees the object and clears the pointer, so get() starts over.
  void release() {
    if (--users_ == 0) {
      delete p_;
      p_ = nullptr;
    }
  }

 private:
  // Default member initialisers keep instances constant-initialised, which is what makes first use
  // during static initialisation work.
  T* p_ = nullptr;
  int32_t users_ = 0;
};

// ---------------------------------------------------------------------------
// The user index field registry, shared by every handle.

struct UserRegistry {
  // The registry owns every field it holds.
  ~UserRegistry() {
    for (int32_t i = 0; i < fields.count(); ++i) delete fields[i].field;
  }
  // names and fields are filled in step, and lookups use a position in names to index fields. Both
  // sets must therefore order the same way, which add's assertion that a field's name equals its
  // key supports.
  RStringSet names;
  DBIndexFieldSet fields;
};

// Held by each live DBIndexInterface and freed when the last one is destroyed.
SharedInstance<UserRegistry> registry;

UserRegistry& users() { return registry.get(); }

}  // namespace

// ---------------------------------------------------------------------------
// The table

struct DbConstTable {
  DbConstTable();
  ~DbConstTable();

  RString names[DbConst::kNameCount];
  RString separators;
  DelimiterSet separatorSet;
  RStringSet reserved;
  RStringSet systemNames;
  DBIndexFieldSet systemFields;
  // Maps a position in sorted systemNames back to that name's place in kSystemFields.
  int32_t systemOrder[kSystemFieldCount];  // by position in systemNames
  // Being a DBIndexInterface, this member holds the user registry for as long as the table lives.
  DBIndexInterface userFields;
  RStringSet customNames;
  RSortedArray<StopListEntry> stopLists;
  // Set only by loadStopLists, and cleared again there when any file fails to read.
  bool stopListsEnabled = false;
  bool hashedKeys = false;
};

DbConstTable::DbConstTable() : separators(kWordSeparators) {
  // name ids run from 0 to kNameCount - 1, and kNames must have at least that many entries.
  for (int i = 0; i < DbConst::kNameCount; ++i) names[i] = kNames[i];
  separatorSet.set(kWordSeparators, kWordSeparatorCount);
  for (const char* r : kReserved) reserved.insert(r);
  for (int32_t order = 0; order < kSystemFieldCount; ++order) {
    systemNames.insert(kSystemFields[order].attribute);
    systemFields.insert(
        DBIndexField::create(kSystemFields[order].kind, kSystemFields[order].attribute));
  }
  // A duplicate attribute in kSystemFields would shrink either set below 21 and trip this.
  ZR_ASSERT(systemNames.count() == kSystemFieldCount && systemFields.count() == kSystemFieldCount,
            "DbConst: system index names and fields out of step", kPath);
  // Inverts the order. If names sort bytewise, "Author" (order 12) sits at position 0, so
  // systemOrder[0] = 12.
  for (int32_t order = 0; order < kSystemFieldCount; ++order) {
    int32_t pos;
    systemNames.find(kSystemFields[order].attribute, pos);
    systemOrder[pos] = order;
  }
}

// Frees the 21 system fields and every stop list that addStopList allocated.
DbConstTable::~DbConstTable() {
  for (int32_t i = 0; i < systemFields.count(); ++i) delete systemFields[i].field;
  for (int32_t i = 0; i < stopLists.count(); ++i) delete stopLists[i].list;
}

namespace {

SharedInstance<DbConstTable> dbConstTable;

// Creates the table on demand even when no DbConst holds it.
DbConstTable& t() { return dbConstTable.get(); }

}  // namespace

DbConst::DbConst() {
  // Each DbConst keeps the shared table alive. The last destructor frees it, and with it the
  // userFields member's registry hold.
  dbConstTable.hold();
  zr_trace("DbConst::DbConst()");
}

DbConst::~DbConst() {
  zr_trace("DbConst::~DbConst()");
  dbConstTable.release();
}

// id must be below kNameCount; it is not checked here.
const RString& DbConst::name_(int id) { return t().names[id]; }
const RString& DbConst::separators() { return t().separators; }
const DelimiterSet& DbConst::separatorSet() { return t().separatorSet; }
const RStringSet& DbConst::reservedNames() { return t().reserved; }
const RStringSet& DbConst::systemIndexNames() { return t().systemNames; }
const DBIndexFieldSet& DbConst::systemIndexFields() { return t().systemFields; }
DBIndexInterface& DbConst::userIndexFields() { return t().userFields; }
RStringSet& DbConst::customIndexNames() { return t().customNames; }
bool DbConst::hashedKeys() { return t().hashedKeys; }
void DbConst::setHashedKeys(bool on) { t().hashedKeys = on; }
bool DbConst::stopListsEnabled() { return t().stopListsEnabled; }

// Binary search over systemNames with one three-way comparison per step. It relies on systemNames
// being ordered by bytes and then by length, with systemFields in the same positions. Example:
// "Time" against "TimeCreated" compares equal over 4 bytes, then c = 4 - 11 = -7, so the shorter
// name sorts first.
DBIndexField* DbConst::systemField(const RString& attribute) {
  // A binary search with one three-way comparison per step (the set's own
  // find compares twice): every value to be indexed comes through here.
  const DbConstTable& table = t();
  const char* a = attribute.chars();
  const int32_t alen = attribute.length();
  int32_t lo = 0, hi = table.systemNames.count();
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    const RString& name = table.systemNames[mid];
    const int32_t nlen = name.length();
    // Compares only the shorter length; equal prefixes fall through to the length difference.
    int c = std::memcmp(a, name.chars(), static_cast<size_t>(alen < nlen ? alen : nlen));
    if (c == 0) c = alen - nlen;
    if (c == 0) return table.systemFields[mid].field;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

// Returns -1 for names outside the system set, otherwise the position in kSystemFields (for
// example "Hint" gives 0).
int32_t DbConst::systemIndexOrder(const RString& attribute) {
  int32_t pos;
  if (!t().systemNames.find(attribute, pos)) return -1;
  return t().systemOrder[pos];
}

// ---------------------------------------------------------------------------
// Stop lists

bool DbConst::addStopList(const RString& code) {
  int32_t pos;
  StopListEntry entry(code, nullptr);
  // A code already present returns false and allocates nothing.
  if (t().stopLists.find(entry, pos)) return false;
  entry.list = new DBStopList;
  t().stopLists.insert(entry);
  return true;
}

DBStopList* DbConst::stopList(const RString& code) {
  const RSortedArray<StopListEntry>& lists = t().stopLists;
  int32_t pos;
  // The empty check comes before find.
  if (lists.count() == 0 || !lists.find(StopListEntry(code, nullptr), pos)) return nullptr;
  return lists[pos].list;
}

// Enables stop lists first, then reads "stoplists/stoplist.<code>" for each language in code
// order. The first failure disables them and stops; lists read before it keep their contents.
bool DbConst::loadStopLists() {
  DbConstTable& table = t();
  table.stopListsEnabled = true;
  for (int32_t i = 0; i < table.stopLists.count(); ++i) {
    RString path = RString("stoplists/stoplist.") + table.stopLists[i].code;
    std::cerr << "INFO: Reading stoplist file '" << path << "'..." << std::endl;
    if (!table.stopLists[i].list->read(path)) {
      std::cerr << "WARNING: Error on reading current stoplist file, stoplists disabled."
                << std::endl;
      table.stopListsEnabled = false;
      return false;
    }
  }
  return true;
}

bool DbConst::enableStopLists(const RString& setting) {
  const char* v = setting.chars();
  // Only "on" or "true" in any case, or exactly "1", turn lists on; any other setting returns the
  // current state unchanged.
  if (strcasecmp(v, "on") != 0 && strcasecmp(v, "true") != 0 && strcmp(v, "1") != 0)
    return stopListsEnabled();
  // Adding an existing code is a no-op, so a repeated call only rereads the files.
  addStopList("en");
  addStopList("de");
  return loadStopLists();
}

// ---------------------------------------------------------------------------
// Key entry points

int32_t DbConst::IndexPrepValue(const RString& attribute, const RString& value, RStringSet& keys) {
  if (verbose_flag) {
    zr_trace("DbConst::IndexPrepValue()");
    zr_trace((RString("Field = ") + attribute + "; Value = " + value).chars());
  }
  DBIndexField* field = systemField(attribute);
  // Non-system attributes and empty values give 0 and leave keys as they are.
  if (field == nullptr || value.length() == 0) return 0;
  // The field's return is the size of keys after insertion, earlier entries included, not the
  // number added.
  return field->IndexPrepValue(value, keys);
}

int32_t DbConst::IndexPrepUserValue(const RString& attribute, const RString& value,
                                    RStringSet& keys) {
  zr_trace("DbConst::IndexPrepUserValue()");
  // Unlike the system path, an empty value is still passed to the field.
  DBIndexField* field = t().userFields.getFieldByName(attribute);
  if (field == nullptr) return 0;
  return field->IndexPrepValue(value, keys);
}

int32_t DbConst::IndexPrepValues(const RString& attribute, const RStringArray& values,
                                 RStringSet& keys) {
  // Clears keys first, unlike the single-value entry points, which add to what the caller passed.
  keys.clear();
  DBIndexField* field = systemField(attribute);
  if (field == nullptr) return 0;
  // Each field inserts into the set directly: the same union as computing
  // every value's keys apart and merging them.
  for (int32_t i = 0; i < values.count(); ++i)
    if (values[i].length() != 0) field->IndexPrepValue(values[i], keys);
  return keys.count();
}

int32_t DbConst::IndexPrepQueryValue(const RString& attribute, const RString& value,
                                     RStringSet& keys) {
  // System fields are checked first, so a user field sharing a system name is never used here.
  if (DBIndexField* field = systemField(attribute))
    return value.length() == 0 ? 0 : field->IndexPrepQueryValue(value, keys);
  if (DBIndexField* field = t().userFields.getFieldByName(attribute))
    return field->IndexPrepQueryValue(value, keys);
  return 0;
}

RString DbConst::GetKeyFName(const RString& attribute) {
  if (DBIndexField* field = systemField(attribute)) return field->getKeyFName();
  if (DBIndexField* field = t().userFields.getFieldByName(attribute)) return field->getKeyFName();
  // An empty name means the attribute has no system or user field.
  return RString();
}

// ---------------------------------------------------------------------------
// Index fields

int32_t DBIndexField::IndexPrepValue(const RString& value, RStringSet& keys) const {
  // The base kind gives the whole folded value as one key; an empty result adds nothing.
  RString key = folded(value);
  if (key.length() != 0) keys.insert(key);
  return keys.count();
}

int32_t DBIndexField::IndexPrepQueryValue(const RString& value, RStringSet& keys) const {
  return IndexPrepValue(value, keys);
}

const char* DBIndexField::kindName(int32_t kind) {
  // Any number outside kKeyword..kGOID yields the empty name.
  return kind >= kKeyword && kind <= kGOID ? kKindNames[kind] : "";
}

// Case-insensitive. The loop starts at kKeyword, so the empty entry 0 never matches, and an
// unknown word gives kNone.
int32_t DBIndexField::kindOfName(const RString& word) {
  for (int32_t kind = kKeyword; kind <= kGOID; ++kind)
    if (strcasecmp(word.chars(), kKindNames[kind]) == 0) return kind;
  return kNone;
}

// The caller owns the new field; an unknown kind gives null.
DBIndexField* DBIndexField::create(int32_t kind, const RString& attribute) {
  switch (kind) {
    case kKeyword:
      return new DBKeywordField(attribute);
    case kLangKeyword:
      return new DBLangKeywordField(attribute);
    case kNameKey:
      return new DBNameKeyField(attribute);
    case kTime:
      return new DBTimeField(attribute);
    case kHint:
      return new DBHintField(attribute);
    case kObjectRef:
      return new DBObjectRefField(attribute);
    case kGOID:
      return new DBGOIDField(attribute);
    default:
      return nullptr;
  }
}

int32_t DBKeywordField::IndexPrepValue(const RString& value, RStringSet& keys) const {
  // Splits the folded value at the word separators and inserts the words with an empty prefix.
  insertPrefixedWords(folded(value), DbConst::separatorSet(), RString(), keys);
  return keys.count();
}

int32_t DBNameKeyField::IndexPrepValue(const RString& value, RStringSet& keys) const {
  RString word;
  int pos = 0;
  // Only the first space-delimited token of the folded value becomes a key, so each value yields
  // at most one key.
  if (folded(value).nextToken(pos, ' ', word)) keys.insert(word);
  return keys.count();
}

// No folding: the value itself is the key, taken case and all.
int32_t DBVerbatimField::IndexPrepValue(const RString& value, RStringSet& keys) const {
  if (value.length() != 0) keys.insert(value);
  return keys.count();
}

template <>
void RArrayBase<FieldByName<DBIndexField>>::print(std::ostream& os) const {
  // Prints the names of the non-null fields, each followed by a space, then ends the line.
  for (int32_t i = 0; i < count_; ++i)
    if (elems_[i].field) os << elems_[i].field->getFieldName() << ' ';
  os << std::endl;
}

// ---------------------------------------------------------------------------
// DBIndexInterface

DBIndexInterface::DBIndexInterface() { registry.hold(); }

DBIndexInterface::~DBIndexInterface() { registry.release(); }

int32_t DBIndexInterface::add(const RString& name, DBIndexField* field) {
  // The field must index exactly name, which keeps names and fields ordered alike.
  ZR_ASSERT(field != nullptr && field->getFieldName() == name,
            "DBIndexInterface::add: the field must index the name", kPath);
  UserRegistry& r = users();
  if (r.names.insert(name)) {
    r.fields.insert(field);
  } else if (getFieldByName(name) != field) {
    // The caller's pointer is invalid after this; the first field registered for the name stays in
    // use.
    delete field;  // the first registration stays
  }
  // One less than the number of registered names, whether or not name was new.
  return r.names.count() - 1;
}

RString DBIndexInterface::getName(int32_t pos) const { return users().names[pos]; }

DBIndexField* DBIndexInterface::getField(int32_t pos) const { return users().fields[pos].field; }

DBIndexField* DBIndexInterface::getFieldByName(const RString& name) const {
  UserRegistry& r = users();
  int32_t pos;
  if (r.names.count() == 0 || !r.names.find(name, pos)) return nullptr;
  return r.fields[pos].field;
}

bool DBIndexInterface::hasField(const RString& name) const {
  return getFieldByName(name) != nullptr;
}

int32_t DBIndexInterface::count() const { return users().fields.count(); }

bool DBIndexInterface::isValidName(const RString& name) {
  // ZR_ names are refused except ZR_BirthPlaceID and ZR_BirthTimeCreated. Otherwise only ASCII
  // letters, digits, '-', '.' and '_' are allowed, and an empty name passes.
  if (name.startsWith("ZR_") && name != "ZR_BirthPlaceID" && name != "ZR_BirthTimeCreated")
    return false;
  for (int i = 0; i < name.length(); ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// One line per registered name. It checks that the field found by name and the field at the same
// position index the same attribute, which fails when names and fields have fallen out of step.
RString DBIndexInterface::printIndexes() const {
  RString out("DBIndexInterface::printIndexes() :\n");
  for (int32_t i = 0; i < users().names.count(); ++i) {
    RString name = getName(i);
    out += name;
    if (hasField(name)) {
      DBIndexField* byName = getFieldByName(name);
      DBIndexField* atPos = getField(i);
      bool same = byName && atPos && byName->getFieldName() == atPos->getFieldName();
      out += "; getFieldByName() ";
      out += same ? "is OK" : "does not work correctly";
    } else {
      out += ": NO VALID FIELD NAME";
    }
    out += '\n';
  }
  return out;
}
