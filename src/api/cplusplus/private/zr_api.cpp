// What ZR_API itself implements: the three insert forms over insert, the
// destructor and the refusing clone.
#include "api/cplusplus/public/zr_api.h"

#include "api/cplusplus/private/apiassert.h"

namespace {

const char kPath[] = "src/api/cplusplus/private/zr_api";

// Adds key with value unless the object has a non-empty first value of key.
void addUnlessPresent(ZR_API_Object& o, const char* key, const char* value) {
  ZR_API_String present;
  if (!o.value(key, present)) o.insert(ZR_API_Attribute(key, value));
}

// Adds key with value (merged into a present key) when value is not empty.
void addWhenGiven(ZR_API_Object& o, const char* key, const ZR_API_String& value) {
  if (value.length() > 0) o.insert(ZR_API_Attribute(key, value));
}

// The parent of an insert: a given one merges into the parameters; an empty
// one names the root collection, as every empty identifier does, unless the
// parameters already name a "Parent".
void addParent(ZR_API_Object& parameters, const ZR_API_String& parent) {
  ZR_API_Attribute present;
  if (parent.length() > 0 || !parameters.attribute_by_key("Parent", present))
    parameters.insert(ZR_API_Attribute("Parent", parent));
}

}  // namespace

ZR_API::~ZR_API() {}

ZR_API_clone_Out ZR_API::clone(const ZR_API_clone_In&) {
  api_fail(kPath, __LINE__, "ZR_API::clone is not supported for this kind of API (abstract)");
}

ZR_API_insertDocument_Out ZR_API::insertDocument(const ZR_API_insertDocument_In& in) {
  ZR_API_insert_In ins;
  ins.object = in.object;
  addUnlessPresent(ins.object, "Type", "Document");
  ins.parameters = in.parameters;
  addParent(ins.parameters, in.parent);
  ins.content = in.content;
  ins.selector = in.selector;
  ins.options = in.options;
  const ZR_API_insert_Out r = insert(ins);
  ZR_API_insertDocument_Out out;
  out.error = r.error;
  out.object = r.object;
  return out;
}

ZR_API_insertCollection_Out ZR_API::insertCollection(const ZR_API_insertCollection_In& in) {
  ZR_API_insert_In ins;
  ins.object = in.object;
  addUnlessPresent(ins.object, "Type", "Document");
  addUnlessPresent(ins.object, "DocumentType", "collection");
  ins.parameters = in.parameters;
  addParent(ins.parameters, in.parent);
  ins.selector = in.selector;
  const ZR_API_insert_Out r = insert(ins);
  ZR_API_insertCollection_Out out;
  out.error = r.error;
  out.object = r.object;
  return out;
}

ZR_API_insertAnchor_Out ZR_API::insertAnchor(const ZR_API_insertAnchor_In& in) {
  ZR_API_insert_In ins;
  ins.object = in.object;
  addUnlessPresent(ins.object, "Type", "Anchor");
  ins.parameters = in.parameters;
  addWhenGiven(ins.parameters, "Doc", in.document);
  addWhenGiven(ins.parameters, "GDest", in.destination);
  addWhenGiven(ins.parameters, "Hint", in.hint);
  ins.selector = in.selector;
  const ZR_API_insert_Out r = insert(ins);
  ZR_API_insertAnchor_Out out;
  out.error = r.error;
  out.object = r.object;
  return out;
}
