/*
 * Hands each piece to the tag reader from offset 0 and gives back what it did not consume.
 */
#include "common/exchange/utils/zrxparser.h"

ZRXParser::ZRXParser() : ZRXTagReader(kLines) {}

ZRXParser::~ZRXParser() {}

ZRXSequentialParserStatus ZRXParser::parse(RString& input) {
  if (status() == ZRX_STOP || status() == ZRX_ERROR) return status();
  const RString in = input;
  int32_t at = 0;
  const ZRXSequentialParserStatus status = run_(in, at);
  input = status == ZRX_WAIT ? RString() : in.substrFrom(at);
  return status;
}
