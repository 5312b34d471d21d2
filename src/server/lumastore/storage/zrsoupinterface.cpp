/*
 * Wraps one native soup so the object layer can drive it through the abstract soup handle, and
 * makes such handles on request by name. The constructor copies the soup's name and definition
 * into the base, and every operation passes straight through to the held soup. Handles made from
 * the same soup share its state, since each only holds a counted reference to it.
 */
#include "server/lumastore/storage/zrsoupinterface.h"

#include "common/utils/zrassert.h"

const char ZRNativeSoupInterface::kObjectSoupName[] = "ZRObjectSoup";

// The name and definition come from the soup only when it is non-null; otherwise they are empty,
// so building the base does not dereference a null soup before the assertion below reports it.
ZRNativeSoupInterface::ZRNativeSoupInterface(const ZRNativeSoupPtr& soup)
    : ZRSoupInterface(soup.ok() ? soup->name() : RString(),
                      soup.ok() ? soup->definition() : ZRSoupDefinitionPtr()),
      soup_(soup) {
  ZR_ASSERT(soup.ok(), "ZRNativeSoupInterface: no soup", __FILE__);
}

ZRNativeSoupInterface::~ZRNativeSoupInterface() {}

ZRSoupInterfacePtr ZRNativeSoupInterface::forName(const RString& name,
                                                  const ZRNativeSoupPtr& soup) {
  // Every other name, and a null soup, gives a null handle; each matching call builds a new
  // handle, so two calls with one soup give two handles on it.
  if (name != kObjectSoupName || !soup.ok()) return ZRSoupInterfacePtr();
  return ZRSoupInterfacePtr(new ZRNativeSoupInterface(soup));
}

bool ZRNativeSoupInterface::create() { return soup_->create(); }
bool ZRNativeSoupInterface::exists() { return soup_->exists(); }
bool ZRNativeSoupInterface::isEmpty() { return soup_->isEmpty(); }
// The soup's own open is always called with false, so callers of this handle cannot choose the
// other mode.
bool ZRNativeSoupInterface::open() { return soup_->open(false); }
bool ZRNativeSoupInterface::close() { return soup_->close(); }
bool ZRNativeSoupInterface::isOpen() { return soup_->isOpen(); }
bool ZRNativeSoupInterface::reorganize() { return soup_->reorganize(); }
bool ZRNativeSoupInterface::deleteIndexFile(const RString& attribute) {
  return soup_->deleteIndexFile(attribute);
}
void ZRNativeSoupInterface::enableIndexCaching() { soup_->enableIndexCaching(); }
void ZRNativeSoupInterface::disableIndexCaching() { soup_->disableIndexCaching(); }
bool ZRNativeSoupInterface::insert(Base*& record) { return soup_->insert(record); }
// The soup is addressed by the id's raw value.
bool ZRNativeSoupInterface::getObject(ObjectID id, Base*& record) {
  return soup_->getObject(id.value(), record);
}
bool ZRNativeSoupInterface::change(const Base* oldRecord, const Base* newRecord) {
  return soup_->change(oldRecord, newRecord);
}
bool ZRNativeSoupInterface::remove(const Base* record) { return soup_->remove(record); }
bool ZRNativeSoupInterface::getObjByQuery(const RString& query, RString& continuation,
                                          ObjIdArray& ids) {
  return soup_->getObjByQuery(query, continuation, ids);
}
bool ZRNativeSoupInterface::commit() { return soup_->commit(); }
bool ZRNativeSoupInterface::abort() { return soup_->abort(); }
