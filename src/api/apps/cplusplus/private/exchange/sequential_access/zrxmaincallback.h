// The two outermost element callbacks of an import.
//
// ZRXMainCallback sits at the bottom of the parser's callback stack for the
// whole file. It hands AUTHENTICATION to a ZRXAuthenticationCallback and
// OUTLINE to a ZRXOutlineCallback, wherever they stand under the root (an
// element it passes over is not tracked, so one nested in CONTENTS is
// handled too), and pops itself at the end tag of ZRX. CONTENTS, the type
// element and TRAILER are passed over. With the global verbose flag set it
// writes "ZRX file begin..." and "ZRX file end..." to standard error.
//
// ZRXOutlineCallback hands each CONTAINER to a ZRXContainerCallback and each
// OBJECT to a ZRXObjectCallback, both with the shared parent list (the
// import target) and the stop flag false; anything else in the outline
// (LINKED included) is passed over. At the end tag of OUTLINE the manager
// finishes its temporary file of source anchors to insert, then the one to
// replace, and the callback pops itself.
//
// Neither callback fails: each answers true for every tag. The parser and
// the manager are not owned and outlive the callbacks; the parent list is
// counted.
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXMAINCALLBACK_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXMAINCALLBACK_H

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"
#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/exchange/utils/zrxsequentialparser.h"

class ZRXMainCallback : public ZRXCallback {
 public:
  // REQUIRES: parser and manager not null.
  ZRXMainCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                  const ZRXObjectPtr& parent);
  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;

 private:
  ZRXSequentialParser* parser_;
  ZRXParseManager* manager_;
  ZRXObjectPtr parent_;
};

class ZRXOutlineCallback : public ZRXCallback {
 public:
  // REQUIRES: parser and manager not null.
  ZRXOutlineCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                     const ZRXObjectPtr& parent);
  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;

 private:
  ZRXSequentialParser* parser_;
  ZRXParseManager* manager_;
  ZRXObjectPtr parent_;
};

#endif
