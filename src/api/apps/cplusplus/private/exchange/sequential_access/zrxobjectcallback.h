// ZRXObjectCallback: the element callback of one OBJECT of an exchange
// file's outline. The enclosing callback (outline, container or children)
// pushes it at the OBJECT start tag; it sees every tag inside the OBJECT
// that no callback above it takes, and pops itself at the OBJECT end tag.
//
// - Each HISTORY_OBJECT becomes a version record of versionHistory() (GOid,
//   ZR_Version, the sorted unique words of NAME as "Name", TimeCreated,
//   ZR_LinkedVersion, ZR_BirthPlaceID, ZR_BirthTimeCreated; TIMECREATED
//   and LINKEDVERSION unescaped as ATTRIBUTE values are).
// - At the end of VERSION_HISTORY the parent object (first version of the
//   parent list) is adapted and the manager's handleVersions fills
//   currentVersionHistory().
// - At each VERSION start tag a ZRXVersionCallback is pushed with the
//   parent list, the current version history, the version's GOID, MAJOR,
//   MINOR and, for CONTENT="FALSE", the attributes of its tag. At its end
//   tag the version callback hands its record to addVersion and replaces
//   the current version history through setCurrentVersionHistory.
// - At the OBJECT end tag, when the current history holds a record and no
//   history entry carried LINKEDVERSION, the manager's checkVersionToDelete
//   runs; then the versions go to a CONTAINER callback below
//   (ZRXContainerCallback::setVersions), or the object's ids on this server
//   to a CHILDREN callback (ZRXChildrenCallback::addChildOids), unless
//   stopAfterObject ends the parse there.
//
// Reasons of source 30011 (1 checkVersionToDelete, 2 adaptObject,
// 3 handleVersions, 4 an OBJECT under CHILDREN that yields no record to
// report) are pushed as errors; an abort answer ends the parse (false).
// The three lists are counted and shared with the version callbacks and the
// enclosing callbacks; the parser and the manager are not owned.
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXOBJECTCALLBACK_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXOBJECTCALLBACK_H

#include <cstdint>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"
#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/exchange/utils/zrxsequentialparser.h"

class ZRXObjectCallback : public ZRXCallback {
 public:
  static const int32_t kSource = 30011;

  // REQUIRES: parser and manager not null; both outlive the callback.
  // parent: the parent list (its first version stands for the collection
  // that receives the object).
  ZRXObjectCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                    const ZRXObjectPtr& parent, bool stopAfterObject);
  ~ZRXObjectCallback() override;

  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;

  // Appends a version record to versions(), which takes ownership.
  // REQUIRES: version not null.
  virtual void addVersion(ZRXVersion* version);

  // The version callback's history replaces the current one at its end tag.
  void setCurrentVersionHistory(const ZRXObjectPtr& history) { currentVersionHistory_ = history; }

  const ZRXObjectPtr& parent() const { return parent_; }
  // The HISTORY_OBJECT records, in file order.
  const ZRXObjectPtr& versionHistory() const { return versionHistory_; }
  // The object's history on this server (handleVersions, version callbacks).
  const ZRXObjectPtr& currentVersionHistory() const { return currentVersionHistory_; }
  // The records of the ended VERSION elements, in the order they ended.
  const ZRXObjectPtr& versions() const { return versions_; }
  bool linkedVersion() const { return linkedVersion_; }
  bool stopAfterObject() const { return stopAfterObject_; }

 private:
  bool historyObject_(ZRXElement* element);
  bool version_(ZRXElement* element);
  bool endVersionHistory_();
  bool endObject_();
  // Pushes reason code; false when the answer is abort.
  bool error_(int32_t code);

  ZRXSequentialParser* parser_;
  ZRXParseManager* manager_;
  ZRXObjectPtr parent_;
  ZRXObjectPtr versionHistory_;
  ZRXObjectPtr currentVersionHistory_;
  ZRXObjectPtr versions_;
  bool linkedVersion_;
  bool stopAfterObject_;
};

#endif
