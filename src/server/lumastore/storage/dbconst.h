// DbConst: the database server's process-wide table of names and index
// fields, and the entry points that turn attribute values into index keys.
//
// The table holds the attribute, type and line-prefix names (accessors
// named after them: DbConst::Title() is "Title", DbConst::NameEq() "Name=",
// DbConst::ROidEq() "RemoteID=", DbConst::TypeDocument() the type name
// "Document"; see ZR_DBCONST_NAMES), the 22 word separators with their prepared
// delimiter set, the reserved names that no user-defined index may take,
// the 21 system index fields with their fixed order numbers, the registry
// of user index fields, the stop-list table and two flags (stop lists
// enabled, hashed keys), both false at creation.
//
// Lifetime: every unit that includes this header holds one static DbConst;
// the first constructed builds the table, the last destroyed frees it. The
// accessors also build it on first use, so code that runs before any unit's
// static objects finds it too. The names and the system fields never
// change; the user fields, the stop lists and the flags are set while the
// server reads its configuration, before any object is indexed.
//
// Keys. A key set is an RStringSet (sorted, unique; keys already in it stay
// and are counted). Each field kind makes these keys of one value:
//   1 Keyword      every word of the folded value (foldToAscii)
//   2 LangKeyword  language code + each word of the filtered text, stop
//                  words left out (dblangkeyword.h)
//   3 NameKey      the first blank-separated word of the folded value
//   4 Time, 6 ObjectRef, 7 DB_GOID   the value itself, when not empty
//   5 Hint         "N"/"T"/"K" keys of the parsed location hint (zrhint.h)
// Values may hold any bytes: a NUL ends the text, nothing reads past it, and
// no value makes key preparation fail; the keys are stored, so their form
// never changes.
//
// Single-threaded: the tables are read-only while objects are indexed.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_DBCONST_H
#define ZR_SERVER_LUMASTORE_STORAGE_DBCONST_H

#include <cstdint>

#include "common/kestova/kvconst.h"
#include "common/utils/rarray.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class DBStopList;

// One indexed attribute of the database server.
class DBIndexField {
 public:
  enum Kind {
    kNone = 0,
    kKeyword = 1,
    kLangKeyword = 2,
    kNameKey = 3,
    kTime = 4,
    kHint = 5,
    kObjectRef = 6,
    kGOID = 7
  };

  virtual ~DBIndexField() {}
  DBIndexField(const DBIndexField&) = delete;
  DBIndexField& operator=(const DBIndexField&) = delete;

  int32_t getType() const { return kind; }
  virtual const RString& getFieldName() const { return name; }
  // Inserts the keys of value; returns the set's count. Base: the folded
  // value when not empty.
  virtual int32_t IndexPrepValue(const RString& value, RStringSet& keys) const;
  // The keys of a query value; calls IndexPrepValue.
  virtual int32_t IndexPrepQueryValue(const RString& value, RStringSet& keys) const;
  // The key field a query looks up: the attribute name.
  virtual RString getKeyFName() const { return getFieldName(); }

  // "Keyword", "LangKeyword", "NameKey", "Time", "Hint", "ObjectRef",
  // "DB_GOID" for kinds 1..7; "" for any other.
  static const char* kindName(int32_t kind);
  // The kind of a type name, compared without regard to case; 0 if none.
  static int32_t kindOfName(const RString& word);
  // A new field of kind 1..7 for attribute, owned by the caller; null for
  // any other kind.
  static DBIndexField* create(int32_t kind, const RString& attribute);

 protected:
  DBIndexField(const RString& attribute, int32_t k) : kind(k), name(attribute) {}

  int32_t kind;
  RString name;
};

class DBKeywordField : public DBIndexField {
 public:
  explicit DBKeywordField(const RString& attribute) : DBIndexField(attribute, kKeyword) {}
  int32_t IndexPrepValue(const RString& value, RStringSet& keys) const override;
};

class DBNameKeyField : public DBIndexField {
 public:
  explicit DBNameKeyField(const RString& attribute) : DBIndexField(attribute, kNameKey) {}
  int32_t IndexPrepValue(const RString& value, RStringSet& keys) const override;
};

// Kinds 4, 6 and 7: the value itself.
class DBVerbatimField : public DBIndexField {
 public:
  int32_t IndexPrepValue(const RString& value, RStringSet& keys) const override;

 protected:
  DBVerbatimField(const RString& attribute, int32_t k) : DBIndexField(attribute, k) {}
};

class DBTimeField : public DBVerbatimField {
 public:
  explicit DBTimeField(const RString& attribute) : DBVerbatimField(attribute, kTime) {}
};

