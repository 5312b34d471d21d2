// ZRExchangeOut: the exporter. It writes one exchange file from the objects
// of a running server, reached through the client API: CONTENTS, the users
// and groups of AUTHENTICATION, the OUTLINE of the collection trees under
// the export roots (each object once, later occurrences as LINKED), every
// version with its attributes, anchors and base64 document content, and the
// TRAILER of search indexes with its CR_OFFSET.
//
// Abstract: a subclass (the configuration save, ZRSaveConf) gives the type
// tag, the content mode, extra version attributes and the object filter,
// and sets listMode, the contents record's modes and its attribute-fed
// indexes in its constructor.
//
// Use: construct (the server is asked for its generation, "Version" up to
// 2.39 being the older one, and for its id, "Sid"), set fileName and
// optionally progress, call exportFile once, destroy. The file is written
// through ZRXWriter::openReplacing: it appears under fileName (mode 0600)
// only once it is complete and on disk. An export that fails returns
// reasons of source 30007 (after the API's own reasons) and leaves nothing
// under fileName (an older file of that name stays). So does an export
// whose file could not be written, synced or closed completely (a full
// disk, a file-size limit): it fails with 30007/1 and the progress
// reporter's state stays 1.
//
// The scan locks (newer servers) and enters into the export map every
// local object and version the outline will hold; after the outline, and
// on every failure once the scan has begun, every locked id is unlocked in
// ascending order. Objects whose Name contains
// "zr_server_pool" are never exported; objects of another server appear as
// LINKED TYPE="EXTERNAL".
//
// Values that come from an object's attributes are escaped (zrxEscape)
// wherever they are written: ATTRIBUTE NAME and VALUE, TIMECREATED and
// LINKEDVERSION, and the TYPE of CONTENT.
//
// Document content is read as stored (content options 2) in blocks of 4096
// bytes and encoded without the last flag; one last empty call writes the
// pads, so "=" appears only at the end. A read that fails (negative count),
// or a stream of known length that ends early, fails the document with
// 30007/15 (and the export with 30007/17). A read of 0 bytes ends the
// stream. A stream without a length is written whole with SIZE "ffffffff".
//
// Messages, warnings and errors go to the applications' callback (not
// owned), whose answer 2 stops the export. Debug traces under
// "DEB_ZRX_CORE", "DEB_ZRX_TMP", "DEB_ZRX", "DEB_ZRX_REMOTE" and
// "DEB_ZRX_UNLOCK". Single-threaded; API calls are synchronous.
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_OUTIN_ZREXCHANGEOUT_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_OUTIN_ZREXCHANGEOUT_H

#include <cstdint>

#include "api/apps/cplusplus/private/exchange/outin/zrxindex.h"
#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"
#include "api/cplusplus/public/zr_api.h"
#include "api/cplusplus/public/zrprogress.h"
#include "common/exchange/utils/zrxelement.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/exchange/utils/zrxwriter.h"
#include "common/kestova/goid.h"

class ZRExchangeOut {
 public:
  static const int32_t kSource = 30007;

  // REQUIRES: api and callback not null (not owned).
  ZRExchangeOut(ZR_API* api, ZR_API_APPS_Callback* callback);
  virtual ~ZRExchangeOut();
  ZRExchangeOut(const ZRExchangeOut&) = delete;
  ZRExchangeOut& operator=(const ZRExchangeOut&) = delete;

  // Adds an attribute-fed trailer index (null ignored; the first of a name
  // stays).
  void addIndex(const ZRXIndexPtr& index);

  // Writes the whole file. objects: identifiers of the export roots; users
  // and groups: names; previousFile: empty for a complete export, else the
  // previous exchange file (incremental). The result is an error when the
  // export failed.
  ZR_API_Error exportFile(const ZR_API_StringArray& objects, const ZR_API_StringArray& users,
                          const ZR_API_StringArray& groups, bool directAccess,
                          const RString& previousFile);

  void setFileName(const RString& name) { fileName = name; }
  void setProgress(ZRProgress* p) { progress = p; }
  void setListMode(int32_t mode) { listMode = mode; }
  void setObjectMode(int32_t mode) { contents->objectMode = mode; }
  void setAuthObjectMode(int32_t mode) { contents->authObjectMode = mode; }
  void setVersionMode(int32_t mode) { contents->versionMode = mode; }
  ZR_API_APPS_Callback* getCallback() const { return callback; }
  bool isServer4x() const { return server4x; }
  uint32_t getServerId() const { return serverId; }
  int32_t getObjectCount() const { return objectCount; }
  const ZRXContents& getContents() const { return *contents; }

