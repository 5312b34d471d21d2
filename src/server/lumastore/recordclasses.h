// Registration of the fifteen record classes below Base.
//
// registerRecordClasses registers every class with the factory given for it
// (null: the default, which makes no database object): each class's
// prototype enters its parent's list (Base: Link, LinkDest, User, Group,
// Server, UserLock, MetaInfo; LinkDest: CollMember, Collection; CollMember:
// Document, Anchor; Collection: ServColl, Query, Class; Document: Method).
// A second registration keeps the first prototype and takes the new
// factory. The object cache calls it with its factories before any record is
// parsed; tests and tools call it with none.
#ifndef ZR_SERVER_LUMASTORE_RECORDCLASSES_H
#define ZR_SERVER_LUMASTORE_RECORDCLASSES_H

#include "server/lumastore/storage/base.h"

struct RecordFactories {
  RecordFactory link = nullptr, linkDest = nullptr, collMember = nullptr, collection = nullptr,
                document = nullptr, anchor = nullptr, user = nullptr, group = nullptr,
                server = nullptr, userLock = nullptr, servColl = nullptr, query = nullptr,
                dcClass = nullptr, method = nullptr, metaInfo = nullptr;
};

void registerRecordClasses(const RecordFactories& factories = RecordFactories());

#endif
