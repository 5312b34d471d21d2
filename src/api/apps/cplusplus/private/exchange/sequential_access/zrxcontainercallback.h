// ZRXContainerCallback: the element callback of one CONTAINER (a collection
// with its members). It pushes a ZRXObjectCallback for the collection's
// OBJECT (with the parent list it was given) and a ZRXChildrenCallback for
// its CHILDREN (with the versions that the OBJECT delivered through
// setVersions, so OBJECT must end before CHILDREN starts, as files hold
// them). The children callback hands back the members' ids on this server
// through setChildren.
//
// At the CONTAINER end tag the callback pops itself, adapts the object of
// the collection's first version (ZRXParseManager::adaptObject) and lets
// the manager check the server's members against the list
// (checkObjectsToDelete; an empty list for a container without CHILDREN).
// When a CHILDREN callback is below, the container stands among the members
// of another collection: with the stop flag the parse ends there (false);
// otherwise the object is adapted again on a fresh copy and its id on this
// server (the zero GOid when unmapped) goes to that callback's addChildOids.
//
// Reasons of source 30010: 1 adaptObject refused, 2 checkObjectsToDelete
// failed (with the collection's "GOid"), both pushed as errors; an abort
// answer ends the parse. 3 a container that delivered no version, 4 a
// member container with more than one version: recorded, and the parse
// ends (false), so that the import ends with an error.
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXCONTAINERCALLBACK_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXCONTAINERCALLBACK_H

#include <cstdint>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"
#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/exchange/utils/zrxsequentialparser.h"

class ZRXContainerCallback : public ZRXCallback {
 public:
  static const int32_t kSource = 30010;

  // REQUIRES: parser and manager not null; both outlive the callback.
  ZRXContainerCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                       const ZRXObjectPtr& parent, bool stopAfterObject);
  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;

  // The versions of the collection's OBJECT (the members' parent list).
  virtual void setVersions(const ZRXObjectPtr& versions) { versions_ = versions; }
  // The members' ids on this server.
  virtual void setChildren(const std::vector<GOid>& children) { childOids_ = children; }

  const ZRXObjectPtr& versions() const { return versions_; }
  const std::vector<GOid>& children() const { return childOids_; }

 private:
  bool endContainer_();
  // The id on this server of the single version, for the enclosing
  // children callback; false to end the parse.
  bool reportUpward_(ZRXCallback* children);
  // A fresh object of the first version, adapted; false on abort.
  bool adapted_(ZR_API_Object& object);

  ZRXSequentialParser* parser_;
  ZRXParseManager* manager_;
  ZRXObjectPtr parent_;
  ZRXObjectPtr versions_;
  std::vector<GOid> childOids_;
  bool stopAfterObject_;
};

#endif