class DBObjectRefField : public DBVerbatimField {
 public:
  explicit DBObjectRefField(const RString& attribute) : DBVerbatimField(attribute, kObjectRef) {}
};

class DBGOIDField : public DBVerbatimField {
 public:
  explicit DBGOIDField(const RString& attribute) : DBVerbatimField(attribute, kGOID) {}
};

// Field pointers ordered by attribute name (the same set type as the
// session server's IndexFieldSet).
typedef RSortedArray<FieldByName<DBIndexField>> DBIndexFieldSet;

// The field names, each followed by a blank, then newline and flush.
template <>
void RArrayBase<FieldByName<DBIndexField>>::print(std::ostream& os) const;

// A handle on the process-wide registry of user-defined index fields (the
// "customindex" settings). Every handle sees the same registry; the first
// creates it, the last frees it with its fields. Names and fields are kept
// sorted by name, position i of the one belonging to position i of the
// other; positions run 0..count()-1 and are not checked.
class DBIndexInterface {
 public:
  DBIndexInterface();
  ~DBIndexInterface();
  DBIndexInterface(const DBIndexInterface&) = delete;
  DBIndexInterface& operator=(const DBIndexInterface&) = delete;

  // Registers field under name and takes it over; a name already registered
  // keeps its first field (field is then deleted). Returns count() - 1.
  // REQUIRES: field not null and field->getFieldName() == name.
  int32_t add(const RString& name, DBIndexField* field);
  RString getName(int32_t pos) const;
  DBIndexField* getField(int32_t pos) const;
  DBIndexField* getFieldByName(const RString& name) const;
  bool hasField(const RString& name) const;
  int32_t count() const;
  // Letters, digits, '-', '.', '_' only, and no "ZR_" prefix other than
  // ZR_BirthPlaceID and ZR_BirthTimeCreated. The registry is not consulted.
  static bool isValidName(const RString& name);
  // "DBIndexInterface::printIndexes() :" and one line per registered name.
  RString printIndexes() const;
};

// The names, as (accessor, text) pairs.
#define ZR_DBCONST_NAMES(X)                            \
  X(ZR_LockedObject, "ZR_LockedObject")                \
  X(ZR_KeyQuery, "ZR_KeyQuery")                        \
  X(ZR_ContentQuery, "ZR_ContentQuery")                \
  X(ZR_Subscriber, "ZR_Subscriber")                    \
  X(Class, "Class")                                    \
  X(ZR_DC_ClassName, "ZR_DC_ClassName")                \
  X(ZR_DC_InstanceOf, "ZR_DC_InstanceOf")              \
  X(Method, "Method")                                  \
  X(ZR_DC_MethodName, "ZR_DC_MethodName")              \
  X(ZR_BirthPlaceID, "ZR_BirthPlaceID")                \
  X(ZR_BirthPlaceHint, "ZR_BirthPlaceHint")            \
  X(ZR_BirthTimeCreated, "ZR_BirthTimeCreated")        \
  X(Author, "Author")                                  \
  X(DocumentType, "DocumentType")                      \
  X(Group, "Group")                                    \
  X(Server, "Server")                                  \
  X(Hint, "Hint")                                      \
  X(Host, "Host")                                      \
  X(Keyword, "Keyword")                                \
  X(Name, "Name")                                      \
  X(ObjectID, "ObjectID")                              \
  X(Parent, "Parent")                                  \
  X(Passwd, "Passwd")                                  \
  X(Path, "Path")                                      \
  X(Rights, "Rights")                                  \
  X(Size, "Size")                                      \
  X(Subdocs, "Subdocs")                                \
  X(TimeCreated, "TimeCreated")                        \
  X(TimeModified, "TimeModified")                      \
  X(RemoteID, "RemoteID")                              \
  X(Repl, "Repl")                                      \
  X(TimeExpire, "TimeExpire")                          \
  X(TimeOpen, "TimeOpen")                              \
  X(Title, "Title")                                    \
  X(Description, "Description")                        \
  X(Type, "Type")                                      \
  X(UGroup, "UGroup")                                  \
  X(UServer, "UServer")                                \
  X(UName, "UName")                                    \
  X(Account, "Account")                                \
  X(Price, "Price")                                    \
  X(TypeUserLock, "UserLock")                          \
  X(TypeMetaInfo, "MetaInfo")                          \
  X(TypeServColl, "ServColl")                          \
  X(TypeQuery, "Query")                                \
  X(TypeAnchor, "Anchor")                              \
  X(TypeDocument, "Document")                          \
  X(TypeLink, "Link")                                  \
  X(TypeUser, "User")                                  \
  X(ZR_LockedObjectEq, "ZR_LockedObject=")             \
  X(GroupEq, "Group=")                                 \
  X(ServerEq, "Server=")                               \
  X(HintEq, "Hint=")                                   \
  X(HostEq, "Host=")                                   \
  X(KeywordEq, "Keyword=")                             \
  X(NameEq, "Name=")                                   \
  X(PasswdEq, "Passwd=")                               \
  X(SizeEq, "Size=")                                   \
  X(UGroupEq, "UGroup=")                               \
  X(UServerEq, "UServer=")                             \
  X(UNameEq, "UName=")                                 \
  X(AccountEq, "Account=")                             \
  X(PriceEq, "Price=")                                 \
  X(ROidEq, "RemoteID=")                               \
  X(ReplEq, "Repl=")                                   \
  X(SystemUser, "system")                              \
  X(AnonymousUser, "anonymous")                        \
  X(DeletedObjectIdEq, "DbjectID=")                    \
  X(ObjectDbFile, "Object.db")                         \
  X(LinkAnchorFile, "Link-Anchor.rel")                 \
  X(AnchorDocumentFile, "Anchor-Document.rel")         \
  X(DocumentCollectionFile, "Document-Collection.rel") \
  X(CollectionCollectionFile, "Collection-Collection.rel")

