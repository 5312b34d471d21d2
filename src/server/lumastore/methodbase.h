// MethodBase: the record of a method, a document with a method name
// (stored "TDocument=Method" after the document layer's own, empty,
// "TDocument=" line).
#ifndef ZR_SERVER_LUMASTORE_METHODBASE_H
#define ZR_SERVER_LUMASTORE_METHODBASE_H

#include "server/lumastore/documentbase.h"

class MethodBase : public DocumentBase {
  ZR_RECORD_CLASS(MethodBase)

 public:
  MethodBase() {}

  bool isA(const RString& n) const override { return n == name() || DocumentBase::isA(n); }
  RString storedHeader() const override;
  RString clientHeader() const override;
  Base* makeObject(const BaseObject* bo, int32_t position) const override;

  const RString& methodName() const { return methodName_; }
  void setMethodName(const RString& v) { methodName_ = v; }

 private:
  RString methodName_;
};

#endif
