/*
 * Reads and writes the document layer of a record. storedHeader and clientHeader append the price,
 * the names and the document type to the collection-member text. makeObject parses those lines
 * back and merges them into the result, and getKeys supplies the index keys.
 */
#include "server/lumastore/documentbase.h"

#include "server/lumastore/storage/dbconst.h"

ZR_RECORD_CLASS_DEFINE(DocumentBase, CollMemberBase, "Document")

RString DocumentBase::storedHeader() const {
  RString out = CollMemberBase::storedHeader();
  out += "TCollMember=Document\n";
  appendValue(out, "Price", price_);
  appendSet(out, "Name", names_);
  appendLine(out, "TDocument", documentType_);  // always, empty when there is none
  return out;
}

RString DocumentBase::clientHeader() const {
  RString out("Type=Document\n");
  appendValue(out, "DocumentType", documentType_);
  appendLinkDestLines(out);
  appendValue(out, "Price", price_);
  appendSet(out, "Name", names_);
  return out;
}

Base* DocumentBase::makeObject(const BaseObject* bo, int32_t position) const {
  DocumentBase layer;
  DocumentBase* result =
      parseLayer<DocumentBase>(bo, position, [&layer](const Line& line, const Base*& prototype) {
        if (line.is("Price")) {
          layer.price_ = line.value();
        } else if (line.is("Name")) {
          layer.names_.insert(line.value());
        } else if (line.is("TDocument")) {
          if ((prototype = prototypes().find(line.valueBytes, line.valueLength)) != nullptr)
            return kHandOver;
          layer.documentType_ = line.value();
        } else if (!layer.takeLinkDest(line, kBirthAndInstance)) {
          return kRemainder;
        }
        return kTaken;
      });
  // The link-destination values, type, price and names gathered in layer are merged into the
  // result only after the whole parse.
  result->mergeLinkDest(layer);
  mergeValue(result->documentType_, layer.documentType_);
  mergeValue(result->price_, layer.price_);
  mergeSet(result->names_, layer.names_);
  return result;
}

int32_t DocumentBase::getKeys(IndexKeyMap& keys) const {
  addLinkDestKeys(keys);
  addKeys(keys, "Name", names_);
  // The price is indexed only under a user index.
  DBIndexInterface& fields = DbConst::userIndexFields();
  // Price keys are added only when "Price" is among the user index fields; the return value is the
  // total key count.
  for (int32_t i = 0; i < fields.count(); ++i)
    if (fields.getName(i) == "Price") addUserKeys(keys, "Price", price_);
  return keys.count();
}
