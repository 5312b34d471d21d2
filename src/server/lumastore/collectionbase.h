// CollectionBase: the record of a collection (stored
// "TLinkDest=Collection"). Its layer reads the link-destination attributes
// and Name. The first subtype line (TCollection, CollectionType, TContainer
// or ContainerType) hands over to ServColl, Query or Class when its value
// names one; any other value (Cluster, say) is the subtype, and once the
// subtype is set further subtype lines stay in pers_.
#ifndef ZR_SERVER_LUMASTORE_COLLECTIONBASE_H
#define ZR_SERVER_LUMASTORE_COLLECTIONBASE_H

#include "server/lumastore/linkdestbase.h"

class CollectionBase : public LinkDestBase {
  ZR_RECORD_CLASS(CollectionBase)

 public:
  CollectionBase() {}

  bool isA(const RString& n) const override { return n == name() || LinkDestBase::isA(n); }
  RString storedHeader() const override;
  RString clientHeader() const override;
  Base* makeObject(const BaseObject* bo, int32_t position) const override;
  int32_t getKeys(IndexKeyMap& keys) const override;

  const RStringSet& names() const { return names_; }
  const RString& subtype() const { return subtype_; }
  bool addName(const RString& v) { return names_.insert(v); }
  bool removeName(const RString& v) { return names_.remove(v); }
  void setSubtype(const RString& v) { subtype_ = v; }

 protected:
  // The trace of a subtype's parse: its header line and the record's text.
  static void traceParse(const char* header, const BaseObject* bo);
  // Empties keys and adds those of the collection's fields.
  void addCollectionKeys(IndexKeyMap& keys) const;

 private:
  RStringSet names_;
  RString subtype_;
};

#endif
