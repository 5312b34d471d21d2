// Small steps that the element callbacks of an import share.
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXIMPORTUTIL_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXIMPORTUTIL_H

#include <cstdint>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"
#include "api/cplusplus/public/zr_api_object.h"
#include "common/exchange/utils/zrxelement.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/exchange/utils/zrxsequentialparser.h"
#include "common/kestova/goid.h"
#include "common/utils/str.h"

// An API object of a version record's attributes, in order (zrxApiObject).
ZR_API_Object zrxObjectOf(const ZRXVersion& version);
// The object's "GOid" value read as a GOid; the zero GOid when absent or
// not in the form "0x%08x 0x%08x".
GOid zrxGOidOf(const ZR_API_Object& object);
// An exchange id "hhhhhhhh:llllllll" (server word first) as a GOid; the
// zero GOid when it does not parse.
GOid zrxParseExchangeId(const RString& exchangeId);
// The NAME and VALUE of an ATTRIBUTE element, unescaped (zrxUnescape).
void zrxAttributeOf(const ZRXElement& element, RString& name, RString& value);
// Hands reason (source, code, text when not empty) to the manager's
// callback with pushErrors; false when the answer is abort.
bool zrxPushError(ZRXParseManager* manager, int32_t source, int32_t code,
                  const RString& text = RString());
// Records reason (source, code) without a decision.
void zrxRecordError(ZRXParseManager* manager, int32_t source, int32_t code);

// How zrxFeed ended.
enum ZRXFeedEnd {
  ZRX_FEED_END = 0,        // the input ended (a read of 0) and was drained
  ZRX_FEED_STOP = 1,       // a callback stopped the parse (ZRX_STOP)
  ZRX_FEED_ERROR = 2,      // the parser failed (ZRX_ERROR)
  ZRX_FEED_READ_ERROR = 3  // a read of the input gave less than 0
};
// Feeds the manager's input stream (read anew each pass: a nested parse may
// swap it and puts it back) to parser in pieces of at most 4096 bytes until
// a read gives 0 bytes (that empty piece is handed over too); after each
// piece it hands empty pieces while the parser keeps input after a CONTENT
// element, so that what the parser holds stays bounded. Ends at once at
// ZRX_STOP, ZRX_ERROR or a failing read: nothing more is read.
ZRXFeedEnd zrxFeed(ZRXSequentialParser& parser, ZRXParseManager& manager);

#endif
