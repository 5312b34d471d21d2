/*
 * Registers each of the fifteen record classes with the factory the caller put in its
 * RecordFactories slot, one call per class.
 */
#include "server/lumastore/recordclasses.h"

#include "server/lumastore/anchorbase.h"
#include "server/lumastore/classbase.h"
#include "server/lumastore/groupbase.h"
#include "server/lumastore/linkbase.h"
#include "server/lumastore/metainfobase.h"
#include "server/lumastore/methodbase.h"
#include "server/lumastore/querybase.h"
#include "server/lumastore/servcollbase.h"
#include "server/lumastore/serverbase.h"
#include "server/lumastore/userbase.h"
#include "server/lumastore/userlockbase.h"

void registerRecordClasses(const RecordFactories& f) {
  // The order registers every parent class before the classes listed under it in the header:
  // LinkDest before CollMember and Collection, CollMember before Document, Collection before
  // ServColl, Query and Class, and Document before Method.
  LinkBase::registerFactory(f.link);
  LinkDestBase::registerFactory(f.linkDest);
  CollMemberBase::registerFactory(f.collMember);
  CollectionBase::registerFactory(f.collection);
  DocumentBase::registerFactory(f.document);
  AnchorBase::registerFactory(f.anchor);
  UserBase::registerFactory(f.user);
  GroupBase::registerFactory(f.group);
  ServerBase::registerFactory(f.server);
  UserLockBase::registerFactory(f.userLock);
  ServCollBase::registerFactory(f.servColl);
  QueryBase::registerFactory(f.query);
  ClassBase::registerFactory(f.dcClass);
  MethodBase::registerFactory(f.method);
  MetaInfoBase::registerFactory(f.metaInfo);
}
