// Saved-configuration store.
#include "server/kvserver/configurationstore.h"

#include "common/kestova/accessrights.h"
#include "common/kestova/recordtext.h"

namespace {

// The clock of the rights' time window.
bool timeReached(uint32_t encoded) { return accessRightsClock() >= encoded; }

RString firstValue(const RString& record, const char* key) {
  RString value;
  return valueOf(record, RString(key), value) ? value : RString();
}

}  // namespace

ConfigurationStore::ConfigurationStore(ZRXConfigurationAccess* access)
    : access_(access), errorState_(0), readerKnown_(false) {}

ConfigurationStore::~ConfigurationStore() {}

// Installing a source drops the kept reader, so the next rights check asks the new source rather
// than using the reader of the old one.
void ConfigurationStore::setReaderSource(const std::function<ConfigurationReader()>& source) {
  readerSource_ = source;
  readerKnown_ = false;
}

// Resolves the reader lazily: the source is asked once and its answer kept until readerKnown_ is
// cleared by setReaderSource or forgetReader. Without a source the reader is user "anonymous" with
// empty group sets.
const ConfigurationReader& ConfigurationStore::reader_() {
  if (!readerKnown_) {
    if (readerSource_) {
      readerValue_ = readerSource_();
    } else {
      readerValue_ = ConfigurationReader();
      readerValue_.user = "anonymous";
    }
    readerKnown_ = true;
  }
  return readerValue_;
}

// Feeds the five fields of the saved record to the live-object rule, with absent fields passed as
// empty strings. Any level above 0 grants the read, and timeReached supplies the clock for the
// TimeOpen/TimeExpire window.
bool ConfigurationStore::readable(const RString& record) {
  const ConfigurationReader& r = reader_();
  const RString author = firstValue(record, "Author=");
  const RString rights = firstValue(record, "Rights=");
  const RString remote = firstValue(record, "RemoteID=");
  const RString open = firstValue(record, "TimeOpen=");
  const RString expire = firstValue(record, "TimeExpire=");
  const AccessRecord fields{author, rights, remote, open, expire};
  return accessRightsLevel(fields, r.user, r.groupsA, r.groupsB, &timeReached) > 0;
}

// A failed retrieve leaves record untouched. Example: id matches none of three versions, so with
// anyVersion false the answer is false; with anyVersion true record gets versions[0]'s text.
bool ConfigurationStore::versionText_(const GOid& id, bool anyVersion, RString& record) {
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
  if (!anyVersion || versions.count() == 0) return false;
  record = versions[0]->text();
  return true;
}

// A missing object counts as readable so the following access call answers "not found" itself.
// anyVersion true means an id naming no held version is judged by the object's first version.
bool ConfigurationStore::readableId_(const GOid& id) {
  RString record;
  return !versionText_(id, true, record) || readable(record);
}

// Rebuilds the list in its original order. An id whose high word is another configuration is kept
// unchecked; every checked id costs one retrieveObject on the access.
void ConfigurationStore::keepReadable_(uint32_t configuration, GOidVector& ids) {
  GOidVector kept;
  for (int32_t i = 0; i < ids.count(); ++i)
    if (ids[i].high != configuration || readableId_(ids[i])) kept.append(ids[i]);
  ids = kept;
}

// Needs the exact version (anyVersion false). A refusal sets error 1, and record is written only
// on success, so on any false it keeps its old value.
bool ConfigurationStore::retrieveObject(const GOid& id, RString& record) {
  errorState_ = 0;
  RString text;
  if (!versionText_(id, false, text)) return false;
  if (!readable(text)) {
    errorState_ = 1;
    return false;
  }
  record = text;
  return true;
}

// Offsets count from 0 over the records added. Example: readable records "ab" and "cde" give text
// "ab\ncde\n" and offsets {3, 7}. Refused or missing ids are dropped from ids, and the per-id
// error 1 is cleared after the loop. With none found, offsets is still a new[] array of length 0
// for the caller to delete.
int32_t ConfigurationStore::retrieveObjects(GOidVector& ids, int32_t*& offsets, RString& text) {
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
  errorState_ = 0;
  offsets = new int32_t[ends.count()];
  for (int32_t i = 0; i < ends.count(); ++i) offsets[i] = ends[i];
  ids = found;
  return found.count();
}

// A refused id answers 0 and leaves out untouched; otherwise the answer is out's whole size, ids
// it held before included.
int32_t ConfigurationStore::getAnchors(const GOid& id, GOidVector& out) {
  errorState_ = 0;
  if (!readableId_(id)) return 0;
  access_->getAnchors(id, out);
  return out.count();
}

// query is always cleared. The count taken before filtering separates "name not held" (true,
// nothing added) from "everything refused" (false).
bool ConfigurationStore::getObjectByName(uint32_t configurationId, const char* name, RString& query,
                                         GOidVector& out) {
  errorState_ = 0;
  query = RString();
  GOidVector found;
  if (!access_->getObjectByName(configurationId, name, found)) return false;
  // A name the file does not hold finds nothing; one whose every object is
  // refused to the reader answers as not found.
  const int32_t held = found.count();
  keepReadable_(configurationId, found);
  if (held > 0 && found.count() == 0) return false;
  out += found;
  return true;
}

// Same refusal rule as getAnchors, applied to the parent list.
int32_t ConfigurationStore::getParentColl(const GOid& id, GOidVector& out) {
  errorState_ = 0;
  if (!readableId_(id)) return 0;
  access_->getParents(id, out);
  return out.count();
}

int32_t ConfigurationStore::getParentDocColl(const GOid& id, GOidVector& out) {
  return getParentColl(id, out);
}

bool ConfigurationStore::getChildContainers(const GOid& id, GOidVector& out) {
  return getChildren_(id, true, false, out);
}

bool ConfigurationStore::getChildDocuments(const GOid& id, GOidVector& out) {
  return getChildren_(id, false, true, out);
}

bool ConfigurationStore::getChildren(const GOid& id, GOidVector& out) {
  return getChildren_(id, true, true, out);
}

// A refused parent sets error 1. If the documents fetch fails, the documents it did return are
// still filtered and appended before answering false. If the containers fetch fails, only the
// documents go to out. Children are filtered against the parent's configuration, id.high.
bool ConfigurationStore::getChildren_(const GOid& id, bool containers, bool documents,
                                      GOidVector& out) {
  errorState_ = 0;
  if (!readableId_(id)) {
    errorState_ = 1;
    return false;
  }
  // Documents first, then collections.
  GOidVector found;
  if (documents && !access_->getChildDocuments(id, found)) {
    keepReadable_(id.high, found);
    out += found;
    return false;
  }
  GOidVector collections;
  if (containers && !access_->getChildContainers(id, collections)) {
    keepReadable_(id.high, found);
    out += found;
    return false;
  }
  found += collections;
  keepReadable_(id.high, found);
  out += found;
  return true;
}

// A refused object yields a null pointer; an unheld one counts as readable, so getContent decides
// what to answer for it.
ZRXDirectContentPtr ConfigurationStore::content(const GOid& id) {
  errorState_ = 0;
  if (!readableId_(id)) return ZRXDirectContentPtr();
  return access_->getContent(id);
}