  // Export map: REQUIRES a non-empty GOid text ("No GOid identifier").
  bool hasExportMapEntry(const ZR_API_String& goid);
  void setExportMapOffset(const ZR_API_String& goid, uint32_t offset);
  bool hasExportMapOffset(const ZR_API_String& goid);
  bool isLocalObject(const ZR_API_Object& object) const;
  static bool isServerPool(const ZR_API_Object& object);
  ErrorPrivate fetchObjectsByIdentifier(const ZR_API_StringArray& identifiers,
                                        ZR_API_ObjectArray& out);

 protected:
  // The subclass's hooks.
  virtual void typeTag(ZRXElementPtr& element) = 0;
  virtual int32_t contentMode(const ZR_API_Object& object) = 0;
  virtual void versionAttributes(const ZR_API_Object& object, ZRXElementPtr& element) = 0;
  virtual bool filterObject(ZR_API_Object& object) = 0;

  // The steps (each an error list; an error when the step failed).
  ErrorPrivate writeContents(const ZR_API_ObjectArray& roots, const ZR_API_StringArray& users,
                             const ZR_API_StringArray& groups, const RString& previousFile);
  ErrorPrivate exportAuthentication(const ZR_API_StringArray& users,
                                    const ZR_API_StringArray& groups);
  ErrorPrivate exportSubgroups(const ZR_API_ObjectArray& groups);
  ErrorPrivate scanObjects(const ZR_API_ObjectArray& objects);
  ErrorPrivate exportObjects(const ZR_API_ObjectArray& objects);
  ErrorPrivate writeObject(const ZR_API_Object& object, uint32_t offset,
                           const ZR_API_ObjectArray& children);
  ErrorPrivate writeChildLists(const ZR_API_ObjectArray& children);
  ErrorPrivate writeParents(const ZR_API_Object& object);
  ErrorPrivate writeVersionHistory(const ZR_API_ObjectArray& versions,
                                   const ZR_API_Object& document);
  ErrorPrivate writeVersion(const ZR_API_Object& version, uint32_t offset,
                            const ZR_API_ObjectArray& children);
  ErrorPrivate writeAttributes(const ZR_API_Object& object, uint32_t offset);
  ErrorPrivate writeAnchorList(const ZR_API_ObjectArray& sources,
                               const ZR_API_ObjectArray& destinations);
  ErrorPrivate writeAnchors(const ZR_API_Object& document, const ZR_API_ObjectArray& sources,
                            const ZR_API_ObjectArray& destinations);
  ErrorPrivate writeDocumentContent(const ZR_API_Object& document);
  ErrorPrivate writeAuthObject(const ZR_API_Object& object, uint32_t offset);
  uint32_t writeTrailer();

  // An element of the dictionary.
  ZRXElementPtr element(const char* name);
  void writeStart(const ZRXElementPtr& e) { writer.write(e->startTag()); }
  void writeEnd(const ZRXElementPtr& e) { writer.write(e->endTag()); }
  void writeStart(const char* name);
  void writeEnd(const char* name);
  // Sends the reason 30007/code to the priority messages and the progress.
  void sendPriority(int32_t code);
  void sendMessage(int32_t code, const RString& text);
  // Locks by GOid on a newer server; false when the callback aborts.
  bool lockObject(const RString& goid, int32_t warningCode, const RString& warningText);
  // Unlocks what the scan locked (newer servers) and forgets it.
  void unlockScanned();
  void feedIndexes(const ZR_API_Object& object, const RString& goid);
  void writeIdList(const char* name, const RString* items, int32_t count);

  bool server4x;
  ZRXElementDictionary dictionary;
  ZR_API* api;
  ZR_API_ObjectArray objects;
  ZR_API_APPS_Callback* callback;
  ZRProgress* progress;
  float progressStep;
  GOidArray lockedObjects;
  ZRXWriter writer;
  uint32_t serverId;
  RString fileName;
  ZRXIndexMap indexes;
  Ref<ZRXGOidIndex> exportMap;
  ZRXIndexPtr contentIndex;
  ZRXIndexPtr anchorIndex;
  int32_t objectCount;
  ZRXContents* contents;
  int32_t listMode;
  bool directAccess;
  RString experimentalVersion;
};

// Helpers shared with the subclasses: the first value of key ("" when
// absent), and a GOid text in the exchange form (zeros when it does not
// parse).
RString zrxValue(const ZR_API_Object& object, const char* key);
// From the object of ZR_API::serverStat: whether the server is of the older
// generation ("Version" of at most 2.39, also when none can be read), with
// the major and minor numbers read (either pointer may be null); and the
// server's id ("Sid", 0 when absent).
bool zrxOlderServer(const ZR_API_Object& status, unsigned long* major, unsigned long* minor);
uint32_t zrxServerId(const ZR_API_Object& status);
RString zrxExchangeGOid(const RString& goidText);

#endif
