// The link editor over any document and selection bytes, plain and HTML:
// the search ends (a pattern that does not compile is a false answer, not
// the end of the process), every collected byte of an HTML document is the
// raw byte it maps to, starts and ends pair up as ascending items that
// do not overlap and lie within the text searched as written, and the form
// over those items is always written.
#include <string>

#include "common/server/linkeditor.h"
#include "kit/fuzzkit.h"

namespace {

RString rs(const std::string& s) { return RString(s.data(), static_cast<int>(s.size())); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  const bool html = mode & 1;
  const std::string selection = in.bytes(in.byte());
  const std::string document = in.rest();

  LinkEditor editor("0x00000001 0x00000002", "0x00000001 0x00000003");
  ObjIdArray starts, ends;
  const bool ok = editor.parse(rs(document), rs(selection), starts, ends, html);
  const uint32_t limit =
      static_cast<uint32_t>(html ? editor.rawText().length() : static_cast<int>(document.size()));
  if (ok && starts.count() != ends.count()) __builtin_trap();
  // Every collected byte is the raw byte it maps to.
  for (int32_t k = 1; html && k <= editor.text().length(); ++k) {
    int32_t raw = 0;
    if (!editor.positionMap().lookup(k, raw) || raw < 1 || raw > editor.rawText().length() ||
        editor.rawText()[raw - 1] != editor.text()[k - 1])
      __builtin_trap();
  }
  for (int32_t i = 0; ok && i < starts.count(); ++i) {
    if (starts[i].value() >= ends[i].value() || ends[i].value() > limit) __builtin_trap();
    if (i > 0 && starts[i].value() < ends[i - 1].value()) __builtin_trap();
  }
  if (ok && (mode & 2)) {
    AttributeListSet selections, inTag;
    selections.insert(SelectionAttributes(AttributeList(rs(selection))));
    inTag.insert(SelectionAttributes(
        AttributeList(rs("SelPos=0x00000002 0x00000002\nTagAttr=SRC\nGDest=0x1 0x2\n"))));
    RString out;
    if (!editor.markup(rs(document), out, starts, ends, selections, inTag, AttributeList(),
                       LinkEditor::withoutSelection(selections), (mode & 4) != 0, html) ||
        out.length() == 0)
      __builtin_trap();
  }
  return 0;
}
