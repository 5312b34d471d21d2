// DocumentBase: the record of a document (stored "TCollMember=Document").
// Its layer reads Price, Name and the birth place, birth time and
// instance-of lines; its type line TDocument hands over to Method, and any
// other TDocument value is the document type (the last one wins).
#ifndef ZR_SERVER_LUMASTORE_DOCUMENTBASE_H
#define ZR_SERVER_LUMASTORE_DOCUMENTBASE_H

#include "server/lumastore/collmemberbase.h"

class DocumentBase : public CollMemberBase {
  ZR_RECORD_CLASS(DocumentBase)

 public:
  DocumentBase() {}

  bool isA(const RString& n) const override { return n == name() || CollMemberBase::isA(n); }
  RString storedHeader() const override;
  RString clientHeader() const override;
  Base* makeObject(const BaseObject* bo, int32_t position) const override;
  int32_t getKeys(IndexKeyMap& keys) const override;

  const RString& documentType() const { return documentType_; }
  const RString& price() const { return price_; }
  const RStringSet& names() const { return names_; }
  void setDocumentType(const RString& v) { documentType_ = v; }
  void setPrice(const RString& v) { price_ = v; }
  bool addName(const RString& v) { return names_.insert(v); }
  bool removeName(const RString& v) { return names_.remove(v); }

 private:
  RString documentType_, price_;
  RStringSet names_;
};

#endif
