/*
 * Reads and writes the id and number columns of a relation-table row by checking the stored
 * value's type, and builds equality queries on an id column; a value of any other type reads as an
 * empty id or 0.
 */
#include "server/lumastore/hierarchy/dbrowvalues.h"

ObjectID idAt(const ZRTable& row, int32_t column) {
  // dynamic_cast yields null for a value of another type, or for a null value, so a mismatch reads
  // as a default ObjectID instead of failing; the high word is dropped.
  const ZRUnsigned64* v = dynamic_cast<const ZRUnsigned64*>(row.value(column));
  return v != nullptr ? ObjectID(v->low()) : ObjectID();
}

uint32_t numberAt(const ZRTable& row, int32_t column) {
  const ZRUnsigned32* v = dynamic_cast<const ZRUnsigned32*>(row.value(column));
  return v != nullptr ? v->value() : 0;
}

void setIdAt(ZRTable& row, int32_t column, ObjectID id) { row.setValue(column, idValue(id)); }

void setNumberAt(ZRTable& row, int32_t column, uint32_t value) {
  row.setValue(column, ZRUnsigned32(value));
}

void queryById(ZRQuery& query, int32_t column, ObjectID id) {
  const ZRUnsigned64 v = idValue(id);
  query.setTerm(column, ZRQueryValueTerm::kEqual, &v);
}

ZRTableResultPtr selectById(ZRTableInterface& table, int32_t column, ObjectID id) {
  ZRQuery query;
  queryById(query, column, id);
  return table.select(query);
}