class DbConst {
 public:
  DbConst();
  ~DbConst();
  DbConst(const DbConst&) = delete;
  DbConst& operator=(const DbConst&) = delete;

#define ZR_DBCONST_ID(accessor, text) k##accessor,
  enum NameId { ZR_DBCONST_NAMES(ZR_DBCONST_ID) kNameCount };
#undef ZR_DBCONST_ID
#define ZR_DBCONST_ACCESSOR(accessor, text) \
  static const RString& accessor() { return name_(k##accessor); }
  ZR_DBCONST_NAMES(ZR_DBCONST_ACCESSOR)
#undef ZR_DBCONST_ACCESSOR

  // The 22 separators and their delimiter set.
  static const RString& separators();
  static const DelimiterSet& separatorSet();
  // The names a user-defined index may not take.
  static const RStringSet& reservedNames();

  // The 21 system-indexed attributes and their fields, position by position.
  static const RStringSet& systemIndexNames();
  static const DBIndexFieldSet& systemIndexFields();
  // The system field of attribute, or null.
  static DBIndexField* systemField(const RString& attribute);
  // The fixed order number (0..20) of a system-indexed attribute, else -1.
  static int32_t systemIndexOrder(const RString& attribute);

  static DBIndexInterface& userIndexFields();
  // The custom index names the configuration registered.
  static RStringSet& customIndexNames();

  static bool hashedKeys();
  static void setHashedKeys(bool on);

  // Stop lists (dblangkeyword.h). addStopList registers an empty list for a
  // language code unless it has one (false then); stopList is null for a
  // code without one.
  static bool addStopList(const RString& code);
  static DBStopList* stopList(const RString& code);
  static bool stopListsEnabled();
  // Sets the flag and reads "stoplists/stoplist.<code>" (relative to the
  // working directory) for every registered code in code order, with an
  // "INFO: Reading stoplist file '...'..." line each; the first failure
  // writes "WARNING: Error on reading current stoplist file, stoplists
  // disabled.", clears the flag and returns false.
  static bool loadStopLists();
  // The "stoplists_enabled" setting: "on", "true" or "1" (any case)
  // registers "en" and "de" and loads the lists; any other value leaves
  // them off. Returns whether stop lists are in use afterwards.
  static bool enableStopLists(const RString& setting);

  // The keys of one value of a system-indexed attribute; 0, adding nothing,
  // for another attribute or an empty value.
  static int32_t IndexPrepValue(const RString& attribute, const RString& value, RStringSet& keys);
  // The keys of one value of a user-indexed attribute (empty values too);
  // 0 for an attribute without a user field.
  static int32_t IndexPrepUserValue(const RString& attribute, const RString& value,
                                    RStringSet& keys);
  // Empties keys, then adds the keys of each non-empty value of a
  // system-indexed attribute.
  static int32_t IndexPrepValues(const RString& attribute, const RStringArray& values,
                                 RStringSet& keys);
  // Query keys: the system field (0 for an empty value), else the user field.
  static int32_t IndexPrepQueryValue(const RString& attribute, const RString& value,
                                     RStringSet& keys);
  // The key field name of the system field, else the user field, else "".
  static RString GetKeyFName(const RString& attribute);

 private:
  static const RString& name_(int id);
};

static DbConst dbConst_;

#endif
