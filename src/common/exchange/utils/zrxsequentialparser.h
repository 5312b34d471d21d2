// ZRXSequentialParser: reads an exchange file from its first byte to its
// last, in pieces of any size as they come from a file or a stream, and
// reports every start tag, end tag and piece of element text to the
// callback on top of its callback stack (the import's callbacks). It does
// not interpret elements. Tags are read as zrxtagreader.h says.
//
// Text: handed over at each "<" (when there is text) and at the end of each
// piece that ends in text, so a base64 body of any size passes with memory
// bounded by the piece size. Line feeds are dropped, except one that is the
// last character of a piece; carriage returns and blanks are kept. A
// callback that needs a whole text joins the pieces.
//
// The end of a CONTENT element ends the call: parseString returns ZRX_WAIT
// and keeps the rest of the piece, which the next call parses before its
// own input. A document body is pulled out of the parser while the body is
// stored; when it ends, control goes back to whoever drives the import. The
// pull may be a nested call: a callback handed the text at the end of a
// piece may call parseString with the next piece itself (zrxtagreader.h).
//
// Calling order: construct; push the root callback; call parseString with
// each piece in file order while it returns ZRX_WAIT; after the last piece
// call it with an empty input while hasBufferedInput(); stop at ZRX_STOP or
// ZRX_ERROR, which are final until reset (later calls return them at once).
// The xml declaration at the head of a file is read as a start tag of
// "?XML", which stays open beneath the root element.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXSEQUENTIALPARSER_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXSEQUENTIALPARSER_H

#include "common/exchange/utils/zrxtagreader.h"

class ZRXSequentialParser : public ZRXTagReader {
 public:
  ZRXSequentialParser();
  ~ZRXSequentialParser() override;

  // Status ZRX_CONTINUE; callbacks and open elements dropped; kept input and
  // gathered text emptied; tag state reset.
  void reset();
  // Parses one piece: ZRX_WAIT, ZRX_STOP or ZRX_ERROR. On return input
  // holds what was not consumed: nothing on ZRX_WAIT (a rest after a
  // CONTENT element is kept inside); after ZRX_STOP or ZRX_ERROR, what
  // follows the last tag read (a refused text stays in it).
  ZRXSequentialParserStatus parseString(RString& input);
  // True while input kept after a CONTENT element waits to be parsed.
  bool hasBufferedInput() const { return buffer_.length() > 0; }

 private:
  bool pausesAfter_(const ZRXElement& element) const override;

  RString buffer_;
};

#endif
