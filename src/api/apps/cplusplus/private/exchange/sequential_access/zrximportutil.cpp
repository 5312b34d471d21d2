#include "api/apps/cplusplus/private/exchange/sequential_access/zrximportutil.h"

#include "api/apps/cplusplus/private/exchange/outin/zrexchangeout.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxversioncallback.h"
#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"
#include "common/exchange/utils/zrxvalues.h"

ZR_API_Object zrxObjectOf(const ZRXVersion& version) { return zrxApiObject(version.attributes()); }

GOid zrxGOidOf(const ZR_API_Object& object) {
  GOid goid;
  if (!goid.fromString(zrxValue(object, "GOid"))) return GOid();
  return goid;
}

GOid zrxParseExchangeId(const RString& exchangeId) {
  ZRXUL64 id;
  if (!id.parse(exchangeId)) return GOid();
  return GOid(id.low(), id.high());
}

void zrxAttributeOf(const ZRXElement& element, RString& name, RString& value) {
  // The keys are made once; they are only read, never copied, so their
  // counts are not touched from several threads.
  static const RString kName("NAME"), kValue("VALUE");
  name = zrxUnescape(element.attribute(kName));
  value = zrxUnescape(element.attribute(kValue));
}

bool zrxPushError(ZRXParseManager* manager, int32_t source, int32_t code, const RString& text) {
  const ErrorPrivate reason =
      text.length() > 0 ? make_apps_error_text(source, code, text) : make_apps_error(source, code);
  return manager->callback()->pushErrors(reason) != ZR_API_APPS_Callback::kAbort;
}

void zrxRecordError(ZRXParseManager* manager, int32_t source, int32_t code) {
  manager->callback()->recordErrors(make_apps_error(source, code));
}

ZRXFeedEnd zrxFeed(ZRXSequentialParser& parser, ZRXParseManager& manager) {
  static const int kPiece = 4096;
  char buffer[kPiece];
  for (;;) {
    const int n = manager.input()->read(buffer, kPiece);
    if (n < 0) return ZRX_FEED_READ_ERROR;
    RString piece(buffer, n);
    ZRXSequentialParserStatus status = parser.parseString(piece);
    // The rest after a CONTENT end goes before the next piece: the parser
    // then never holds more than about one piece (left for the end, it
    // would grow by each piece that holds more than one CONTENT end, and
    // be copied whole at every call).
    while (status == ZRX_WAIT && parser.hasBufferedInput()) {
      RString none;
      status = parser.parseString(none);
    }
    if (status == ZRX_STOP) return ZRX_FEED_STOP;
    if (status == ZRX_ERROR) return ZRX_FEED_ERROR;
    if (n == 0) return ZRX_FEED_END;
  }
}
