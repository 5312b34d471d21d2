// Values of the rows of the database server's relation tables.
//
// Object ids stand in 64-bit columns (ZRUnsigned64) with the high word 0
// ("0x00000000 0x00000002"); only the low word names the object. Counts,
// types and flags stand in 32-bit columns (ZRUnsigned32). These helpers
// read and write such columns of a ZRTable row and select the rows whose id
// column holds one object.
#ifndef ZR_SERVER_LUMASTORE_HIERARCHY_DBROWVALUES_H
#define ZR_SERVER_LUMASTORE_HIERARCHY_DBROWVALUES_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/utils/zrtype.h"
#include "server/lumastore/storage/zrnativetable.h"
#include "server/lumastore/storage/zrtable.h"

// The column type ids of the relation tables.
const int32_t kTypeUnsigned32 = 1;
const int32_t kTypeUnsigned64 = 3;

// Column positions of the two tables of the collection hierarchy
// ("ZRContainerTable", "ZRDocumentTable").
enum ContainerColumn : int32_t {
  kContainerId = 0,
  kContainerParent = 1,
  kContainerSearchable = 2,
  kContainerFlags = 3
};
enum DocumentColumn : int32_t {
  kDocumentId = 0,
  kDocumentParent = 1,
  kDocumentMajor = 2,
  kDocumentMinor = 3,
  kDocumentFlags1 = 4,
  kDocumentFlags2 = 5
};

// The 64-bit column value of an object id.
inline ZRUnsigned64 idValue(ObjectID id) { return ZRUnsigned64(0, id.value()); }

// The object id in a 64-bit column (its low word); 0 for another type.
ObjectID idAt(const ZRTable& row, int32_t column);
// The number in a 32-bit column; 0 for another type.
uint32_t numberAt(const ZRTable& row, int32_t column);
void setIdAt(ZRTable& row, int32_t column, ObjectID id);
void setNumberAt(ZRTable& row, int32_t column, uint32_t value);

// The rows whose id column holds id (through that column's index).
ZRTableResultPtr selectById(ZRTableInterface& table, int32_t column, ObjectID id);
// A query whose main term is "id column equals id".
void queryById(ZRQuery& query, int32_t column, ObjectID id);

#endif
