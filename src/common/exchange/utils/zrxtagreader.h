// The reading of tags that the sequential parser (zrxsequentialparser.h) and
// the element parser of direct access (zrxparser.h) share. Not used alone.
//
// Tags: "<" name, attributes NAME="value" separated by blanks or line feeds,
// then ">" (start tag) or "/>" (empty element, also directly after the
// name); an end tag is "</" name ">". Element and attribute names are
// upper-cased before they are looked up in the reader's own dictionary.
// Only a blank, "/" or ">" ends an element name; a value is everything
// between its double quotes (blanks, line feeds, "/" and "<" included), but
// a ">" ends the tag wherever it stands, also inside a value or in text:
// files carry ">" as "&#62;". No reference is decoded: values and texts
// reach the callbacks as the file holds them. An attribute the definition
// does not know, or a list value outside its list, is dropped. The first
// value of a name in a tag takes the place of the element's default (so
// CONTENT's ENCODING="BASE64" is held once, as the file says); a free
// attribute given again in the same tag is added after it. End tags are
// not matched by name: any end tag closes the innermost open element. An
// unknown element name (the empty one included), an end tag with no open
// element, and a start tag ending while no element is open give ZRX_ERROR.
//
// The position in the syntax (tag state, the name, attribute and value
// read so far, gathered text) carries over from one input piece to the
// next, so a piece may end anywhere.
//
// Re-entrance: a callback may call the reader's parse operation again with
// the next piece of input when nothing of the outer call's input is left
// (text handed over at the end of a piece, or a start or end tag that ends
// the piece; not the start of an empty element, whose end is still due);
// the outer call then returns the status the nested call left. A ZRX_STOP
// or ZRX_ERROR reached inside stays the reader's status. A nested call made
// while the outer call still holds input would reorder the events: the
// reader then fails with ZRX_ERROR.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXTAGREADER_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXTAGREADER_H

#include <cstdint>

#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxelement.h"
#include "common/utils/rarray.h"
#include "common/utils/str.h"

class ZRXTagReader {
 public:
  virtual ~ZRXTagReader();
  ZRXTagReader(const ZRXTagReader&) = delete;
  ZRXTagReader& operator=(const ZRXTagReader&) = delete;

  // The callback stack seen from outside; pop and top give false when it
  // is empty.
  void pushCallback(const ZRXCallbackPtr& callback) { callbacks_.push(callback); }
  bool popCallback(ZRXCallbackPtr& out) { return callbacks_.pop(out); }
  bool topCallback(ZRXCallbackPtr& out) const;

  ZRXSequentialParserStatus status() const { return status_; }
  // The number of open elements.
  int32_t openElements() const { return elements_.size(); }

 protected:
  // How element text is handed over. kPieces: at each "<" and at the end of
  // each input piece that ends in text; line feeds are dropped, except one
  // that is the last character of a piece. kLines: at each line feed and
  // at each "<", whole lines without their line feed; nothing at the end of
  // a piece.
  enum TextMode { kPieces, kLines };

  explicit ZRXTagReader(TextMode mode);

  // Status ZRX_CONTINUE, both stacks and the gathered text emptied, tag
  // state reset.
  void resetReader_();
  // One parse call over in from position at: ZRX_WAIT, ZRX_STOP or
  // ZRX_ERROR, with at moved past what was consumed (to the end of in on
  // ZRX_WAIT, unless a paused element ended the call; after the last tag
  // read otherwise).
  ZRXSequentialParserStatus run_(const RString& in, int32_t& at);
  // Whether the end of this element ends the parse call (ZRX_WAIT).
  virtual bool pausesAfter_(const ZRXElement&) const { return false; }

  RString text_;  // element text gathered and not yet handed over

 private:
  enum Answer { kGo, kRefused, kNested };

  ZRXSequentialParserStatus readTags_(const RString& in, int32_t& at);
  void resetTag_();
  // Sets the attribute read last on element (see the header comment).
  void setAttribute_(ZRXElement* element);
  Answer notify_(int32_t event, ZRXElement* element);
  Answer deliverText_();
  ZRXSequentialParserStatus afterNested_(bool ok, bool workLeft);

  TextMode mode_;
  ZRXStack elements_;
  ZRXElementDictionary dictionary_;
  ZRXSequentialParserStatus status_;
  ZRXCallbackStack callbacks_;
  int32_t tagState_;  // 0 text, 1 element name, 2 attribute name, 3 before a value, 4 value
  RString tagName_;
  RString attributeName_;
  RString attributeValue_;
  RArray<RString> tagNames_;  // the attribute names the current tag has set
  bool start_;                // false once a "/" marked an empty element
  bool end_;                  // true for an end tag ("/" directly after "<")
  uint32_t calls_;            // parse calls begun, to see a nested call from a callback
  bool nestedOk_;             // the answer of the callback that made a nested call
};

#endif
