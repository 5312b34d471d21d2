// The exchange records: the in-memory form of what an exchange file or a
// server says about objects.
//
//   ZRXAttribute  one attribute line: name and value ("name=value\n").
//   ZRXVersion    one version: its global id, its version numbers (signed;
//                 -1 and -1 for the experimental version) and its attribute
//                 lines in the order added; it owns the attributes.
//   ZRXObject     an object's versions in the order added; counted (held
//                 through Ref), it owns the versions.
//   ZRXAnchor     one anchor: its global id and owned attribute lines.
//   ZRXAnchors    a counted list of owned anchors.
//   ZRXContents   what the CONTENTS element of a file says about an export.
//
// Records are filled by their builder and then read; lookups are linear and
// the first match wins. Nothing here reports failure: a missing attribute
// or version is a null result.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXRECORDS_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXRECORDS_H

#include <cstdint>

#include "common/exchange/utils/ref.h"
#include "common/kestova/goid.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"
#include "kestova/utils/RVector.h"

class ZRXAttribute {
 public:
  ZRXAttribute() {}
  ZRXAttribute(const RString& name, const RString& value) : name_(name), value_(value) {}
  virtual ~ZRXAttribute() {}

  const RString& name() const { return name_; }
  const RString& value() const { return value_; }
  void setName(const RString& name) { name_ = name; }
  void setValue(const RString& value) { value_ = value; }
  // name, "=", value, "\n".
  RString text() const;

 private:
  RString name_;
  RString value_;
};

// An owned list of attribute lines, shared by versions and anchors.
class ZRXAttributeList {
 public:
  ZRXAttributeList() {}
  ~ZRXAttributeList();
  ZRXAttributeList(const ZRXAttributeList&) = delete;
  ZRXAttributeList& operator=(const ZRXAttributeList&) = delete;

  void add(const RString& name, const RString& value) {
    list_.append(new ZRXAttribute(name, value));
  }
  // The first attribute of exactly that name, or null (still owned here).
  ZRXAttribute* find(const RString& name) const;
  // Every line in order; "" when there are none.
  RString text() const;
  const RVector<ZRXAttribute*>& list() const { return list_; }

 private:
  RVector<ZRXAttribute*> list_;
};

class ZRXVersion {
 public:
  ZRXVersion(const GOid& goid, int32_t major, int32_t minor);
  // From object text: lines "name=value" separated by "\n" (empty lines and
  // lines without "=" are dropped; a name ends at the first "="). Every kept
  // line becomes an attribute, in text order; "GOid" lines set the goid
  // (GOid::fromString) and "ZR_Version" lines the numbers ("experimental":
  // -1 and -1; else the numbers before and after the first "." read as
  // strtoul base 0 does; without a "." the whole value gives both). The
  // last such line decides.
  explicit ZRXVersion(const RString& objectText);
  // The numbers of a "ZR_Version" value, read as the constructor above
  // reads them.
  static void numbersOf(const RString& versionText, int32_t* major, int32_t* minor);
  virtual ~ZRXVersion() {}
  ZRXVersion(const ZRXVersion&) = delete;
  ZRXVersion& operator=(const ZRXVersion&) = delete;

  void addAttribute(const RString& name, const RString& value) { attributes_.add(name, value); }
  ZRXAttribute* attribute(const RString& name) const { return attributes_.find(name); }
  // The attribute lines in order: the object record of this version.
  RString text() const { return attributes_.text(); }

  const GOid& goid() const { return goid_; }
  int32_t major() const { return major_; }
  int32_t minor() const { return minor_; }
  const RVector<ZRXAttribute*>& attributes() const { return attributes_.list(); }

 private:
  GOid goid_;
  int32_t major_;
  int32_t minor_;
  ZRXAttributeList attributes_;
};

class ZRXObject : public RefCounted {
 public:
  ZRXObject() {}
  ~ZRXObject() override;

