// ZRXParser: the element parser of direct access. It starts at an offset
// inside an exchange file (usually the "<" of an OBJECT element or of the
// trailer), is fed the following bytes in pieces, and reports the elements
// it meets to one callback until that callback has what it wants and
// returns false (ZRX_STOP). Tags are read as zrxtagreader.h says.
//
// Text is handed over one line at a time, without its line feed: a line
// feed delivers the text gathered so far, as does the "<" of the next tag;
// blank lines deliver nothing, and the end of a piece delivers nothing (a
// line cut by a piece boundary waits for its line feed). A list of four
// ids a line therefore arrives as whole lines for
// ZRXCallback::readGOidList. There is no stop after CONTENT.
//
// A parser serves one scan: construct, push the callback, parse each piece
// while ZRX_WAIT comes back. It starts in the middle of a file, so an end
// tag of an element that began before the start offset finds no open
// element and gives ZRX_ERROR: scans start at the "<" of an element whose
// end they stop at. ZRX_STOP and ZRX_ERROR are final until reset. It writes
// no log lines.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXPARSER_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXPARSER_H

#include "common/exchange/utils/zrxtagreader.h"

class ZRXParser : public ZRXTagReader {
 public:
  ZRXParser();
  ~ZRXParser() override;

  // Status ZRX_CONTINUE; callbacks and open elements dropped; text emptied;
  // tag state reset.
  void reset() { resetReader_(); }
  // Parses one piece: ZRX_WAIT (input emptied), ZRX_STOP or ZRX_ERROR
  // (input holds what follows the last tag read).
  ZRXSequentialParserStatus parse(RString& input);
};

#endif
