// The callbacks of the source-anchor pass: after the parse of an exchange
// file, ZRXRestoreConfManager::handleSrcAnchors reads each temporary object
// file (TMP_OBJECTS, zrxtmpobjectwriter.h) with a fresh sequential parser
// whose only callback is one of these. Every OBJECT record is applied at its
// end tag, once every destination exists:
//
//   ZRXSrcAnchorsToInsertCallback   file 1: a new source anchor of the
//     document "ZR_DocID" ("Doc" parameter; "ZR_AccessMode" "VersionControl"
//     becomes a parameter). In this order: a "Hint" is inserted as a hint;
//     no "GDest": nothing; a destination that the file brought but whose
//     counterpart was not found (the manager's unmatched anchors): nothing;
//     a destination of the same file (in the OID map): "GDest" = its GOid
//     here; a destination of this server (scope 1 or 2): looked up with
//     findID, warning 30 (missing), 31 (denied) or error 2 (lookup failed)
//     instead of the insert; another server's (scope 2): "Host" (the
//     server part as a dotted IPv4 address) and "RDest" ("0x%08x"). A
//     "GDest" that is no GOid text inserts nothing.
//   ZRXSrcAnchorsToReplaceCallback  file 2: the anchor "ZR_AnchorID" gets
//     the record's attributes.
//
// Inserts pass the options 8 and replaces 32 (keep TimeModified), 0 for an
// older server. Each record pushes the message 50 "- GOid" (source 30026
// for inserts, 30027 for replaces) and, unless the user aborted, advances
// the manager's progress reporter by the step. A failure records the API's
// reasons, then pushes its reason; the answer abort makes the end tag answer
// false, which stops the parser. An "A" element outside an OBJECT is
// ignored. The pass at the end tag of TMP_OBJECTS pops the callback off the
// parser's stack. One record is held at a time.
//
// Neither the parser nor the manager is owned; both outlive the callback.
// Traces under "DEB_ZRX", "DEB_ZRX_CORE", "DEB_ZRX_TAGS" and "DEB_ZRX_ANCHOR".
#ifndef ZR_API_APPS_CPLUSPLUS_ZRRESTORECONF_ZRXSRCANCHORCALLBACKS_H
#define ZR_API_APPS_CPLUSPLUS_ZRRESTORECONF_ZRXSRCANCHORCALLBACKS_H

#include <cstdint>
#include <memory>

#include "api/cplusplus/public/zr_api_error.h"
#include "api/cplusplus/public/zr_api_object.h"
#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/exchange/utils/zrxsequentialparser.h"

class ZRXRestoreConfManager;

// What both share: the record, its message, the progress.
class ZRXSrcAnchorsPassCallback : public ZRXCallback {
 public:
  ZRXSrcAnchorsPassCallback(ZRXSequentialParser* parser, ZRXRestoreConfManager* manager, float step,
                            int32_t source, const char* className);
  ~ZRXSrcAnchorsPassCallback() override;

  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;

 protected:
  // Applies one record; false when the user answered a failure with abort.
  virtual bool apply_(ZR_API_Object& anchor) = 0;
  // Records the API's reasons (when error holds any), then pushes reason
  // code (with text when not empty) as an error or a warning; false on
  // abort.
  bool fail_(const ZR_API_Error* error, int32_t code, const RString& text, bool warning);

  ZRXSequentialParser* parser_;
  ZRXRestoreConfManager* manager_;
  std::unique_ptr<ZRXAnchor> current_;
  float progressStep_;
  int32_t source_;
  const char* className_;
};

class ZRXSrcAnchorsToInsertCallback : public ZRXSrcAnchorsPassCallback {
 public:
  static const int32_t kSource = 30026;
  ZRXSrcAnchorsToInsertCallback(ZRXSequentialParser* parser, ZRXRestoreConfManager* manager,
                                float step)
      : ZRXSrcAnchorsPassCallback(parser, manager, step, kSource, "ZRXSrcAnchorsToInsertCallback") {
  }

 protected:
  bool apply_(ZR_API_Object& anchor) override;

 private:
  // One insert; a failure reported with code 1 and failText.
  bool insert_(ZR_API_Object& anchor, ZR_API_Object& parameters, const char* what,
               const RString& failText);
};

class ZRXSrcAnchorsToReplaceCallback : public ZRXSrcAnchorsPassCallback {
 public:
  static const int32_t kSource = 30027;
  ZRXSrcAnchorsToReplaceCallback(ZRXSequentialParser* parser, ZRXRestoreConfManager* manager,
                                 float step)
      : ZRXSrcAnchorsPassCallback(parser, manager, step, kSource,
                                  "ZRXSrcAnchorsToReplaceCallback") {}

 protected:
  bool apply_(ZR_API_Object& anchor) override;
};

#endif