  // Takes ownership.
  void addVersion(ZRXVersion* version) { versions_.append(version); }
  const RVector<ZRXVersion*>& versions() const { return versions_; }
  // The first version with both numbers equal, or null.
  ZRXVersion* version(int32_t major, int32_t minor) const;
  // Deletes version (held here): the last version moves into its place.
  // False, nothing changed, when version is not in the list.
  bool removeVersion(ZRXVersion* version);
  // Deletes every version.
  void clear();

 private:
  RVector<ZRXVersion*> versions_;
};

typedef Ref<ZRXObject> ZRXObjectPtr;

class ZRXAnchor {
 public:
  explicit ZRXAnchor(const GOid& goid) : goid_(goid) {}
  virtual ~ZRXAnchor() {}
  ZRXAnchor(const ZRXAnchor&) = delete;
  ZRXAnchor& operator=(const ZRXAnchor&) = delete;

  void addAttribute(const RString& name, const RString& value) { attributes_.add(name, value); }
  ZRXAttribute* attribute(const RString& name) const { return attributes_.find(name); }
  RString text() const { return attributes_.text(); }
  const GOid& goid() const { return goid_; }
  const RVector<ZRXAttribute*>& attributes() const { return attributes_.list(); }

 private:
  GOid goid_;
  ZRXAttributeList attributes_;
};

class ZRXAnchors : public RefCounted {
 public:
  ZRXAnchors() {}
  ~ZRXAnchors() override;

  // Takes ownership.
  void append(ZRXAnchor* anchor) { anchors_.append(anchor); }
  int32_t count() const { return anchors_.count(); }
  const RVector<ZRXAnchor*>& anchors() const { return anchors_; }

 private:
  RVector<ZRXAnchor*> anchors_;
};

// One file of an export history (a FILE element, or the CONTENTS element
// itself, named "NOT_SPECIFIED"). A value.
class ZRXContentsFile {
 public:
  enum Type { kComplete = 0, kIncremental = 1 };
  ZRXContentsFile() : type_(kComplete) {}
  ZRXContentsFile(const RString& name, int32_t type, const RString& date)
      : name_(name), type_(type), date_(date) {}
  virtual ~ZRXContentsFile() {}
  ZRXContentsFile(const ZRXContentsFile&) = default;
  ZRXContentsFile& operator=(const ZRXContentsFile&) = default;

  const RString& name() const { return name_; }
  int32_t type() const { return type_; }
  const RString& date() const { return date_; }

 private:
  RString name_;
  int32_t type_;
  RString date_;
};

class ZRXContents {
 public:
  ZRXContents();
  virtual ~ZRXContents() {}
  ZRXContents(const ZRXContents&) = delete;
  ZRXContents& operator=(const ZRXContents&) = delete;

  void addFile(const ZRXContentsFile& file) { files_.append(file); }
  void addObject(const GOid& goid) { objects_.append(goid); }
  void addObjects(const RVector<GOid>& goids);
  // Nothing happens for a name already present.
  void addUser(const RString& name) { users_.insert(name); }
  void addGroup(const RString& name) { groups_.insert(name); }
  void setUsers(const RStringSet& users) { users_ = users; }
  void setGroups(const RStringSet& groups) { groups_ = groups; }

  const RVector<ZRXContentsFile>& files() const { return files_; }
  const RVector<GOid>& objects() const { return objects_; }
  const RStringSet& users() const { return users_; }
  const RStringSet& groups() const { return groups_; }

  // A readable summary on standard output; kind names the kind of export
  // ("Export", "Configuration", ...).
  void print(const RString& kind) const;

  int32_t objectMode;      // 0 FULL, 1 PARTIAL
  int32_t authObjectMode;  // 0 FULL, 1 LIST, 2 SUBGROUPS
  int32_t versionMode;     // 0 ALL, 1 ACTUAL, 2 NO

 private:
  RVector<ZRXContentsFile> files_;
  RVector<GOid> objects_;
  RStringSet users_;
  RStringSet groups_;
};

#endif
