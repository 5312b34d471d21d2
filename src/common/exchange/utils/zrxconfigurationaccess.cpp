// Saved-configuration access over direct access to the configuration files.
#include "common/exchange/utils/zrxconfigurationaccess.h"

#include "common/exchange/utils/zrxul32.h"

namespace {
// The server word of the global id is the configuration id, so it alone picks the file; the whole
// id is still what the file's index is searched for.
RString fileOf(const GOid& id) { return ZRXConfigurationAccess::fileName(id.high); }
}  // namespace

RString ZRXConfigurationAccess::fileName(uint32_t configurationId) {
  return RString("ZRConfiguration_") + ZRXUL32::text(configurationId) + ".zrx";
}

ZRXConfigurationAccess::ZRXConfigurationAccess(ZRXInputFileManager* manager)
    : manager_(manager), directAccess_(new ZRXDirectAccess(manager)) {}

// The access owns its direct access; the manager it was given is not deleted here.
ZRXConfigurationAccess::~ZRXConfigurationAccess() { delete directAccess_; }

// A null handle from the direct access is passed back untouched; otherwise each version's "Name"
// value gets the suffix in place, so with configuration id 0x1a "Plan" becomes "Plan-0x0000001a".
Ref<ZRXObject> ZRXConfigurationAccess::retrieveObject(const GOid& id) {
  Ref<ZRXObject> object = directAccess_->retrieveObject(fileOf(id), id);
  if (!object.ok()) return object;
  // A client sees the names of a saved configuration's objects marked with
  // the configuration they come from.
  const RString suffix = RString("-0x") + ZRXUL32::text(id.high);
  const RVector<ZRXVersion*>& versions = object->versions();
  for (int32_t v = 0; v < versions.count(); ++v) {
    const RVector<ZRXAttribute*>& attributes = versions[v]->attributes();
    for (int32_t a = 0; a < attributes.count(); ++a) {
      if (attributes[a]->name() == "Name") attributes[a]->setValue(attributes[a]->value() + suffix);
    }
  }
  return object;
}

bool ZRXConfigurationAccess::getAnchors(const GOid& id, GOidVector& out) {
  return directAccess_->getAnchors(fileOf(id), id, out);
}

bool ZRXConfigurationAccess::getParents(const GOid& id, GOidVector& out) {
  return directAccess_->getParents(fileOf(id), id, out);
}

bool ZRXConfigurationAccess::getChildContainers(const GOid& id, GOidVector& out) {
  return directAccess_->getChildContainers(fileOf(id), id, out);
}

bool ZRXConfigurationAccess::getChildDocuments(const GOid& id, GOidVector& out) {
  return directAccess_->getChildDocuments(fileOf(id), id, out);
}

// Takes a configuration id instead of a global id, and the query goes to the file unchanged, so it
// must use the name without the suffix that retrieveObject adds.
bool ZRXConfigurationAccess::getObjectByName(uint32_t configurationId, const char* name,
                                             GOidVector& out) {
  return directAccess_->getObjectByName(fileName(configurationId), name, out);
}

ZRXDirectContentPtr ZRXConfigurationAccess::getContent(const GOid& id) {
  return directAccess_->getContent(fileOf(id), id);
}

bool ZRXConfigurationAccess::retrieveContent(const GOid& id, ZRXContentReceiver* receiver) {
  return directAccess_->retrieveContent(fileOf(id), id, receiver);
}
