// The callbacks of a version's SRC_ANCHORS and DEST_ANCHORS lists. The
// version callback pushes one at the list's start tag; it builds a ZRXAnchors
// list, one ZRXAnchor per VERSION element (its GOID read with ZRXUL64, words
// that do not parse stay 0), and at the list's end tag pops itself and
// stores the list in the version callback beneath it (setSrcAnchors or
// setDestAnchors; a second list of the same kind replaces the first).
//
// A VERSION with CONTENT="FALSE" gets, in this order, "ZR_AnchorContent" =
// "false", "GOid", and, when not empty, "TimeCreated" (TIMECREATED
// unescaped, as the writer escapes it), "ZR_BirthPlaceID" and
// "ZR_BirthPlaceHint" (read with ZRXUL64, as GOid text) and
// "ZR_BirthTimeCreated". ATTRIBUTE elements add their NAME and VALUE,
// unescaped, to the latest anchor; one that comes before the list's first
// VERSION has no anchor and is dropped. Each VERSION end tag is one
// progress step. Text and other elements are ignored.
//
// A stack without a version callback beneath the list at its end tag is a
// programming error (fatal assertions "Callback stack error1" for an empty
// stack, "Callback stack error2" for another callback).
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXANCHORLISTCALLBACKS_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXANCHORLISTCALLBACKS_H

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxversioncallback.h"
#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/exchange/utils/zrxsequentialparser.h"

// What the two list callbacks share; they differ in their element, the
// version callback's list they set and one trace.
class ZRXAnchorListCallback : public ZRXCallback {
 public:
  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;

  const ZRXAnchorsPtr& anchors() const { return anchors_; }

 protected:
  // REQUIRES: parser and manager not null; both outlive the callback.
  ZRXAnchorListCallback(ZRXSequentialParser* parser, ZRXParseManager* manager, const char* element);
  // Stores the list in the version callback.
  virtual void store_(ZRXVersionCallback* version) = 0;
  // Called with the birth place text when ZR_BIRTHPLACEID was given.
  virtual void traceBirthPlace_(const RString&) {}

 private:
  ZRXSequentialParser* parser_;
  ZRXParseManager* manager_;
  ZRXAnchorsPtr anchors_;
  ZRXAnchor* current_;  // the latest anchor, owned by anchors_; null before the first
};

class ZRXSrcAnchorsCallback : public ZRXAnchorListCallback {
 public:
  ZRXSrcAnchorsCallback(ZRXSequentialParser* parser, ZRXParseManager* manager)
      : ZRXAnchorListCallback(parser, manager, "SRC_ANCHORS") {}

 protected:
  void store_(ZRXVersionCallback* version) override { version->setSrcAnchors(anchors()); }
};

class ZRXDestAnchorsCallback : public ZRXAnchorListCallback {
 public:
  ZRXDestAnchorsCallback(ZRXSequentialParser* parser, ZRXParseManager* manager)
      : ZRXAnchorListCallback(parser, manager, "DEST_ANCHORS") {}

 protected:
  void store_(ZRXVersionCallback* version) override { version->setDestAnchors(anchors()); }
  void traceBirthPlace_(const RString& text) override;
};

#endif
