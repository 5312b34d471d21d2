/*
 * Extends the document record with a method name: both headers append a method type line and
 * ZR_DC_MethodName to the document layer's lines, and parsing takes back only that name.
 */
#include "server/lumastore/methodbase.h"

ZR_RECORD_CLASS_DEFINE(MethodBase, DocumentBase, "Method")

RString MethodBase::storedHeader() const {
  RString out = DocumentBase::storedHeader();
  out += "TDocument=Method\n";
  appendValue(out, "ZR_DC_MethodName", methodName_);
  return out;
}

RString MethodBase::clientHeader() const {
  RString out = DocumentBase::clientHeader();
  out += "DocumentType=Method\n";
  appendValue(out, "ZR_DC_MethodName", methodName_);
  return out;
}

Base* MethodBase::makeObject(const BaseObject* bo, int32_t position) const {
  RString methodName;
  MethodBase* result =
      parseLayer<MethodBase>(bo, position, [&methodName](const Line& line, const Base*&) {
        // Every other line goes back as kRemainder; a repeated name line keeps the last value.
        if (!line.is("ZR_DC_MethodName")) return kRemainder;
        methodName = line.value();
        return kTaken;
      });
  mergeValue(result->methodName_, methodName);
  return result;
}
