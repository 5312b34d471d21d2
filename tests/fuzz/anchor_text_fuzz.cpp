// The editable text format as an edited document brings it: the anchor-text
// parser over the whole input, document after document, and EditStub's
// parse of one document (no connection: the stub's server port refuses).
// Every closed anchor lies within the kept text, the position never passes
// the end and every call that answers true moves it on. The input is also
// a stored text without anchors given out as editable text: refused or
// given as it is (a line feed added when it lacks one).
#include <string>

#include "common/errorhandler/errorcollector.h"
#include "common/server/anchortextparser.h"
#include "common/server/editstub.h"
#include "kit/loopbackdb.h"

namespace {

// Drops every report.
class Quiet : public MessageReporter {
 public:
  bool error(const RString&) override { return false; }
  bool warning(const RString&) override { return false; }
  bool message(const RString&) override { return false; }
};

void checkAnchors(AnchorTextParser& parser) {
  const int32_t length = parser.joinText().length();
  for (IntrusiveListNode* n = parser.anchors.first(); n != nullptr; n = parser.anchors.next(n)) {
    const AnchorItem* a = static_cast<const AnchorItem*>(n);
    if (a->start < 0 || a->end < a->start || a->end > length) __builtin_trap();
  }
}

EditStub& stub() {
  static EditStubPtr s = new EditStub("127.0.0.1", zrfuzz::refusingPort(), false, false, false);
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  ErrorCollector::instance()->setKeepWarnings(false);
  const RString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
  Quiet quiet;

  int32_t pos = 0;
  while (pos < text.length()) {
    AnchorTextParser parser;
    const int32_t before = pos;
    const bool ok = parser.parse(text, pos, quiet);
    if (pos > text.length() || pos <= before) __builtin_trap();
    checkAnchors(parser);
    if (!ok) break;
  }

  AnchorTextParser parser;
  int32_t at = 0;
  stub().parseDocument(text, at, parser, &quiet);
  if (at > text.length()) __builtin_trap();
  checkAnchors(parser);

  IntrusiveList none;
  RString editable, why;
  if (EditStub::editableForm(text, none, editable, why)) {
    RString expected = text;
    if (expected.length() > 0 && expected[expected.length() - 1] != '\n') expected += '\n';
    if (editable != expected) __builtin_trap();
  }
  return 0;
}
