// Saved-configuration store.
#include "server/kvserver/configurationstore.h"

ConfigurationStore::ConfigurationStore(ZRXConfigurationAccess* access)
    : access_(access), errorState_(0) {}

ConfigurationStore::~ConfigurationStore() {}

bool ConfigurationStore::retrieveObject(const GOid& id, RString& record) {
  errorState_ = 0;
  Ref<ZRXObject> object = access_->retrieveObject(id);
  if (!object.ok()) return false;
  // The object holds every version the file has; the one asked for is the
  // version with the same id in both words, not necessarily the first.
  const RVector<ZRXVersion*>& versions = object->versions();
  for (int32_t i = 0; i < versions.count(); ++i) {
    if (versions[i]->goid() == id) {
      record = versions[i]->text();
      return true;
    }
  }
  return false;
}

int32_t ConfigurationStore::retrieveObjects(GOidVector& ids, int32_t*& offsets, RString& text) {
  errorState_ = 0;
  GOidVector found;
  RArray<int32_t> ends;
  int32_t sum = 0;
  for (int32_t i = 0; i < ids.count(); ++i) {
    RString record;
    if (!retrieveObject(ids[i], record)) continue;
    record += '\n';
    text += record;
    sum += record.length();
    ends.append(sum);
    found.append(ids[i]);
  }
  offsets = new int32_t[ends.count()];
  for (int32_t i = 0; i < ends.count(); ++i) offsets[i] = ends[i];
  ids = found;
  return found.count();
}

int32_t ConfigurationStore::getAnchors(const GOid& id, GOidVector& out) {
  errorState_ = 0;
  access_->getAnchors(id, out);
  return out.count();
}

bool ConfigurationStore::getObjectByName(uint32_t configurationId, const char* name, RString& query,
                                         GOidVector& out) {
  errorState_ = 0;
  query = RString();
  return access_->getObjectByName(configurationId, name, out);
}

int32_t ConfigurationStore::getParentColl(const GOid& id, GOidVector& out) {
  errorState_ = 0;
  access_->getParents(id, out);
  return out.count();
}

int32_t ConfigurationStore::getParentDocColl(const GOid& id, GOidVector& out) {
  return getParentColl(id, out);
}

bool ConfigurationStore::getChildContainers(const GOid& id, GOidVector& out) {
  errorState_ = 0;
  return access_->getChildContainers(id, out);
}

bool ConfigurationStore::getChildDocuments(const GOid& id, GOidVector& out) {
  errorState_ = 0;
  return access_->getChildDocuments(id, out);
}

bool ConfigurationStore::getChildren(const GOid& id, GOidVector& out) {
  errorState_ = 0;
  if (!access_->getChildDocuments(id, out)) return false;
  GOidVector collections;
  if (!access_->getChildContainers(id, collections)) return false;
  out += collections;
  return true;
}

ZRXDirectContentPtr ConfigurationStore::content(const GOid& id) {
  errorState_ = 0;
  return access_->getContent(id);
}
