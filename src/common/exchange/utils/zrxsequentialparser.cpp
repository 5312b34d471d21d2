#include "common/exchange/utils/zrxsequentialparser.h"

#include "common/utils/verbose.h"

ZRXSequentialParser::ZRXSequentialParser() : ZRXTagReader(kPieces) {}

ZRXSequentialParser::~ZRXSequentialParser() {}

void ZRXSequentialParser::reset() {
  resetReader_();
  buffer_ = RString();
}

bool ZRXSequentialParser::pausesAfter_(const ZRXElement& element) const {
  return element.name() == "CONTENT";
}

ZRXSequentialParserStatus ZRXSequentialParser::parseString(RString& input) {
  if (status() == ZRX_STOP || status() == ZRX_ERROR) return status();
  RString in = input;  // a nested call from a callback may be handed the same string
  if (buffer_.length() > 0) {
    in = buffer_ + in;
    buffer_ = RString();
  }
  text_ = RString();
  ZR_VERBOSE("DEB_ZRX_PARSER", "parseString: " << in.length() << " bytes");
  int32_t at = 0;
  const ZRXSequentialParserStatus status = run_(in, at);
  RString rest = in.substrFrom(at);
  if (status == ZRX_WAIT) {
    // Empty after a nested call, which kept its own rest.
    if (rest.length() > 0) buffer_ = rest;
    input = RString();
  } else {
    input = rest;
  }
  return status;
}
