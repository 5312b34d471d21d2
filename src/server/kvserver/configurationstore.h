// ConfigurationStore: the session's read access to objects of saved
// configurations (global ids whose server word is a configuration id),
// over the session's ZRXConfigurationAccess (not owned: the session reader
// owns both and keeps them for the session's life). It never writes and
// caches nothing.
//
// Results follow the executors' conventions: a missing object (or an
// unreadable configuration file) is false or a count of 0. retrieveObjects
// hands out cumulative end offsets: record k runs from offset k-1 (0 for
// the first) to offset k, its last character a line break.
//
// Rights: a saved object is read under the rule of a live one
// (common/kestova/accessrights.h), evaluated on the saved record's
// "Author", "Rights", "RemoteID", "TimeOpen" and "TimeExpire" for the
// session's reader (ConfigurationReader: its user as the database server
// knows it, "system" for a system session, "anonymous" before an
// identification, and its two group sets). The reader comes from the
// source the session installs (setReaderSource), asked once and kept until
// forgetReader; without a source the store reads as "anonymous".
//   - retrieveObject of a refused object: false with error() 1 (as the
//     database answers a refused read); retrieveObjects leaves it out;
//   - content of a refused object: null;
//   - parents and anchors of a refused object: none;
//   - children of a refused collection: false with error() 1; a refused
//     child is left out;
//   - getObjectByName leaves refused objects out, and answers false when
//     it found objects and none is left (a name the file does not hold
//     finds nothing, as before).
// Ids of another configuration or server in a list are kept as they are.
// Otherwise error() is 0.
#ifndef ZR_SERVER_KVSERVER_CONFIGURATIONSTORE_H
#define ZR_SERVER_KVSERVER_CONFIGURATIONSTORE_H

#include <cstdint>
#include <functional>

#include "common/exchange/utils/zrxconfigurationaccess.h"
#include "common/kestova/goid.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// Who reads saved objects: see above.
struct ConfigurationReader {
  RString user;
  RStringSet groupsA;  // the user's own groups
  RStringSet groupsB;  // with the nested ones
};

class ConfigurationStore {
 public:
  explicit ConfigurationStore(ZRXConfigurationAccess* access);
  virtual ~ConfigurationStore();
  ConfigurationStore(const ConfigurationStore&) = delete;
  ConfigurationStore& operator=(const ConfigurationStore&) = delete;

  // The text of the version whose own id is id; record unchanged when none.
  bool retrieveObject(const GOid& id, RString& record);
  // ids becomes the ids found, in order; *offsets a new[] array of their
  // end offsets in text (the caller deletes it with delete[]); answers the
  // number found.
  int32_t retrieveObjects(GOidVector& ids, int32_t*& offsets, RString& text);
  int32_t getAnchors(const GOid& id, GOidVector& out);
  bool getObjectByName(uint32_t configurationId, const char* name, RString& query, GOidVector& out);
  int32_t getParentColl(const GOid& id, GOidVector& out);
  int32_t getParentDocColl(const GOid& id, GOidVector& out);
  bool getChildContainers(const GOid& id, GOidVector& out);
  bool getChildDocuments(const GOid& id, GOidVector& out);
  // Documents, then collections; false when either part fails (documents
  // already in out stay there).
  bool getChildren(const GOid& id, GOidVector& out);
  ZRXDirectContentPtr content(const GOid& id);
  int32_t error() const { return errorState_; }

  void setReaderSource(const std::function<ConfigurationReader()>& source);
  // The reader is asked again at the next check (a new identification).
  void forgetReader() { readerKnown_ = false; }
  // Whether the reader may read the saved version text record.
  bool readable(const RString& record);

 private:
  // The text of the object's version id (with anyVersion, else its first
  // version); false when the file has no such version.
  bool versionText_(const GOid& id, bool anyVersion, RString& record);
  // Whether the saved object id may be read; an id the file does not
  // hold counts as readable (its reads answer "not found").
  bool readableId_(const GOid& id);
  // Leaves the refused ids of the configuration id.high out of ids.
  void keepReadable_(uint32_t configuration, GOidVector& ids);
  const ConfigurationReader& reader_();
  bool getChildren_(const GOid& id, bool containers, bool documents, GOidVector& out);

  ZRXConfigurationAccess* access_;
  int32_t errorState_;
  std::function<ConfigurationReader()> readerSource_;
  ConfigurationReader readerValue_;
  bool readerKnown_;
};

#endif
